/*
 * Checks how a list of uris and the files kept for them is stored as one JSON index, and what
 * becomes of it when text, disk or folder is not as expected. The tests change the list through
 * `remember` and `forget`, then take a fresh `load` and look uris up in it with `findIn`, so what
 * they compare has been to disk and back. The index's place follows from HOME, which the fixture
 * points into a temporary folder before a test touches the index. Tests that need a particular
 * starting state write the index's bytes themselves, and those about warnings open a `LogCapture`
 * just before the call under test.
 */
#include "foundation/JsonParse.h"
#include "services/KeptDownloads.h"
#include "services/KeptIndexFile.h"
#include "services/KeptJournal.h"
#include "support/LogCapture.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quill_ark;
using quill_ark::testing::LogCapture;
using quill_ark::testing::ScopedEnvironmentVariable;
using quill_ark::testing::TemporaryFolder;

namespace
{
// Gives each test a home of its own with two existing audio files. Members are initialised in the
// order they are declared, so `home` has to stand first: the HOME variable and both file paths are
// built from it.
class KeptDownloadsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on to write
        // an index that lies outside the temporary home.
        ASSERT_EQ (KeptDownloads::indexFile(), home / ".config/Quillark/kept-downloads.json");
        // Both files must really exist: `remember` records nothing for a missing file, and
        // `findIn` answers an entry whose file is gone with an empty `juce::File`.
        kept.replaceWithText ("audio");
        otherKept.replaceWithText ("audio");
    }

    juce::File index() const { return KeptDownloads::indexFile(); }

    /** An index file as the program writes one, without going through it:
        count entries "stem://<i>" with a path each, oldest first. */
    void writeIndex (int count, const std::function<juce::String (int)>& pathOf, const juce::String& uriPadding = {}) const
    {
        // Uris and paths go in as they are, without JSON escapes, so callers must pass text that
        // has no quotes, backslashes or control characters.
        std::string text ("{\r\n");

        for (int i = 0; i < count; ++i)
            text += "  \"stem://" + std::to_string (i) + uriPadding.toStdString() + "\": \"" + pathOf (i).toStdString()
                    + (i + 1 < count ? "\",\r\n" : "\"\r\n");

        // The brace takes the byte the last entry saves by having no comma. The whole text is thus
        // 3 bytes of opening plus, per entry, its uri, its path and 11 bytes, which the full-index
        // test counts on.
        text += "}";
        index().getParentDirectory().createDirectory();
        // An ASSERT leaves only this helper, not the test that called it; the caller runs on after
        // a failure here, though the test is marked as failed.
        ASSERT_TRUE (index().replaceWithData (text.data(), text.size()));
    }

    // Looks at files directly in the index's folder and does not go into folders below it.
    bool temporaryLeft() const
    {
        return ! index().getParentDirectory().findChildFiles (juce::File::findFiles, false, "*.tmp").isEmpty();
    }

    TemporaryFolder home;
    ScopedEnvironmentVariable homeVariable { "HOME", home.get().getFullPathName().toRawUTF8() };
    juce::File kept { home / "kept.wav" };
    juce::File otherKept { home / "other.wav" };
};
} // namespace

TEST_F (KeptDownloadsTest, RememberWritesThroughATemporaryAndFindsTheFile)
{
    // Before the first `remember` there is no index file, and loading must give an empty list.
    EXPECT_EQ (KeptDownloads::findIn (KeptDownloads::load(), "stem://a"), juce::File());

    KeptDownloads::remember ("stem://a", kept);
    KeptDownloads::remember ("stem://b", kept);
    KeptDownloads::remember ("stem://a", otherKept);

    const auto loaded = KeptDownloads::load();
    EXPECT_EQ (KeptDownloads::findIn (loaded, "stem://a"), otherKept);
    EXPECT_EQ (KeptDownloads::findIn (loaded, "stem://b"), kept);
    EXPECT_EQ (loaded.size(), 2);
    EXPECT_FALSE (temporaryLeft());
    EXPECT_TRUE (index().loadFileAsString().contains ("\r\n"));
    // Two carriage returns in a row would show that line ends already written as "\r\n" had their
    // "\n" expanded once more.
    EXPECT_FALSE (index().loadFileAsString().contains ("\r\r"));
}

TEST_F (KeptDownloadsTest, EntriesThatNameNoFileAreAbsentAndStay)
{
    const auto folder = home / "a-folder";
    folder.createDirectory();
    index().getParentDirectory().createDirectory();
    // One entry for each way of naming no file: a path with nothing there, a folder, a relative
    // path (although a kept.wav does exist in the home) and a value that is not text.
    index().replaceWithText (R"({"gone":")" + (home / "gone.wav").getFullPathName() + R"(","folder":")" + folder.getFullPathName()
                             + R"(","relative":"kept.wav","number":3})");

    const auto loaded = KeptDownloads::load();

    for (const auto* uri : { "gone", "folder", "relative", "number", "", "missing" })
        EXPECT_EQ (KeptDownloads::findIn (loaded, uri), juce::File()) << uri;

    // A failed look-up must not drop the entry: the file may be on a disk that is not mounted now
    // and come back later.
    EXPECT_TRUE (KeptDownloads::load().contains ("gone"));
}

TEST_F (KeptDownloadsTest, ForgetRemovesOnlyAnEntryThatIsThere)
{
    KeptDownloads::remember ("stem://a", kept);
    KeptDownloads::remember ("stem://b", otherKept);
    // The time is taken after both writes, so an equal time later means that forgetting an unknown
    // uri did not rewrite the index. The log is checked too, since a rewrite within the clock's
    // resolution would leave the time equal.
    const auto before = index().getLastModificationTime();
    LogCapture captured;

    KeptDownloads::forget ("stem://unknown");
    EXPECT_EQ (index().getLastModificationTime(), before);
    EXPECT_FALSE (captured.contains ("forgetting"));

    KeptDownloads::forget ("stem://a");
    EXPECT_TRUE (captured.contains ("forgetting stem://a"));
    EXPECT_EQ (KeptDownloads::findIn (KeptDownloads::load(), "stem://a"), juce::File());
    EXPECT_EQ (KeptDownloads::findIn (KeptDownloads::load(), "stem://b"), otherKept);
    // The kept file itself is the user's: forgetting never deletes it.
    EXPECT_TRUE (kept.existsAsFile());
}

TEST_F (KeptDownloadsTest, AnUnreadableIndexCountsAsEmptyAndRememberSetsItAsideWhole)
{
    // Damaged, and longer than a text from outside may be: neither list is
    // ever written over.
    std::string longText ("{");

    // Running up to and including `maxEntries` gives one entry more than an index may hold. The
    // text is otherwise well formed, so the count alone makes it unreadable.
    for (int i = 0; i <= KeptIndex::maxEntries; ++i)
        longText += (i > 0 ? ",\"stem://" : "\"stem://") + std::to_string (i) + "\": \"/x\"";

    const juce::String tooLong (longText + "}");

    for (const auto& unreadable : { juce::String ("{\"stem://a\": \"/x\", oops"), tooLong })
    {
        // The second text starts in an empty folder, so the file set aside for the first cannot
        // stand in for its own.
        index().getParentDirectory().deleteRecursively();
        index().getParentDirectory().createDirectory();
        index().replaceWithText (unreadable);

        EXPECT_EQ (KeptDownloads::findIn (KeptDownloads::load(), "stem://a"), juce::File());
        // Forgetting has nothing to save and must leave the unreadable text in place; only
        // `remember`, which needs to write, sets it aside.
        KeptDownloads::forget ("stem://a");
        EXPECT_EQ (index().loadFileAsString(), unreadable);

        KeptDownloads::remember ("stem://c", kept);
        const auto loaded = KeptDownloads::load();
        EXPECT_EQ (loaded.size(), 1);
        EXPECT_EQ (KeptDownloads::findIn (loaded, "stem://c"), kept);

        const auto aside = index().getSiblingFile ("kept-downloads.json.unreadable");
        EXPECT_EQ (aside.loadFileAsString(), unreadable);
    }
}

TEST_F (KeptDownloadsTest, AnIndexNestedTooDeeplyOrNotUtf8IsReadWithoutHarm)
{
    index().getParentDirectory().createDirectory();
    LogCapture captured (log::warn);

    // Followed all the way down, this would exhaust the stack.
    index().replaceWithText ("{\"stem://a\":" + juce::String::repeatedString ("[", 200000));
    EXPECT_TRUE (KeptDownloads::load().isEmpty());
    EXPECT_TRUE (captured.contains ("refused the kept-downloads index of 200012 bytes: nested more than 256 levels deep"));

    // A byte that is not UTF-8 reads as U+FFFD; the rest of the index stays.
    const auto path = kept.getFullPathName().toStdString();
    // Written as raw bytes, because a `juce::String` holds decoded text and could not carry the
    // lone 0xfa, which occurs nowhere in valid UTF-8.
    const std::string bytes = "{\"stem://\xfa\": \"" + path + "\", \"stem://b\": \"" + path + "\"}";
    ASSERT_TRUE (index().replaceWithData (bytes.data(), bytes.size()));

    const auto loaded = KeptDownloads::load();
    EXPECT_EQ (KeptDownloads::findIn (loaded, "stem://b"), kept);
    EXPECT_EQ (KeptDownloads::findIn (loaded, "stem://" + juce::String::charToString (0xfffd)), kept);
}

TEST_F (KeptDownloadsTest, NothingIsRecordedForAnEmptyUriOrAMissingFile)
{
    KeptDownloads::remember ("", kept);
    KeptDownloads::remember ("stem://a", home / "missing.wav");
    // The home exists but is a folder, which counts as no file to keep. None of the three calls
    // may even create an index.
    KeptDownloads::remember ("stem://b", home.get());

    EXPECT_FALSE (index().exists());
}

TEST_F (KeptDownloadsTest, AFailedWriteKeepsTheOldIndexAndLeavesNoTemporary)
{
    // Each home makes one step of the write fail, in ways no privilege
    // gets round (the tests run as root in CI).
    struct Case
    {
        const char* what;
        // A function and not a ready folder, so that each home is built only when its turn comes
        // in the loop below.
        std::function<juce::File()> makeHome;
        /** Whether the change's record could still be written: every
            process then reads it, and the next writer folds it. */
        bool journaled;
    };

    // Builds a home so deep that the index's path has 4093 or 4094 characters. The name of a
    // temporary adds more than the one or two left below the limit.
    const auto deepHome = [this]
    {
        // The index's path fits the system's limit, the temporary's beside
        // it does not: the temporary cannot even be created.
        constexpr int pathLimit = 4095; // PATH_MAX less the terminating zero
        const juce::String tail ("/.config/Quillark/kept-downloads.json");
        auto folder = home / "deep";
        // Characters still to fill with folder names. The 2 held back cover the last step, which
        // may overshoot by one.
        int room = pathLimit - 2 - tail.length() - folder.getFullPathName().length();

        // Each turn uses up a name and its slash, with names of at most 200 characters to stay
        // below the limit for a single name. A room of 300 takes 201, then 99, and ends at 0. A
        // room of 202 takes 201 and leaves 1, where the shortest name with its slash takes 2 and
        // ends at -1.
        while (room > 0)
        {
            const auto part = juce::jmin (200, room - 1);
            folder = folder.getChildFile (juce::String::repeatedString ("d", juce::jmax (1, part)));
            room -= juce::jmax (1, part) + 1;
        }

        return folder;
    };

    // In the first home the index's folder itself is usable, so the change can still be recorded
    // beside the blocked name. In the other two the record has no place to go either, and the
    // change is lost.
    const Case cases[] = {
        { "the index's name is taken by a folder, so the temporary cannot be renamed",
          [this] { const auto h = home / "blocked"; h.getChildFile (".config/Quillark/kept-downloads.json").createDirectory(); return h; }, true },
        { "the folder's parent is a regular file, so the folder cannot be made",
          [this] { const auto h = home / "file-parent"; h.createDirectory(); h.getChildFile (".config").replaceWithText ("a file"); return h; }, false },
        { "the temporary's path is too long for the system", deepHome, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto caseHome = c.makeHome();
        // Must come before `indexFile()` is asked, which takes its path from HOME. It lasts for
        // one round of the loop.
        ScopedEnvironmentVariable elsewhere ("HOME", caseHome.getFullPathName().toRawUTF8());
        const auto target = KeptDownloads::indexFile();
        const juce::String before ("{\"stem://a\": \"" + kept.getFullPathName() + "\"}");

        // An index to keep, where a folder can hold one (written as plain
        // bytes: a juce replace goes through a temporary too).
        if (target.getParentDirectory().createDirectory() && ! target.isDirectory())
        {
            // Only the deep home gets here: in the first the index's name is a folder, in the
            // second its parent cannot be made. The unnamed stream closes at the end of the
            // statement, so the load after it sees the whole text.
            std::ofstream (target.getFullPathName().toStdString(), std::ios::binary) << before.toStdString();
            ASSERT_EQ (KeptDownloads::findIn (KeptDownloads::load(), "stem://a"), kept);
        }

        LogCapture captured;
        KeptDownloads::remember ("stem://b", otherKept);

        EXPECT_EQ (captured.count ("could not write " + target.getFullPathName()), 1) << captured.text();
        // The failed write must not hide a change that reached the journal, nor may a load claim
        // one that was recorded nowhere.
        EXPECT_EQ (KeptDownloads::findIn (KeptDownloads::load(), "stem://b"), c.journaled ? otherKept : juce::File());

        if (target.existsAsFile())
        {
            EXPECT_EQ (target.loadFileAsString(), before);
        }

        const auto folder = target.getParentDirectory();
        EXPECT_TRUE (! folder.isDirectory() || folder.findChildFiles (juce::File::findFiles, false, "*.tmp").isEmpty());
    }
}

TEST_F (KeptDownloadsTest, AHeavyUsersIndexGrowsWithoutLosingAnEntryAndReadsBack)
{
    // Years of kept stems: past the bound of texts from outside, and five
    // times that.
    for (const auto count : { 10000, 50000 })
    {
        SCOPED_TRACE (count);
        writeIndex (count, [&] (int) { return kept.getFullPathName(); });
        LogCapture captured (log::warn);

        KeptDownloads::remember ("stem://new", otherKept);

        const auto loaded = KeptDownloads::load();
        // Checked before the look-ups, so that a list refused as too long shows as one wrong size
        // and not as thousands of missing entries.
        ASSERT_EQ (loaded.size(), count + 1);

        for (int i = 0; i < count; ++i)
            ASSERT_EQ (KeptDownloads::findIn (loaded, "stem://" + juce::String (i)), kept) << i;

        EXPECT_EQ (KeptDownloads::findIn (loaded, "stem://new"), otherKept);
        // Entries stand oldest first, so a new uri belongs at the end; the choice of what to
        // forget in a full index rests on this order.
        EXPECT_EQ (loaded.getEntries().back().uri, "stem://new");
        EXPECT_FALSE (index().getSiblingFile ("kept-downloads.json.unreadable").exists());
        EXPECT_FALSE (captured.contains ("refused")) << captured.text();
    }
}

TEST_F (KeptDownloadsTest, AFullIndexForgetsEntriesWhoseFileIsGoneThenTheOldestAndSaysSo)
{
    const auto gone = (home / "gone.wav").getFullPathName();
    const auto keptPath = kept.getFullPathName();

    // Long uris fill the bytes long before the count: as many entries as the
    // bytes hold (each costs its uri, its path and 11 bytes of quotes,
    // separators and line end, after 3 bytes of opening), and a new uri
    // exactly as long as fits once the oldest has gone.
    const auto longUri = juce::String::repeatedString ("x", 2000);
    // Counts characters, which equal the bytes written only while uri and path are plain ASCII
    // that needs no escapes.
    const auto costOf = [] (const juce::String& uri, const juce::String& path) { return (juce::int64) (uri.length() + path.length() + 11); };
    auto entriesInBytes = 0;
    juce::int64 bytes = 3;

    // Stops at the first entry that would no longer fit. The condition and the body must use the
    // same number, since its digits count too: entry 10 costs a byte more than entry 9. The
    // increment therefore sits in the body's call, after the number was used.
    while (bytes + costOf ("stem://" + juce::String (entriesInBytes) + longUri, keptPath) <= KeptIndex::maxBytes)
        bytes += costOf ("stem://" + juce::String (entriesInBytes++) + longUri, keptPath);

    const auto room = KeptIndex::maxBytes - bytes;
    // Taking out entry 0 frees its cost on top of `room`; less the new entry's path and 11 fixed
    // bytes, the rest is the uri's length. The index then ends at exactly `maxBytes`, so
    // forgetting a second entry would be one too many.
    const auto newLength = room + costOf ("stem://0" + longUri, keptPath) - costOf ({}, otherKept.getFullPathName());
    const auto newLongUri = "stem://the-new-one" + juce::String::repeatedString ("y", (int) newLength - 18);

    struct Case
    {
        const char* what;
        int count;
        juce::String uriPadding;
        std::function<juce::String (int)> pathOf;
        std::vector<int> forgotten;
        juce::String line;
        juce::String newUri = "stem://the-new-one";
    };

    // In the second case one free place would do, but both entries without a file go, and the
    // oldest stays because its file is there. The size then falls from `count` to `count` - 1.
    const Case cases[] = {
        { "every entry's file is there: the oldest goes", KeptIndex::maxEntries, {},
          [&] (int) { return keptPath; }, { 0 }, "forgetting the oldest 1 entries, stem://0" },
        { "two files are gone: those two go, no other", KeptIndex::maxEntries, {},
          [&] (int i) { return i == 7 || i == 70000 ? gone : keptPath; }, { 7, 70000 }, "forgetting 2 entries whose file is gone" },
        { "the bytes are full before the count", entriesInBytes, longUri,
          [&] (int) { return keptPath; }, { 0 }, "forgetting the oldest 1 entries, stem://0" + longUri, newLongUri },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        writeIndex (c.count, c.pathOf, c.uriPadding);
        // Each case writes over the index the one before it left; this makes sure that nothing of
        // the earlier list is still read.
        ASSERT_EQ (KeptDownloads::load().size(), c.count);
        const auto& newUri = c.newUri;
        LogCapture captured (log::warn);

        KeptDownloads::remember (newUri, otherKept);

        // The log may quote uris of 2000 characters, so a failure prints only its beginning.
        EXPECT_EQ (captured.count ("the index is full: "), 1) << captured.text().substring (0, 500);
        EXPECT_TRUE (captured.contains ("the index is full: " + c.line)) << captured.text().substring (0, 500);

        const auto loaded = KeptDownloads::load();
        EXPECT_LE (index().getSize(), KeptIndex::maxBytes);
        EXPECT_EQ (loaded.size(), c.count + 1 - (int) c.forgotten.size());
        EXPECT_EQ (KeptDownloads::findIn (loaded, newUri), otherKept);

        // Goes through every entry, because the right size alone would not tell whether the right
        // ones were forgotten.
        for (int i = 0; i < c.count; ++i)
        {
            const auto uri = "stem://" + juce::String (i) + c.uriPadding;
            const auto forgotten = std::find (c.forgotten.begin(), c.forgotten.end(), i) != c.forgotten.end();
            ASSERT_EQ (loaded.contains (uri), ! forgotten) << i;
        }
    }
}

TEST_F (KeptDownloadsTest, TheTextIsTheLayoutJuceWritesAndReadsBackTheSame)
{
    const auto unusual = juce::String::fromUTF8 ("stem://\"quoted\"\\ tab\t \xc3\xa9 \xf0\x9f\x8e\xb5");
    index().getParentDirectory().createDirectory();
    index().replaceWithText ("{\"stem://a\": \"" + kept.getFullPathName() + "\", \"number\": 3, \"list\": [1, \"b\"]}");
    KeptDownloads::remember (unusual, otherKept);

    // A `DynamicObject` keeps its properties in the order they are set, so they are set in the
    // index's order with the new uri last. The `var` takes over the released object and frees it.
    auto object = std::make_unique<juce::DynamicObject>();
    object->setProperty ("stem://a", kept.getFullPathName());
    object->setProperty ("number", 3);
    object->setProperty ("list", juce::Array<juce::var> { 1, "b" });
    object->setProperty (unusual, otherKept.getFullPathName());
    const auto juceText = juce::JSON::toString (juce::var (object.release()), false);

    // Values other than a single-line text keep their meaning, on one line.
    EXPECT_EQ (index().loadFileAsString(), juceText.replace ("[\r\n    1,\r\n    \"b\"\r\n  ]", "[1, \"b\"]"));

    const auto loaded = KeptDownloads::load();
    EXPECT_EQ (KeptDownloads::findIn (loaded, unusual), otherKept);
    // The number and the list name no file but count as entries, and a rewrite carries them along.
    EXPECT_EQ (loaded.size(), 4);
}

TEST_F (KeptDownloadsTest, ATemporaryOfAWriteThatNeverEndedIsRemovedByTheNextWrite)
{
    KeptDownloads::remember ("stem://a", kept);
    const auto folder = index().getParentDirectory();
    const auto journal = kept_journal::folderOf (index());
    // Age is what tells an abandoned temporary from one still being written: the first and third
    // cases have the same form of name and differ only in this.
    const auto hourAgo = juce::Time::getCurrentTime() - juce::RelativeTime::hours (1);

    struct Case
    {
        juce::File file;
        bool stale;
        bool goes;
    };

    // Those that go are named after the index or a journal record, followed by 16 hex digits and
    // ".tmp". "notes" is no such number, and window.xml is no file of the index's, so both stay
    // however old they are.
    const Case cases[] = {
        { folder.getChildFile ("kept-downloads.json.0123456789abcdef.tmp"), true, true },
        { journal.getChildFile ("000662de97898073-00003773.5326092b7ff7644b.json.fedcba9876543210.tmp"), true, true },
        // One of a write under way in another process.
        { folder.getChildFile ("kept-downloads.json.00112233445566ff.tmp"), false, false },
        // Not a temporary of the index's: the user's, or another file's.
        { folder.getChildFile ("kept-downloads.json.notes.tmp"), true, false },
        { folder.getChildFile ("window.xml.0123456789abcdef.tmp"), true, false },
    };

    for (const auto& c : cases)
    {
        ASSERT_TRUE (c.file.replaceWithText (juce::String::repeatedString ("x", 4096)));

        if (c.stale)
        {
            ASSERT_TRUE (c.file.setLastModificationTime (hourAgo));
        }
    }

    LogCapture captured;
    KeptDownloads::remember ("stem://b", otherKept);

    for (const auto& c : cases)
        EXPECT_EQ (c.file.exists(), ! c.goes) << c.file.getFileName();

    EXPECT_TRUE (captured.contains ("removed the temporary of a write that never ended, " + cases[0].file.getFullPathName()));
    // Neither the temporaries nor the one placed in the journal's folder may be read as an entry.
    EXPECT_EQ (KeptDownloads::load().size(), 2);
}

TEST_F (KeptDownloadsTest, SomethingElseAtTheLocksPathIsMovedAsideAndLockingWorksAgain)
{
    const auto lock = kept_index_file::WriteLock::lockFileOf (index());
    const auto aside = lock.getSiblingFile (lock.getFileName() + ".aside");
    const auto target = home / "not-a-lock.txt";

    struct Case
    {
        const char* what;
        std::function<bool()> block;
        const char* kind;
    };

    // The link's target lies outside the folder that is emptied for each case, so its text can be
    // checked at the very end.
    const Case cases[] = {
        { "a folder", [&] { return lock.createDirectory().wasOk() && lock.getChildFile ("inside.txt").replaceWithText ("the user's"); }, "folder" },
        { "a FIFO", [&] { return ::mkfifo (lock.getFullPathName().toRawUTF8(), 0600) == 0; }, "FIFO" },
        { "a link to another file", [&] { return target.replaceWithText ("untouched") && target.createSymbolicLink (lock, true); }, "link" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Also frees the ".aside" name, so each case expects the same one. The lock lies in this
        // folder, and the FIFO can be made only once the folder is there again.
        index().getParentDirectory().deleteRecursively();
        ASSERT_TRUE (index().getParentDirectory().createDirectory());
        ASSERT_TRUE (c.block());
        LogCapture captured;

        // Three calls but one expected log line: the first clears the way, and the other two must
        // find an ordinary lock.
        for (const auto* uri : { "stem://a", "stem://b", "stem://c" })
            KeptDownloads::remember (uri, kept);

        EXPECT_EQ (KeptDownloads::load().size(), 3);
        EXPECT_EQ (captured.count ("moved the " + juce::String (c.kind) + " at the kept-downloads index's lock " + lock.getFullPathName()
                                   + " aside as " + aside.getFullPathName()), 1) << captured.text();
        EXPECT_FALSE (captured.contains ("without")) << captured.text();

        // The lock is a file again, which one process at a time holds, older
        // versions too; what was in its way is kept.
        struct stat info {};
        // `lstat` does not follow links, so a link still standing at the lock's path would not
        // pass for the regular file it points to.
        ASSERT_EQ (::lstat (lock.getFullPathName().toRawUTF8(), &info), 0);
        EXPECT_TRUE (S_ISREG (info.st_mode));
        ASSERT_EQ (::lstat (aside.getFullPathName().toRawUTF8(), &info), 0);

        const kept_index_file::WriteLock held (index(), 0);
        EXPECT_TRUE (held.isHeld());
        // The lock is refused even to a second holder within this process, while `held` lives.
        EXPECT_EQ (kept_index_file::WriteLock (index(), 0).getOutcome(), kept_index_file::WriteLock::Outcome::busy);

        const auto olderVersion = ::open (lock.getFullPathName().toRawUTF8(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        ASSERT_GE (olderVersion, 0);
        // An flock belongs to the open file and not to the process, so this separate descriptor is
        // refused as one in another process would be.
        EXPECT_NE (::flock (olderVersion, LOCK_EX | LOCK_NB), 0);
        ::close (olderVersion);
    }

    EXPECT_EQ (target.loadFileAsString(), "untouched");
}

namespace
{
// Adds nothing to the fixture; it gives the tests with hostile input a suite name of their own to
// be selected by.
class HostileKeptDownloads : public KeptDownloadsTest
{
};
} // namespace

TEST_F (HostileKeptDownloads, AnIndexHoldingAnArrayIsSetAsideAndTheNextStemIsKept)
{
    const auto fixture = juce::File (QUILLARK_TEST_DATA_DIR).getChildFile ("hostile/kept-downloads-index-array.json");
    ASSERT_TRUE (fixture.existsAsFile());
    index().getParentDirectory().createDirectory();
    // Works on a copy, since `remember` moves the index aside and the test data must stay as it
    // is.
    ASSERT_TRUE (fixture.copyFileTo (index()));

    // "[]" is valid JSON but no object, so it holds no uris and is treated like damaged text: read
    // as empty, left alone by `forget`, set aside by `remember`.
    EXPECT_TRUE (KeptDownloads::load().isEmpty());
    KeptDownloads::forget ("stem://a");
    EXPECT_EQ (index().loadFileAsString(), "[]");

    KeptDownloads::remember ("stem://a", kept);

    EXPECT_EQ (KeptDownloads::findIn (KeptDownloads::load(), "stem://a"), kept);
    EXPECT_EQ (index().getSiblingFile ("kept-downloads.json.unreadable").loadFileAsString(), "[]");
}

// The list is a file the user may have written anything into. juce::File
// takes time quadratic in a run of slashes: the second entry held the
// thread for minutes. No path the system opens is that long.
TEST_F (HostileKeptDownloads, APathLongerThanTheSystemOpensNamesNoFile)
{
    // Repeated slashes count as one to the system, so both paths would lead to the existing file
    // if shortened. They are turned down for their length: 5000 is just past the 4095 characters a
    // path may have, 1048576 far past it.
    writeIndex (2, [this] (int i) { return juce::String::repeatedString ("/", i == 0 ? 5000 : 1024 * 1024) + kept.getFullPathName(); });

    const auto loaded = KeptDownloads::load();
    EXPECT_EQ (KeptDownloads::findIn (loaded, "stem://0"), juce::File());
    EXPECT_EQ (KeptDownloads::findIn (loaded, "stem://1"), juce::File());

    // The file under its own name is found.
    KeptDownloads::remember ("stem://2", kept);
    EXPECT_EQ (KeptDownloads::findIn (KeptDownloads::load(), "stem://2"), kept);
}
