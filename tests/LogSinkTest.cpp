/*
 * Drives a log sink against a temporary folder and reads the files back to check what was written,
 * where, and what was deleted. Most tests build a sink, write lines, ask getCurrentFile() where
 * they went and split that file into lines. The retention tests first plant files with made-up
 * stamps, process ids and ages, because deletion depends on name, age and whether the process
 * named still runs. Others put a file, a folder or a link in the sink's way, move a fake clock, or
 * write from several threads. The fixture clears the level and stderr settings before each test,
 * so the shell that runs the tests does not change the results.
 */
#include "foundation/LogLine.h"
#include "foundation/LogSink.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace quill_ark;
using quill_ark::testing::ScopedEnvironmentVariable;
using quill_ark::testing::TemporaryFolder;

namespace
{

// Returns the file's lines without their endings. Empty lines are dropped, so a count from here is
// a count of lines with text.
juce::StringArray linesOf (const juce::File& file)
{
    juce::StringArray lines;
    // Either character splits, so "a\r\nb" gives "a", an empty string and "b"; the next statement
    // removes the empty one. The empty quote set keeps quotes in a message from joining lines.
    lines.addTokens (file.loadFileAsString(), "\r\n", {});
    // With false, a line made of spaces alone would stay and be counted.
    lines.removeEmptyStrings (false);
    return lines;
}

// Creates a small file and dates it back by ageDays, so that age-based deletion can be tested
// without waiting.
juce::File makeOldFile (const juce::File& folder, const juce::String& name, int ageDays)
{
    auto file = folder.getChildFile (name);
    file.replaceWithText ("old");
    // This has to come after the write, which would set the time to now again.
    file.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::days (ageDays));
    return file;
}

/** The id of a process that has exited and been reaped. */
int exitedProcessId()
{
    // The static makes one child per test run, so every name built from the id agrees, whether it
    // is used to create a file or to look for it later.
    static const int id = []
    {
        const auto child = ::fork();

        // The child leaves with _exit, which skips exit handlers and the flushing of stdio buffers
        // copied from the parent; exit could print test output twice.
        if (child == 0)
            ::_exit (0);

        ::waitpid (child, nullptr, 0);
        // The wait above matters: until a child is reaped, its id still belongs to a zombie and
        // would count as an existing process.
        return (int) child;
    }();

    return id;
}

/** An old log file's name for a process that no longer runs. */
juce::String oldName (const juce::String& stamp, const juce::String& part = {})
{
    // The part goes between the id and the extension: with id 4242, stamp "20240101-000000" and
    // part ".1" this gives "Quillark-20240101-000000-4242.1.log".
    return "Quillark-" + stamp + "-" + juce::String (exitedProcessId()) + part + ".log";
}

// Lists plain files directly in the folder, sorted with case counting; subfolders and their
// contents are left out.
juce::StringArray namesIn (const juce::File& folder)
{
    juce::StringArray names;

    for (const auto& f : folder.findChildFiles (juce::File::findFiles, false))
        names.add (f.getFileName());

    names.sort (false);
    return names;
}

// Takes pairs of a name and whether it should still be there. Files not named in the list are not
// checked, so a test that cares about strays must also count them.
void expectKept (const juce::File& folder, std::initializer_list<std::pair<juce::String, bool>> expected)
{
    const auto names = namesIn (folder);

    for (const auto& [name, kept] : expected)
        EXPECT_EQ (names.contains (name), kept) << name;
}

/** Every test starts without the environment's level or copy settings. */
struct LogSink : ::testing::Test
{
    ScopedEnvironmentVariable level { "QUILLARK_LOG_LEVEL", nullptr };
    ScopedEnvironmentVariable copy { "QUILLARK_LOG_STDERR", nullptr };
    TemporaryFolder temporary;
    // Built from temporary, so it must stay declared after it. It is a path and nothing more:
    // tests that need the folder beforehand create it themselves, and the others can see whether
    // the sink did.
    juce::File folder = temporary / "state/Quillark/logs";
};

} // namespace

TEST_F (LogSink, OpensNoFileBeforeTheFirstLine)
{
    log::Sink sink (folder);

    // Building a sink must leave the disk alone; until a file is opened, the current file is the
    // empty File.
    EXPECT_FALSE (folder.exists());
    EXPECT_EQ (sink.getCurrentFile(), juce::File());
}

TEST_F (LogSink, HeldLinesStayOutOfTheFoldersUntilTheLogIsOpenedAndThenFollowInOrder)
{
    log::Sink sink (folder);
    sink.holdUntilOpened();
    sink.write (log::info, "host", "LV2 in a build step");
    sink.write (log::info, "plugin", "processor created (LV2)");

    EXPECT_FALSE (folder.exists());
    EXPECT_EQ (sink.getCurrentFile(), juce::File());

    // Opening creates the file and writes out the held lines in the order they came.
    sink.open();
    const auto file = sink.getCurrentFile();
    auto lines = linesOf (file);
    // An assertion that stops the test, since the checks below index into the array.
    ASSERT_EQ (lines.size(), 2);
    EXPECT_TRUE (lines[0].endsWith ("[main] LV2 in a build step"));
    EXPECT_TRUE (lines[1].endsWith ("[main] processor created (LV2)"));

    // Once a file is open a later instance's hold changes nothing.
    sink.holdUntilOpened();
    sink.write (log::info, "plugin", "processor created (VST3)");
    lines = linesOf (file);
    ASSERT_EQ (lines.size(), 3);
    EXPECT_TRUE (lines[2].endsWith ("[main] processor created (VST3)"));
}

TEST_F (LogSink, AHoldKeepsABoundedNumberOfLines)
{
    log::Sink sink (folder);
    sink.holdUntilOpened();

    for (int i = 0; i < log::Sink::maxHeldLines + 10; ++i)
        sink.write (log::info, "plugin", "line " + juce::String (i));

    sink.open();
    const auto lines = linesOf (sink.getCurrentFile());
    ASSERT_EQ (lines.size(), log::Sink::maxHeldLines);
    // When the hold overflows, the earliest lines win: ten lines too many are written, and the
    // last one in the file is number maxHeldLines - 1.
    EXPECT_TRUE (lines[lines.size() - 1].endsWith ("line " + juce::String (log::Sink::maxHeldLines - 1)));
}

TEST_F (LogSink, TheFirstLineOpensATimeStampedFileInAPrivateFolder)
{
    log::Sink sink (folder);
    sink.write (log::info, "plugin", "processor created (VST3)");

    const auto file = sink.getCurrentFile();
    EXPECT_EQ (file.getParentDirectory(), folder);

    // The literal is split before the dash because two question marks followed by a dash form a
    // trigraph, which some language modes turn into a tilde. The eight and six wildcards stand for
    // date and time.
    const auto pattern = "Quillark-????????" "-??????" "-" + juce::String (::getpid()) + ".log";
    EXPECT_TRUE (file.getFileName().matchesWildcard (pattern, false)) << file.getFileName();

    struct stat info {};
    ASSERT_EQ (::stat (folder.getFullPathName().toRawUTF8(), &info), 0);
    // The mask leaves out the file type bits, so just the permissions are compared: all for the
    // owner, none for anyone else.
    EXPECT_EQ (info.st_mode & 0777, 0700u);

    const auto lines = linesOf (file);
    ASSERT_EQ (lines.size(), 1);
    // Level and category are padded to fixed widths: "INFO" gets two spaces after it where "ERROR"
    // gets one, and "plugin" is filled up to eight characters plus a separator.
    EXPECT_TRUE (lines[0].endsWith (" INFO  plugin   [main] processor created (VST3)"));
}

TEST_F (LogSink, WritesUtf8WithCrLfAndNoByteOrderMark)
{
    log::Sink sink (folder);
    sink.write (log::warn, "page", juce::String::fromUTF8 ("h\xc3\xa9llo"));

    juce::MemoryBlock bytes;
    ASSERT_TRUE (sink.getCurrentFile().loadFileAsData (bytes));
    const auto text = bytes.toString();

    // 0xef is the first byte of the UTF-8 byte order mark; a log line starts with its time stamp
    // instead.
    EXPECT_NE (static_cast<unsigned char> (bytes[0]), 0xef);
    EXPECT_TRUE (bytes.toString().endsWith (juce::String::fromUTF8 ("[main] h\xc3\xa9llo\r\n")));
    // The first line ending found is also the end of the text, so the line has exactly one.
    EXPECT_EQ (text.indexOf ("\r\n"), text.length() - 2);
}

TEST_F (LogSink, KeepsTheTwelveNewestOldFilesByName)
{
    folder.createDirectory();

    // Fifteen files with stamps ending in 00 to 14, all one day old, so age cannot remove them.
    // The twelve newest are 03 to 14, which leaves 00, 01 and 02 to delete.
    for (int i = 0; i < 15; ++i)
        makeOldFile (folder, oldName ("20240101-0000" + juce::String (i).paddedLeft ('0', 2)), 1);

    // Well past the age limit, but not named like a log, so retention must leave it.
    makeOldFile (folder, "notes.txt", 30);

    log::Sink sink (folder);
    sink.open();

    expectKept (folder, { { oldName ("20240101-000000"), false }, { oldName ("20240101-000001"), false },
                          { oldName ("20240101-000002"), false }, { oldName ("20240101-000003"), true },
                          { oldName ("20240101-000014"), true }, { "notes.txt", true } });

    const auto names = namesIn (folder);
    EXPECT_TRUE (names.contains (sink.getCurrentFile().getFileName()));
    // Twelve old logs, the sink's own new file, which does not use up one of the twelve, and
    // notes.txt.
    EXPECT_EQ (names.size(), 12 + 1 + 1);
}

TEST_F (LogSink, DeletesOldFilesOlderThanFourteenDays)
{
    folder.createDirectory();
    // Five files are too few for the limit of twelve to matter, so what disappears here goes
    // because of its age. A numbered part ages out like a first file.
    makeOldFile (folder, oldName ("20240101-000000"), 20);
    makeOldFile (folder, oldName ("20240101-000000", ".1"), 20);
    makeOldFile (folder, oldName ("20240102-000000"), 13);
    makeOldFile (folder, oldName ("20240103-000000"), 2);
    makeOldFile (folder, oldName ("20240104-000000"), 0);

    log::Sink sink (folder);
    sink.open();

    expectKept (folder, { { oldName ("20240101-000000"), false }, { oldName ("20240101-000000", ".1"), false },
                          { oldName ("20240102-000000"), true }, { oldName ("20240103-000000"), true },
                          { oldName ("20240104-000000"), true } });
}

TEST_F (LogSink, RetentionKeepsTheFilesOfProcessesStillRunning)
{
    folder.createDirectory();
    // The parent of the test process is certain to be running and is not the test itself.
    const auto running = juce::String (::getppid());

    // Oldest by name and past the age limit: only the running process saves
    // its first file and its part.
    const auto live = makeOldFile (folder, "Quillark-20200101-000000-" + running + ".log", 400);
    const auto livePart = makeOldFile (folder, "Quillark-20200101-000000-" + running + ".3.log", 400);
    // Process 1 runs as long as the system does and usually belongs to another user, so it stands
    // for a live process the test does not own.
    const auto init = makeOldFile (folder, "Quillark-20200101-000001-1.log", 400);
    // As old as the three above, but its process has ended, so nothing protects it.
    const auto dead = makeOldFile (folder, oldName ("20200101-000002"), 400);

    for (int i = 0; i < 14; ++i)
        makeOldFile (folder, oldName ("20240101-0000" + juce::String (i).paddedLeft ('0', 2)), 1);

    log::applyRetention (folder, {}, juce::Time::getCurrentTime());

    EXPECT_TRUE (live.existsAsFile());
    EXPECT_TRUE (livePart.existsAsFile());
    EXPECT_TRUE (init.existsAsFile());
    EXPECT_FALSE (dead.existsAsFile());
    // Files of running processes take none of the twelve places: of the fourteen stamped 00 to 13,
    // the newest twelve are 02 to 13, so 02 stays and 01 goes. Had the three live files counted,
    // 02 would have gone too.
    expectKept (folder, { { oldName ("20240101-000001"), false }, { oldName ("20240101-000002"), true } });
}

// Zero means that the name holds no usable id: letters or nothing in its place, another kind of
// file, or a number too large for an int.
TEST_F (LogSink, TheProcessIdIsReadFromFirstFilesAndParts)
{
    const struct { const char* name; int processId; } cases[] = {
        { "Quillark-20240131-235959-4242.log", 4242 }, { "Quillark-20240131-235959-4242.12.log", 4242 },
        { "Quillark-20240131-235959-x.log", 0 },       { "Quillark-20240131-235959-.log", 0 },
        { "Quillark-logs-20240131-235959.zip", 0 },    { "other-1.log", 0 },
        { "Quillark-20240131-235959-99999999999.log", 0 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (log::processIdOfFile (juce::File ("/logs").getChildFile (c.name)), c.processId) << c.name;
}

TEST_F (LogSink, RetentionNeverDeletesTheFileToKeep)
{
    folder.createDirectory();
    const auto keep = makeOldFile (folder, "Quillark-20200101-000000-1.log", 400);

    log::applyRetention (folder, keep, juce::Time::getCurrentTime());

    EXPECT_TRUE (keep.existsAsFile());
}

TEST_F (LogSink, ContinuesInNumberedPartsWhenAFileIsFull)
{
    const juce::int64 limit = 1000;
    log::Sink sink (folder, limit);

    sink.write (log::info, "gen", "first");
    const auto first = sink.getCurrentFile();
    // Every part is named from this first name, so the second is base.2.log and not base.1.2.log.
    const auto base = first.getFileNameWithoutExtension();

    // Stops right after the first line that landed elsewhere, which is why part 1 must hold
    // exactly one line below.
    while (sink.getCurrentFile() == first)
        sink.write (log::info, "gen", juce::String::repeatedString ("x", 100));

    const auto part1 = folder.getChildFile (base + ".1.log");
    EXPECT_EQ (sink.getCurrentFile(), part1);
    EXPECT_TRUE (first.loadFileAsString().endsWith ("--- continues in part 1 ---\r\n"));
    EXPECT_GE (first.getSize(), limit);
    // The line that crosses the limit stays whole in the old file, so the file may exceed the
    // limit by one line, here allowed 200 bytes, plus 40 for the notice of the next part.
    EXPECT_LT (first.getSize(), limit + 200 + 40);
    ASSERT_EQ (linesOf (part1).size(), 1);
    EXPECT_TRUE (linesOf (part1)[0].endsWith ("[main] " + juce::String::repeatedString ("x", 100)));

    while (sink.getCurrentFile() == part1)
        sink.write (log::info, "gen", juce::String::repeatedString ("y", 100));

    EXPECT_EQ (sink.getCurrentFile(), folder.getChildFile (base + ".2.log"));
    EXPECT_TRUE (part1.loadFileAsString().endsWith ("--- continues in part 2 ---\r\n"));
}

TEST_F (LogSink, TheDefaultPartLimitIsSixteenMebibytes)
{
    log::Sink sink (folder);
    // Messages of the greatest length reach 16777216 bytes in fewer writes and also show that such
    // a line is not moved early.
    const auto longest = juce::String::repeatedString ("m", log::maxMessageChars);

    sink.write (log::info, "gen", "start");
    const auto first = sink.getCurrentFile();

    // Lines of the longest message stay in the file until it has reached the
    // limit; only the line after them moves to part 1.
    while (first.getSize() < 16 * 1024 * 1024)
    {
        sink.write (log::info, "gen", longest);
        // Checked after each write, including the one that takes the file past the limit; stopping
        // here also keeps the loop from running on if the file was switched too soon.
        ASSERT_EQ (sink.getCurrentFile(), first);
    }

    sink.write (log::info, "gen", "after");
    EXPECT_EQ (sink.getCurrentFile().getFileName(), first.getFileNameWithoutExtension() + ".1.log");
}

TEST_F (LogSink, APartThatCannotOpenLosesItsLineAndTheNextLineStartsAFile)
{
    log::Sink sink (folder, 200);
    sink.write (log::info, "gen", "first");
    const auto base = sink.getCurrentFile().getFileNameWithoutExtension();

    // A folder where part 1 should go makes it fail to open.
    const auto part1 = folder.getChildFile (base + ".1.log");
    ASSERT_TRUE (part1.createDirectory());

    int written = 0;

    // Waits until the sink names the blocked part as its current file, which it does even though
    // opening failed. The cap of 100 ends the loop if that never happens.
    while (sink.getCurrentFile() != part1 && written < 100)
        sink.write (log::info, "gen", "before " + juce::String (written++) + juce::String::repeatedString ("z", 60));

    ASSERT_EQ (sink.getCurrentFile(), part1);
    // The counter was raised while the last message was being built, so the line that met the
    // blocked part carries the number before it.
    const auto lost = "before " + juce::String (written - 1);

    // The next line opens a first file again (named for the second it opens
    // in, which a slow run may have moved past); the part count goes on from 1.
    sink.write (log::info, "gen", "reopened");
    EXPECT_FALSE (sink.getCurrentFile().getFileName().endsWith (".1.log"));
    // Cut at the first dot, so the base comes out the same whether or not the file is a numbered
    // part.
    const auto reopenedBase = sink.getCurrentFile().getFileName().upToFirstOccurrenceOf (".", false, false);

    for (int i = 0; i < 100 && ! sink.getCurrentFile().getFileName().endsWith (".2.log"); ++i)
        sink.write (log::info, "gen", juce::String::repeatedString ("w", 60));

    // Part 1 was used up by the failed attempt, so the next full file leads to part 2, under the
    // name of the reopened file.
    EXPECT_EQ (sink.getCurrentFile(), folder.getChildFile (reopenedBase + ".2.log"));
    EXPECT_TRUE (part1.isDirectory());

    juce::String everything;

    for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, "*.log"))
        everything << f.loadFileAsString();

    // The "z" that follows the number keeps "before 1" from matching "before 10" and the like.
    EXPECT_FALSE (everything.contains (lost + "z"));
    EXPECT_TRUE (everything.contains ("reopened"));
}

TEST_F (LogSink, WithoutAWritableFolderLinesReachOnlyStderrAndLaterLinesRetryAfterAWhile)
{
    // Turns on the copy to stderr that the fixture has cleared, so the lines can be seen without a
    // file.
    ScopedEnvironmentVariable copyOn ("QUILLARK_LOG_STDERR", "1");

    // A file where the folder should be: nothing can be created under it.
    const auto blocker = temporary / "blocked";
    ASSERT_TRUE (blocker.replaceWithText ("x"));
    // This lies 4096 below the wrap. Comparing absolute times would fail there, while an unsigned
    // difference holds: 5000 later the counter reads 904, and 904 minus the start is again 5000.
    juce::uint32 now = 0xfffff000; // the counter wraps while the sink waits
    // The clock reads now by reference, so the test moves time by changing the variable; it is
    // declared before the sink so that it outlives it.
    log::Sink sink (blocker.getChildFile ("logs"), log::Sink::defaultPartLimit, [&now] { return now; });

    ::testing::internal::CaptureStderr();
    sink.write (log::error, "api", "no file for me");
    const auto captured = juce::String (::testing::internal::GetCapturedStderr());

    // The copy on stderr ends in a bare line feed, unlike the CR LF in the file.
    EXPECT_TRUE (captured.endsWith (" ERROR api      [main] no file for me\n")) << captured;
    EXPECT_FALSE (blocker.getChildFile ("logs").exists());

    // Until the retry time has passed, lines make no new attempt, even
    // though the folder could now be made.
    ASSERT_TRUE (blocker.deleteFile());
    // One millisecond short of the retry time. An attempt to open now would succeed and create the
    // folder, so its absence below proves that none was made.
    now += log::Sink::openRetryMs - 1;
    ::testing::internal::CaptureStderr();
    sink.write (log::info, "api", "still no file");
    EXPECT_TRUE (juce::String (::testing::internal::GetCapturedStderr()).endsWith ("[main] still no file\n"));
    EXPECT_FALSE (blocker.exists());

    // The retry is due exactly when openRetryMs has passed, not one millisecond later.
    now += 1;
    ::testing::internal::CaptureStderr();
    sink.write (log::info, "api", "now it works");
    ::testing::internal::GetCapturedStderr();

    ASSERT_TRUE (sink.getCurrentFile().existsAsFile());
    EXPECT_TRUE (linesOf (sink.getCurrentFile())[0].endsWith ("now it works"));
}

TEST_F (LogSink, AFolderThatIsALinkOrAnotherUsersIsNotLoggedTo)
{
    struct Case
    {
        const char* what;
        // Receives an existing folder and returns the path to hand to the sink: a link to that
        // folder, the folder itself under a new owner, or an unrelated one.
        std::function<juce::File (const juce::File& target)> makeFolder; // given a folder of ours
    };

    const Case cases[] = {
        { "a link to a folder", [this] (const juce::File& target)
          {
              const auto link = temporary / "linked-logs";
              EXPECT_EQ (::symlink (target.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
              return link;
          } },
        { "another user's folder", [] (const juce::File& target)
          {
              // Root can hand a folder to nobody; anyone else finds the
              // file system's root belongs to another user.
              if (::geteuid() != 0)
                  return juce::File ("/");

              EXPECT_EQ (::chown (target.getFullPathName().toRawUTF8(), 65534, 65534), 0);
              return target;
          } },
    };

    for (const auto& c : cases)
    {
        const auto target = temporary / "target";
        ASSERT_TRUE (target.createDirectory());
        // Past the age limit and from a process that has ended, so retention would delete it if it
        // ran in this folder.
        const auto old = makeOldFile (target, oldName ("20200101-000000"), 100);
        const auto folderGiven = c.makeFolder (target);

        ::testing::internal::CaptureStderr();
        {
            // The inner scope destroys the sink before the captured text is fetched, so whatever
            // it prints up to its end is included.
            log::Sink sink (folderGiven);
            sink.write (log::error, "api", "one");
            sink.write (log::error, "api", "two");
            EXPECT_EQ (sink.getCurrentFile(), juce::File()) << c.what;
        }
        const auto captured = juce::String (::testing::internal::GetCapturedStderr());

        // One line says why; retention touched nothing there.
        EXPECT_TRUE (captured.startsWith ("Quillark: not logging to a file: the log folder ")) << captured;
        // First and last occurrence are the same place, so the reason was given once although two
        // lines were written.
        EXPECT_EQ (captured.indexOf ("not logging"), captured.lastIndexOf ("not logging")) << captured;
        EXPECT_TRUE (old.existsAsFile()) << c.what;
        // The old file is the single one there: no log file was created through the link or in the
        // folder.
        EXPECT_EQ (target.findChildFiles (juce::File::findFiles, false).size(), 1) << c.what;

        ::chown (target.getFullPathName().toRawUTF8(), ::geteuid(), ::getegid());
        (temporary / "linked-logs").deleteFile();
        // The next case creates the target again, so it must not find the owner or files left by
        // this one.
        target.deleteRecursively();
    }
}

TEST_F (LogSink, AWiderFolderIsNarrowedAndALinkAtAPartsNameIsNotFollowed)
{
    ASSERT_TRUE (folder.createDirectory());
    // Opens the folder to group and others before the sink sees it; the first write has to take
    // that back, not merely create new folders privately.
    ASSERT_EQ (::chmod (folder.getFullPathName().toRawUTF8(), 0755), 0);

    log::Sink sink (folder, 200);
    sink.write (log::info, "gen", "first");

    struct stat info {};
    ASSERT_EQ (::stat (folder.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0700u);
    ASSERT_EQ (::stat (sink.getCurrentFile().getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0600u);

    // A link planted where the next part goes gets nothing appended.
    const auto victim = temporary / "victim.txt";
    // The explicit line ending stops JUCE from writing CR LF, so the text can be compared exactly
    // afterwards.
    ASSERT_TRUE (victim.replaceWithText ("precious\n", false, false, "\n"));
    const auto part1 = folder.getChildFile (sink.getCurrentFile().getFileNameWithoutExtension() + ".1.log");
    ASSERT_EQ (::symlink (victim.getFullPathName().toRawUTF8(), part1.getFullPathName().toRawUTF8()), 0);

    // Twenty messages of 60 characters are at least 1200 bytes against a limit of 200, so the sink
    // is sure to reach the name where the link lies.
    for (int i = 0; i < 20; ++i)
        sink.write (log::info, "gen", juce::String::repeatedString ("z", 60));

    EXPECT_EQ (victim.loadFileAsString(), "precious\n");
    EXPECT_TRUE (part1.isSymbolicLink());
    // Refusing the link must not end logging: the sink finishes on a real file of its own.
    EXPECT_TRUE (sink.getCurrentFile().existsAsFile());
    EXPECT_FALSE (sink.getCurrentFile().isSymbolicLink());
}

TEST_F (LogSink, LinesOfManyThreadsNeverInterleave)
{
    log::Sink sink (folder);
    constexpr int threads = 4, linesEach = 250;
    std::vector<std::thread> writers;

    // The sink is shared by reference, but t is copied, because the loop changes it while the
    // threads run.
    for (int t = 0; t < threads; ++t)
        writers.emplace_back ([&sink, t]
        {
            for (int i = 0; i < linesEach; ++i)
                sink.write (log::info, "t" + juce::String (t), juce::String::repeatedString (juce::String (t), 50) + "|end");
        });

    for (auto& w : writers)
        w.join();

    const auto lines = linesOf (sink.getCurrentFile());
    ASSERT_EQ (lines.size(), threads * linesEach);

    // The text after the bracket must be 54 characters: 50 repeated digits and the four of "|end".
    // A line torn or mixed with another thread's would have a different length or ending.
    for (const auto& line : lines)
        EXPECT_TRUE (line.endsWith ("|end") && line.fromFirstOccurrenceOf ("] ", false, false).length() == 54) << line;
}

// Two plug-in formats loaded in one host process each have a sink of their
// own; started in the same second they write one file.
TEST_F (LogSink, TwoSinksOfOneProcessWritingOneFileKeepEveryLineWhole)
{
    constexpr int linesEach = 500;
    std::unique_ptr<log::Sink> a, b;

    // The file's name is the second the sink opened in: try again until
    // both opened within one.
    for (int attempt = 0; attempt < 10; ++attempt)
    {
        // Clears what a failed attempt left, so that the count at the end covers just the pair
        // that shares a file.
        folder.deleteRecursively();
        a = std::make_unique<log::Sink> (folder);
        b = std::make_unique<log::Sink> (folder);
        a->open();
        b->open();

        if (a->getCurrentFile() == b->getCurrentFile())
            break;
    }

    ASSERT_EQ (a->getCurrentFile(), b->getCurrentFile());
    // Two sinks that both failed to open would each return the empty File and pass the comparison
    // above.
    ASSERT_NE (a->getCurrentFile(), juce::File());

    std::vector<std::thread> writers;

    // The name is built in the capture, before the thread starts, so each writer owns its string
    // and touches nothing of the other.
    for (auto* sink : { a.get(), b.get() })
        writers.emplace_back ([sink, name = juce::String (sink == a.get() ? "lv2" : "vst3")]
        {
            for (int i = 0; i < linesEach; ++i)
                sink->write (log::info, "plugin", name + " line " + juce::String (i) + " " + juce::String::repeatedString ("x", 80) + "|end");
        });

    for (auto& w : writers)
        w.join();

    const auto lines = linesOf (a->getCurrentFile());
    std::set<juce::String> seen;

    for (const auto& line : lines)
    {
        const auto text = line.fromFirstOccurrenceOf ("[", false, false).fromFirstOccurrenceOf ("] ", false, false);
        // A line starts with the first digit of the year; one that began in the middle of another
        // would fail here.
        EXPECT_TRUE (text.endsWith ("|end") && line.startsWithChar ('2')) << line;
        seen.insert (text.upToFirstOccurrenceOf (" x", false, false));
    }

    // The set would hide a line written twice, so the total is checked as well: 1000 lines, and
    // below, 1000 different keys.
    EXPECT_EQ (lines.size(), 2 * linesEach);

    for (const auto* name : { "lv2", "vst3" })
        for (int i = 0; i < linesEach; ++i)
            EXPECT_EQ (seen.count (juce::String (name) + " line " + juce::String (i)), 1u) << name << " " << i;
}

TEST_F (LogSink, ClosingForExitKeepsLinesOutOfTheFile)
{
    log::Sink sink (folder);
    sink.write (log::info, "a", "before");
    const auto file = sink.getCurrentFile();

    sink.closeForExit();
    sink.write (log::info, "a", "after");

    EXPECT_EQ (linesOf (file).size(), 1);
    // The late line must not open a second file either.
    EXPECT_EQ (namesIn (folder).size(), 1);
}

TEST_F (LogSink, TheDefaultFolderFollowsXdgStateHomeElseTheHomeFolder)
{
    {
        ScopedEnvironmentVariable state ("XDG_STATE_HOME", "/srv/state");
        EXPECT_EQ (log::defaultFolder(), juce::File ("/srv/state/Quillark/logs"));
    }
    {
        ScopedEnvironmentVariable home ("HOME", temporary.get().getFullPathName().toRawUTF8());

        // Unset, empty and relative values all lead to the folder under HOME. The cast gives the
        // list one element type; a bare nullptr beside string literals would not compile.
        for (const char* ignored : { static_cast<const char*> (nullptr), "", "relative/state" })
        {
            ScopedEnvironmentVariable state ("XDG_STATE_HOME", ignored);
            EXPECT_EQ (log::defaultFolder(), temporary / ".local/state/Quillark/logs");
        }
    }
}
