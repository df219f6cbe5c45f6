// The kept-downloads index's journal: changes any process records without
// the index's lock, read by every process on top of the index, folded into
// it by the next writer.

#include "services/KeptDownloads.h"
#include "services/KeptIndexFile.h"
#include "services/KeptIndexStore.h"
#include "services/KeptJournal.h"
#include "support/KeptHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace quill_ark;

namespace
{
class KeptJournal : public quill_ark::testing::KeptHome
{
protected:
    KeptIndex read() const { return readByAnotherProcess().toIndex(); }

    /** Records a change as a process would that ended before it folded. */
    void record (const kept_journal::Changes& changes) const
    {
        ASSERT_TRUE (kept_journal::append (index(), changes, kept_index_file::Durability::onDisk).has_value());
    }
};
} // namespace

TEST_F (KeptJournal, ChangesLeftInTheJournalAreReadByEveryProcessAndFoldedInOrderByTheNextWriter)
{
    KeptDownloads::remember ("stem://a", kept);
    KeptDownloads::remember ("stem://b", kept);

    // Left by processes that ended before they folded: later records make
    // their changes on top of earlier ones.
    record ({ { "stem://a", {} }, { "stem://c", kept.getFullPathName() } });
    record ({ { "stem://c", otherKept.getFullPathName() }, { "stem://d", kept.getFullPathName() } });
    record ({ { "stem://d", {} } });
    ASSERT_EQ (kept_journal::list (index()).size(), 3u);

    const auto expect = [&] (const KeptIndex& index)
    {
        EXPECT_FALSE (index.contains ("stem://a"));
        EXPECT_EQ (KeptDownloads::findIn (index, "stem://b"), kept);
        EXPECT_EQ (KeptDownloads::findIn (index, "stem://c"), otherKept);
        EXPECT_FALSE (index.contains ("stem://d"));
        EXPECT_EQ (index.size(), 2);
    };

    {
        SCOPED_TRACE ("read before the fold");
        expect (read());
        EXPECT_EQ (onDisk().size(), 2);
    }

    // The next writer, whatever it changes, folds them all and removes them.
    KeptDownloads::forget ("stem://unknown");

    {
        SCOPED_TRACE ("the index after the fold");
        expect (onDisk());
        EXPECT_TRUE (kept_journal::list (index()).empty());
    }
}

TEST_F (KeptJournal, RecordsFoldedBeforeACrashRemovedThemChangeNothingMore)
{
    KeptDownloads::remember ("stem://a", kept);

    // A writer folded these two and was killed before it removed them: the
    // index holds what they made already.
    record ({ { "stem://a", {} } });
    record ({ { "stem://a", otherKept.getFullPathName() }, { "stem://b", kept.getFullPathName() } });
    KeptIndex folded;
    folded.set ("stem://a", otherKept.getFullPathName());
    folded.set ("stem://b", kept.getFullPathName());
    ASSERT_TRUE (kept_index_file::write (index(), folded).has_value());
    const auto stamp = kept_index_file::stampOf (index());
    const auto names = kept_journal::list (index());
    ASSERT_EQ (names.size(), 2u);

    // Both left, or the newer one only (the oldest goes first): every
    // process reads what the index holds.
    for (const auto removedFirst : { false, true })
    {
        SCOPED_TRACE (removedFirst ? "the newer record left" : "both records left");

        if (removedFirst)
            kept_journal::remove (index(), { names[0] });

        const auto now = read();
        EXPECT_EQ (now.size(), 2);
        EXPECT_EQ (KeptDownloads::findIn (now, "stem://a"), otherKept);
        EXPECT_EQ (KeptDownloads::findIn (now, "stem://b"), kept);
    }

    // The next fold removes what is left without writing the index again.
    KeptDownloads::forget ("stem://unknown");
    EXPECT_EQ (kept_index_file::stampOf (index()), stamp);
    EXPECT_TRUE (kept_journal::list (index()).empty());
}

namespace
{
class HostileKeptJournal : public KeptJournal
{
};
} // namespace

TEST_F (HostileKeptJournal, WhatIsNotARecordIsLeftOutAndLeftAlone)
{
    KeptDownloads::remember ("stem://a", kept);
    record ({ { "stem://b", kept.getFullPathName() } });
    const auto journal = kept_journal::folderOf (index());
    const auto secret = home / "secret.json";
    ASSERT_TRUE (secret.replaceWithText ("[[\"stem://secret\", \"/etc/passwd\"]]"));

    // Named as records are, but damaged, of the wrong shape, or not a file.
    const juce::String names[] = { "0000000000000001-00000001.0000000000000001.json", "0000000000000002-00000001.0000000000000002.json",
                                   "0000000000000003-00000001.0000000000000003.json", "0000000000000004-00000001.0000000000000004.json",
                                   "0000000000000005-00000001.0000000000000005.json" };
    ASSERT_TRUE (journal.getChildFile (names[0]).replaceWithText ("[[\"stem://c\", \"/x\"], oops"));
    ASSERT_TRUE (journal.getChildFile (names[1]).replaceWithText ("{\"stem://c\": \"/x\"}"));
    ASSERT_TRUE (journal.getChildFile (names[2]).replaceWithText ("[[\"stem://c\", 3], [\"\", \"/x\"]]"));
    ASSERT_TRUE (secret.createSymbolicLink (journal.getChildFile (names[3]), true));
    ASSERT_EQ (::mkfifo (journal.getChildFile (names[4]).getFullPathName().toRawUTF8(), 0600), 0);
    // Not named as a record at all.
    ASSERT_TRUE (journal.getChildFile ("notes.json").replaceWithText ("[[\"stem://notes\", \"/x\"]]"));

    const auto expect = [&] (const KeptIndex& index)
    {
        EXPECT_EQ (index.size(), 2);
        EXPECT_TRUE (index.contains ("stem://a"));
        EXPECT_TRUE (index.contains ("stem://b"));
    };

    expect (read());
    KeptDownloads::remember ("stem://a", otherKept);
    expect (onDisk());

    // The fold removed its own record and nothing else.
    for (const auto& name : names)
        EXPECT_TRUE (juce::File (journal.getChildFile (name)).exists() || journal.getChildFile (name).isSymbolicLink()) << name;

    EXPECT_TRUE (journal.getChildFile ("notes.json").existsAsFile());
    EXPECT_EQ (kept_journal::list (index()).size(), 3u);
    EXPECT_TRUE (secret.existsAsFile());
}
