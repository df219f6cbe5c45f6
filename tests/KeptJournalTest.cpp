// The kept-downloads index's journal: changes any process records without
// the index's lock, read by every process on top of the index, folded into
// it by the next writer.

#include "services/KeptDownloads.h"
#include "services/KeptIndexFile.h"
#include "services/KeptIndexStore.h"
#include "services/KeptJournal.h"
#include "support/KeptHome.h"
#include "support/LogCapture.h"
#include "support/SpawnedProcess.h"

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

using namespace quill_ark;
using quill_ark::testing::LogCapture;
using quill_ark::testing::ScopedEnvironmentVariable;
using quill_ark::testing::SpawnedProcess;

namespace
{
// The tests compare two views: read(), the index with the journal's records applied on top, and
// onDisk(), the index file alone. record() leaves records behind without folding them.
class KeptJournal : public quill_ark::testing::KeptHome
{
protected:
    // The snapshot is flattened to a plain KeptIndex, so one check can run on this view and on
    // onDisk().
    KeptIndex read() const { return readByAnotherProcess().toIndex(); }

    /** Records a change as a process would that ended before it folded. */
    void record (const kept_journal::Changes& changes) const
    {
        // Compares the changes held by the records append() wrote with the changes asked for, so a
        // batch written only in part fails. A failed ASSERT here returns from record() alone; the
        // test body goes on.
        ASSERT_EQ (kept_journal::changesIn (kept_journal::append (index(), changes, kept_index_file::Durability::onDisk)), changes.size());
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
    // Order decides the result. Over {a, b}, the first record leaves {b, c=kept}, this one gives
    // {b, c=otherKept, d}, and the next leaves {b, c=otherKept}. With the first two swapped, c
    // would end as kept.
    record ({ { "stem://c", otherKept.getFullPathName() }, { "stem://d", kept.getFullPathName() } });
    // An empty path stands for a removal, so this undoes the d that the record before it added.
    record ({ { "stem://d", {} } });
    ASSERT_EQ (kept_journal::list (index()).size(), 3u);

    // Run on the journal read over the index and again on the folded file: both must come to the
    // same entries.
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
        // Also two entries, but a different two: the file still holds a and b, while the reading
        // above gave b and c.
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
    // Writing the index directly, not through a fold, leaves both records in the journal. That is
    // the state between a fold's two steps: the index is written first, the records are removed
    // after.
    ASSERT_TRUE (kept_index_file::write (index(), folded).has_value());
    // Taken after the write above, so an equal stamp at the end shows that the file was not
    // written again.
    const auto stamp = kept_index_file::stampOf (index());
    // The list runs from oldest to newest: names[0] removes a, names[1] sets a and b.
    const auto names = kept_journal::list (index());
    ASSERT_EQ (names.size(), 2u);

    // Both left, or the newer one only (the oldest goes first): every
    // process reads what the index holds.
    for (const auto removedFirst : { false, true })
    {
        SCOPED_TRACE (removedFirst ? "the newer record left" : "both records left");

        // Removal has to start at the oldest. If the newer record went first, the one left would
        // take a out of every reading, although the index holds it. The passes build on each
        // other: the second leaves one record for the fold below.
        if (removedFirst)
            kept_journal::remove (index(), { names[0] });

        const auto now = read();
        EXPECT_EQ (now.size(), 2);
        EXPECT_EQ (KeptDownloads::findIn (now, "stem://a"), otherKept);
        EXPECT_EQ (KeptDownloads::findIn (now, "stem://b"), kept);
    }

    // The next fold removes what is left without writing the index again.
    KeptDownloads::forget ("stem://unknown");
    // Forgetting an unknown entry changes nothing, and the record left only repeats what the index
    // holds, so the result equals the file and just the removal remains to be done.
    EXPECT_EQ (kept_index_file::stampOf (index()), stamp);
    EXPECT_TRUE (kept_journal::list (index()).empty());
}

namespace
{
// Adds nothing to the fixture; gtest names a suite after its class, so these tests get a suite of
// their own.
class HostileKeptJournal : public KeptJournal
{
};
} // namespace

TEST_F (HostileKeptJournal, WhatIsNotARecordIsLeftOutAndLeftAlone)
{
    KeptDownloads::remember ("stem://a", kept);
    record ({ { "stem://b", kept.getFullPathName() } });
    const auto journal = kept_journal::folderOf (index());
    // Its content has the shape of a proper record, so if it is left out, that is because it is
    // reached through a link and not because it fails to parse.
    const auto secret = home / "secret.json";
    ASSERT_TRUE (secret.replaceWithText ("[[\"stem://secret\", \"/etc/passwd\"]]"));

    // Named as records are, but damaged, of the wrong shape, or not a file.
    const juce::String names[] = { "0000000000000001-00000001.0000000000000001.json", "0000000000000002-00000001.0000000000000002.json",
                                   "0000000000000003-00000001.0000000000000003.json", "0000000000000004-00000001.0000000000000004.json",
                                   "0000000000000005-00000001.0000000000000005.json" };
    // The first pair is complete and only the tail is broken: a damaged record must give no
    // changes, not those before the damage.
    ASSERT_TRUE (journal.getChildFile (names[0]).replaceWithText ("[[\"stem://c\", \"/x\"], oops"));
    // Valid JSON, but an object where a record is an array of pairs.
    ASSERT_TRUE (journal.getChildFile (names[1]).replaceWithText ("{\"stem://c\": \"/x\"}"));
    // The right outer shape with wrong pairs: a number as the path, then an empty URI.
    ASSERT_TRUE (journal.getChildFile (names[2]).replaceWithText ("[[\"stem://c\", 3], [\"\", \"/x\"]]"));
    ASSERT_TRUE (secret.createSymbolicLink (journal.getChildFile (names[3]), true));
    // A plain blocking open of a FIFO for reading waits until some process opens it for writing,
    // so a reader that did this would hang here.
    ASSERT_EQ (::mkfifo (journal.getChildFile (names[4]).getFullPathName().toRawUTF8(), 0600), 0);
    // Not named as a record at all.
    ASSERT_TRUE (journal.getChildFile ("notes.json").replaceWithText ("[[\"stem://notes\", \"/x\"]]"));

    // Exactly a and b: a size of 2 also rules out c, the secret and the notes.
    const auto expect = [&] (const KeptIndex& index)
    {
        EXPECT_EQ (index.size(), 2);
        EXPECT_TRUE (index.contains ("stem://a"));
        EXPECT_TRUE (index.contains ("stem://b"));
    };

    expect (read());
    const LogCapture captured (log::warn);
    // This is the writer that folds: it takes in the record of b and deals with the damaged ones.
    KeptDownloads::remember ("stem://a", otherKept);
    expect (onDisk());

    // The fold set the damaged records aside, once for every process, kept
    // whole; it removed its own record and left the rest alone.
    for (const auto& name : { names[0], names[1], names[2] })
    {
        const auto record = journal.getChildFile (name);
        const auto aside = journal.getChildFile (name + ".unreadable");
        EXPECT_FALSE (record.exists()) << name;
        EXPECT_TRUE (aside.existsAsFile()) << name;
        EXPECT_EQ (captured.count ("set the unreadable record " + record.getFullPathName() + " aside as " + aside.getFullPathName()), 1)
            << captured.text();
    }

    EXPECT_TRUE (journal.getChildFile (names[3]).isSymbolicLink());
    EXPECT_TRUE (journal.getChildFile (names[4]).exists());
    EXPECT_TRUE (journal.getChildFile ("notes.json").existsAsFile());
    // The folder is not empty. The link, the FIFO, the notes and the files set aside are still
    // there, but list() counts none of them as records.
    EXPECT_TRUE (kept_journal::list (index()).empty());
    EXPECT_TRUE (secret.existsAsFile());

    // No process reads or logs them again.
    const LogCapture later (log::warn);
    expect (read());
    KeptDownloads::forget ("stem://unknown");
    EXPECT_FALSE (later.contains ("unreadable record")) << later.text();
}

TEST_F (HostileKeptJournal, ARecordOfMoreChangesThanOneHoldsIsSetAsideAndTheIndexKeepsItsEntries)
{
    for (int i = 0; i < 10; ++i)
        KeptDownloads::remember ("stem://older/" + juce::String (i), kept);

    // Written by no process of this program: a whole index's worth of new
    // entries in one record would push every older entry out.
    std::string flood ("[");

    // The bound is inclusive, so the record holds maxEntries + 1 changes, each for a new URI.
    for (int i = 0; i <= KeptIndex::maxEntries; ++i)
        flood += (i > 0 ? ",[\"stem://flood/" : "[\"stem://flood/") + std::to_string (i) + "\", \"" + kept.getFullPathName().toStdString() + "\"]";

    flood += "]";
    const auto record = kept_journal::folderOf (index()).getChildFile ("0000000000000001-00000001.0000000000000001.json");
    ASSERT_TRUE (record.getParentDirectory().createDirectory());
    ASSERT_TRUE (record.replaceWithData (flood.data(), flood.size()));

    const LogCapture captured (log::warn);
    KeptDownloads::remember ("stem://next", otherKept);

    const auto written = onDisk();
    // The ten older entries and the one just remembered; none of the flood.
    EXPECT_EQ (written.size(), 11);

    for (int i = 0; i < 10; ++i)
        EXPECT_EQ (KeptDownloads::findIn (written, "stem://older/" + juce::String (i)), kept) << i;

    EXPECT_EQ (KeptDownloads::findIn (written, "stem://next"), otherKept);
    EXPECT_FALSE (written.contains ("stem://flood/0"));
    EXPECT_TRUE (record.getSiblingFile (record.getFileName() + ".unreadable").existsAsFile());
    EXPECT_TRUE (captured.contains ("set the unreadable record " + record.getFullPathName())) << captured.text().substring (0, 2000);
}

TEST_F (KeptJournal, ABatchLongerThanARecordHoldsIsWrittenAsSeveralRecordsInOrder)
{
    kept_journal::Changes batch;

    // Every seventh change, from 0 to 2499, is a removal (358 of them), so empty paths have to
    // survive the round trip too.
    for (int i = 0; i < 2500; ++i)
        batch.push_back ({ "stem://" + juce::String (i), i % 7 == 0 ? juce::String() : kept.getFullPathName() });

    const auto written = kept_journal::append (index(), batch, kept_index_file::Durability::onDisk);
    // Tied to maxChanges: if each record is filled before the next is begun, three records for
    // 2500 changes means a limit from 834 to 1249.
    ASSERT_EQ (written.size(), 3u);
    ASSERT_EQ (kept_journal::list (index()).size(), 3u);

    kept_journal::Changes readBack;

    // Reads in the order of list(), not of what append() returned, because the journal's own order
    // is the one a later reader follows.
    for (const auto& name : kept_journal::list (index()))
    {
        const auto changes = kept_journal::read (index(), name);
        ASSERT_TRUE (changes.has_value()) << name;
        EXPECT_LE (changes->size(), kept_journal::maxChanges) << name;
        readBack.insert (readBack.end(), changes->begin(), changes->end());
    }

    ASSERT_EQ (readBack.size(), batch.size());

    for (size_t i = 0; i < batch.size(); ++i)
        ASSERT_TRUE (readBack[i].uri == batch[i].uri && readBack[i].path == batch[i].path) << i;
}

TEST_F (KeptJournal, AFlushByAStoreThatRecordedNothingFoldsWhatOtherProcessesLeft)
{
    KeptDownloads::remember ("stem://a", kept);
    record ({ { "stem://b", kept.getFullPathName() } });
    record ({ { "stem://a", {} }, { "stem://c", otherKept.getFullPathName() } });

    // This store has no change of its own, so its flush must look at the journal and not stop
    // because it has nothing to write.
    std::make_shared<KeptIndexStore> (index())->flush();

    const auto written = onDisk();
    // From {a}, the first record gives {a, b}; the second drops a and adds c, which leaves {b, c}.
    EXPECT_EQ (written.size(), 2);
    EXPECT_EQ (KeptDownloads::findIn (written, "stem://b"), kept);
    EXPECT_EQ (KeptDownloads::findIn (written, "stem://c"), otherKept);
    EXPECT_TRUE (kept_journal::list (index()).empty());
}

TEST_F (HostileKeptJournal, SomethingElseAtTheJournalsPathIsMovedAsideAndChangesAreRecordedAgain)
{
    const auto journal = kept_journal::folderOf (index());
    const auto aside = journal.getSiblingFile (journal.getFileName() + ".aside");
    const auto elsewhere = home / "elsewhere";

    // One thing that can occupy the journal's path: block puts it there and tells whether it
    // could, kind is the word expected in the log, and type is the file type expected at the aside
    // path.
    struct Case
    {
        const char* what;
        std::function<bool()> block;
        const char* kind;
        mode_t type;
    };

    const Case cases[] = {
        { "a file", [&] { return journal.replaceWithText ("the user's"); }, "file", S_IFREG },
        { "a FIFO", [&] { return ::mkfifo (journal.getFullPathName().toRawUTF8(), 0600) == 0; }, "FIFO", S_IFIFO },
        { "a link to a file", [&] { return kept.createSymbolicLink (journal, true); }, "link", S_IFLNK },
        { "a link to a folder", [&] { return elsewhere.createDirectory().wasOk() && elsewhere.createSymbolicLink (journal, true); }, "link", S_IFLNK },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Clears the journal folder and the aside left by the case before. By default JUCE does
        // not follow links here, so what they point to stays.
        index().getParentDirectory().deleteRecursively();
        ASSERT_TRUE (index().getParentDirectory().createDirectory());
        ASSERT_TRUE (c.block());
        const LogCapture captured (log::warn);

        // Each change is recorded, and read by every process.
        for (const auto* uri : { "stem://a", "stem://b" })
        {
            KeptDownloads::remember (uri, kept);
            EXPECT_TRUE (readByAnotherProcess().contains (uri)) << uri;
        }

        // Once for two changes: the first remember moves the thing aside, and the second finds a
        // real folder in place.
        EXPECT_EQ (captured.count ("moved the " + juce::String (c.kind) + " at the kept-downloads index's journal " + journal.getFullPathName()
                                   + " aside as " + aside.getFullPathName()), 1) << captured.text();
        EXPECT_FALSE (captured.contains ("could not record")) << captured.text();

        struct stat info {};
        ASSERT_EQ (::lstat (journal.getFullPathName().toRawUTF8(), &info), 0);
        EXPECT_TRUE (S_ISDIR (info.st_mode));
        // lstat looks at the link itself; stat would follow it and report the type of its target,
        // so the link cases could not match S_IFLNK.
        ASSERT_EQ (::lstat (aside.getFullPathName().toRawUTF8(), &info), 0);
        EXPECT_EQ (info.st_mode & S_IFMT, c.type);
    }

    // Only the links were moved: the folder and the file they point to are as they were.
    EXPECT_TRUE (elsewhere.isDirectory());
    EXPECT_EQ (kept.loadFileAsString(), "audio");
}

TEST_F (HostileKeptJournal, AProcessEndingWithChangesNoRecordCouldHoldSaysHowManyItLost)
{
    // A FIFO holds the journal's name while another process writes the
    // index, so nothing can move it aside: the host's change stays in its
    // memory, and it exits with its instance still there.
    const auto journal = kept_journal::folderOf (index());
    ASSERT_TRUE (index().getParentDirectory().createDirectory());
    ASSERT_EQ (::mkfifo (journal.getFullPathName().toRawUTF8(), 0600), 0);
    // Held until the test ends, so the spawned process cannot take the lock that moving the FIFO
    // aside needs.
    const kept_index_file::WriteLock otherProcess (index());
    ASSERT_TRUE (otherProcess.isHeld());

    const auto logs = home / "logs";
    // Must be set before the process is spawned, since a child gets its environment when it
    // starts.
    const ScopedEnvironmentVariable stateHome ("XDG_STATE_HOME", logs.getFullPathName().toRawUTF8());
    SpawnedProcess ending ({ QUILLARK_TEST_KEPT_WRITER, "--exit-holding", "stem://ended", kept.getFullPathName() });
    ASSERT_TRUE (ending.started());
    // The lost change shows in the log only; the exit code is still 0.
    ASSERT_EQ (ending.waitForExit (120000), 0);

    juce::String logged;

    for (const auto& file : logs.findChildFiles (juce::File::findFiles, true, "*.log"))
        logged << file.loadFileAsString();

    // One change, for the single URI and path passed on the command line.
    EXPECT_TRUE (logged.contains ("lost 1 change(s) of the kept-downloads index " + index().getFullPathName())) << logged;
}
