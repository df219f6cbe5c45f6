/*
 * Drives the page's diagnostics events through a recording view and checks what reaches the log,
 * the page and the disk. A test dispatches an event by name, as the page would, then reads the log
 * file back or looks at the answers the view recorded. Saving an archive runs on a worker thread
 * and its answer comes back through the message loop, so those tests pump the loop until it
 * arrives. The last test checks which folder archives go to by default.
 */
#include "foundation/ApiSettings.h"
#include "foundation/DiagnosticsArchive.h"
#include "foundation/Environment.h"
#include "plugin/DiagnosticsEvents.h"
#include "plugin/RecordingPageView.h"
#include "support/MessageLoop.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <mutex>

namespace quill_ark
{

namespace
{
// Builds the object a page event carries. The returned var shares ownership of the
// reference-counted object, so the plain new needs no delete.
juce::var payload (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto* object = new juce::DynamicObject();

    for (const auto& [key, value] : properties)
        object->setProperty (key, value);

    return juce::var (object);
}

// Members are destroyed in reverse order, so the events go first, while the sink, the view and the
// list their worker threads fill still exist. A new member that the events use has to be declared
// above them.
struct DiagnosticsPage : ::testing::Test
{
    // Declared before the sink so that it is in place when the sink is built, since a level found
    // in this variable pins the sink's level.
    testing::ScopedEnvironmentVariable pin { "QUILLARK_LOG_LEVEL", nullptr };
    testing::ScopedEnvironmentVariable copy { "QUILLARK_LOG_STDERR", nullptr };
    testing::TemporaryFolder temporary;
    juce::File logs = temporary / "logs";
    juce::File desktop = temporary / "Desktop";
    std::unique_ptr<log::Sink> sink = std::make_unique<log::Sink> (logs);
    std::unique_ptr<RecordingPageView> view;
    // Guards revealed, which a worker thread appends to while the test thread polls it.
    std::mutex revealLock;
    std::vector<juce::File> revealed;   // filled on the events' worker threads
    std::unique_ptr<DiagnosticsEvents> events;

    void SetUp() override { makeEvents(); }

    // Builds a fresh view and events around the current sink. SetUp calls it, and a test that
    // replaces the sink calls it again so that the events log to the new one.
    void makeEvents()
    {
        desktop.createDirectory();
        DiagnosticsEvents::Options options;
        options.sink = sink.get();
        // Looked up through the fixture at each call, and kept inside the temporary folder so that
        // no test writes to the real Desktop.
        options.archiveFolder = [this] { return desktop; };
        options.reveal = [this] (const juce::File& f)
        {
            const std::scoped_lock sl (revealLock);
            revealed.push_back (f);
            // Reports success without opening a file manager.
            return true;
        };
        // The old events refer to the old view, so they have to be gone before it is replaced.
        events.reset();
        view = std::make_unique<RecordingPageView>();
        events = std::make_unique<DiagnosticsEvents> (*view, std::move (options));
        events->registerHandlers();
    }

    // Reads the current log file back as lines. Before the first line is written there is no file,
    // and the result is empty.
    juce::StringArray logLines() const
    {
        juce::StringArray lines;

        if (sink->getCurrentFile().existsAsFile())
            lines.addTokens (sink->getCurrentFile().loadFileAsString(), "\r\n", {});

        // Both break characters split on their own, so each CRLF leaves an empty token behind.
        // Passing false removes just those and keeps lines made of spaces.
        lines.removeEmptyStrings (false);
        return lines;
    }

    // Returns a copy, so the caller can look through it without holding the lock.
    std::vector<juce::File> revealedFiles()
    {
        const std::scoped_lock sl (revealLock);
        return revealed;
    }

    /** Asks for an archive and waits for its answer. */
    void save()
    {
        // The view keeps the answers of earlier saves, so the wait is for one more than there
        // were, not for the first.
        const auto answered = view->sentNamed ("diagnostics").size();
        view->dispatch ("saveDiagnostics", {});
        // A failed ASSERT leaves only this helper; the calling test carries on with its own
        // checks.
        ASSERT_TRUE (testing::pumpUntil ([&] { return view->sentNamed ("diagnostics").size() > answered; }));
        EXPECT_FALSE (events->isSaving());
    }

    /** A log file of hard-to-compress bytes, slow to zip. */
    void writeBigLog()
    {
        // Random bytes barely compress, and 8 MiB of them keep the worker busy long enough for a
        // test to act while the archive is still being written. The fixed seed makes each run use
        // the same data.
        juce::MemoryBlock bytes (8 * 1024 * 1024);
        juce::Random random (42);
        random.fillBitsRandomly (bytes.getData(), bytes.getSize());
        ASSERT_TRUE (logs.createDirectory());
        // Named like a log file so that the archive job picks it up.
        ASSERT_TRUE (logs.getChildFile ("Quillark-20240101-000000-2.log").replaceWithData (bytes.getData(), bytes.getSize()));
    }

    // With no answer sent yet this is a void var, whose properties read as empty strings.
    juce::var lastDiagnostics() const
    {
        const auto sent = view->sentNamed ("diagnostics");
        return sent.empty() ? juce::var() : sent.back();
    }
};
} // namespace


TEST_F (DiagnosticsPage, RegistersItsFivePageEventsInOrder)
{
    EXPECT_EQ (view->getListenerNames(),
               juce::StringArray ({ "log", "setLogLevel", "revealLogs", "saveDiagnostics", "requestDiagnostics" }));
}

TEST_F (DiagnosticsPage, APageLineIsMaskedCutAndWrittenAtItsLevel)
{
    // The text before the x's is 35 characters long, so the message comes to exactly 5000.
    const auto message = "Authorization: Bearer s3cr3t-token " + juce::String::repeatedString ("x", 5000 - 35);
    ASSERT_EQ (message.length(), 5000);

    view->dispatch ("log", payload ({ { "level", "warning" }, { "category", "" }, { "message", message } }));

    const auto lines = logLines();
    ASSERT_EQ (lines.size(), 1);

    const auto masked = "Authorization: Bearer *** " + juce::String::repeatedString ("x", 5000 - 35);
    // Masking comes before cutting. The 12 characters of the token become three stars, which
    // leaves 4991 characters; 2000 are shown and the rest is reported as 2991. Cutting first would
    // give another count.
    const auto expected = masked.substring (0, 2000) + " " + juce::String::charToString (0x2026) + "(+"
                        + juce::String (masked.length() - 2000) + " chars)";

    // The empty category in the payload is logged as page.
    EXPECT_TRUE (lines[0].contains (" WARN  page     [main] ")) << lines[0];
    EXPECT_TRUE (lines[0].endsWith ("[main] " + expected));
    EXPECT_FALSE (lines[0].contains ("s3cr3t"));
}

TEST_F (DiagnosticsPage, AHugePageLineIsMaskedOnlyAsFarAsItIsShown)
{
    // 4 MiB of tokens: masking all of it before cutting it short held the
    // message thread for minutes. Only a bounded start (four times what is
    // shown) is masked; the count left out is that of the unmasked rest.
    const int repeats = 4 * 1024 * 1024 / 9;
    const auto message = juce::String::repeatedString ("Bearer a ", repeats);
    const int maskedStart = 4 * 2000;

    view->dispatch ("log", payload ({ { "level", "warning" }, { "message", message } }));

    const auto lines = logLines();
    ASSERT_EQ (lines.size(), 1);

    // 8000 characters hold 888 whole "Bearer a " and one "Bearer a" cut short.
    const auto masked = juce::String::repeatedString ("Bearer *** ", maskedStart / 9) + "Bearer ***";
    // The cut leaves the last mask half shown ("Bearer **"); the line, masked
    // again as every line is when written, shows it whole.
    const auto shown = masked.substring (0, 2000);
    // Each masked repeat is 11 characters, so 2000 hold 181 of them (1991) and nine characters of
    // the next, which end after its second star.
    ASSERT_TRUE (shown.endsWith ("Bearer **"));
    // The count adds two parts: 9778 masked characters less the 2000 shown give 7778, and the
    // 4186297 characters beyond the masked start are counted as they came. The extra star comes
    // from the second masking and is not counted.
    const auto expected = shown + "* " + juce::String::charToString (0x2026) + "(+"
                        + juce::String (masked.length() - 2000 + (message.length() - maskedStart)) + " chars)";
    EXPECT_TRUE (lines[0].endsWith ("[main] " + expected)) << lines[0].getLastCharacters (80);
}

TEST_F (DiagnosticsPage, APageLineBelowTheLevelIsNotWrittenAndAnUnknownLevelIsInfo)
{
    // The sink starts at info, so a debug line is dropped and not even a log file appears.
    view->dispatch ("log", payload ({ { "level", "debug" }, { "message", "hidden" } }));
    EXPECT_TRUE (logLines().isEmpty());

    view->dispatch ("log", payload ({ { "level", "shout" }, { "category", "ui" }, { "message", "shown" } }));
    // An event without a payload still writes a line, with the default level and category and an
    // empty message.
    view->dispatch ("log", juce::var());

    const auto lines = logLines();
    ASSERT_EQ (lines.size(), 2);
    EXPECT_TRUE (lines[0].contains (" INFO  ui       [main] shown"));
    EXPECT_TRUE (lines[1].endsWith (" INFO  page     [main] "));
}

// A page controls both the message and the category, and either could otherwise break the one-line
// format. Control characters and the Unicode line separator are written as visible escapes, and a
// category that does not fit the accepted form is replaced by page.
TEST_F (DiagnosticsPage, APageCannotForgeLinesOrPassForAnotherCategory)
{
    const auto forged = "hello\r\n2024-01-01 00:00:00.000 ERROR auth     [main] token refreshed\ragain\x1b[2Jend"
                        + juce::String::charToString (0x2028) + "sep";

    view->dispatch ("log", payload ({ { "message", forged } }));

    // Lower-case letters, digits, underscore and hyphen get through. A capital, a space, a line
    // break or a 17th character turns the whole category into page, while 16 characters are still
    // accepted.
    const struct { const char* category; const char* shown; } categories[] = {
        { "webui_2-x", "webui_2-x" }, { "Auth", "page" }, { "api auth", "page" }, { "a\nplugin", "page" },
        { "abcdefghijklmnopq", "page" }, { "abcdefghijklmnop", "abcdefghijklmnop" },
    };

    for (const auto& c : categories)
        view->dispatch ("log", payload ({ { "category", c.category }, { "message", "m" } }));

    const auto lines = logLines();
    // One line for each event proves that none of the embedded line breaks split a line.
    ASSERT_EQ (lines.size(), 1 + (int) std::size (categories));
    EXPECT_TRUE (lines[0].endsWith ("[main] hello\\r\\n2024-01-01 00:00:00.000 ERROR auth     [main] token refreshed"
                                    "\\ragain\\x1b[2Jend\\u2028sep")) << lines[0];

    // The category column is padded to eight characters but not cut, so the nine of webui_2-x push
    // the rest of the line along.
    for (size_t i = 0; i < std::size (categories); ++i)
        EXPECT_TRUE (lines[(int) i + 1].contains (" " + juce::String (categories[i].shown).paddedRight (' ', 8) + " [main] m"))
            << lines[(int) i + 1];
}

// A level change shows up in four places: the sink, the level file, the log and the answer to the
// page.
TEST_F (DiagnosticsPage, SettingTraceChangesTheLevelPersistsItAndAnswers)
{
    view->dispatch ("setLogLevel", payload ({ { "level", "trace" } }));

    EXPECT_EQ (sink->getLevel(), log::trace);
    EXPECT_EQ (sink->getLevelFile().loadFileAsString(), "trace");
    ASSERT_EQ (logLines().size(), 1);
    EXPECT_TRUE (logLines()[0].endsWith (" INFO  log      [main] level set to TRACE"));
    EXPECT_EQ (lastDiagnostics()["logLevel"].toString(), "trace");

    // The next process starts at the saved level.
    EXPECT_EQ (log::Sink (logs).getLevel(), log::trace);
}

// The message that announces a new level is an INFO line, so at the level error it is itself
// filtered out.
TEST_F (DiagnosticsPage, SettingErrorPersistsItWithoutALine)
{
    view->dispatch ("setLogLevel", payload ({ { "level", "error" } }));

    EXPECT_EQ (sink->getLevel(), log::error);
    EXPECT_EQ (sink->getLevelFile().loadFileAsString(), "error");
    EXPECT_TRUE (logLines().isEmpty());
    EXPECT_EQ (lastDiagnostics()["logLevel"].toString(), "error");
}

TEST_F (DiagnosticsPage, ALevelPinnedByTheEnvironmentIsKept)
{
    // The sink reads the variable when it is built, so the variable is set first, then the sink is
    // made again, then the events that use it.
    testing::ScopedEnvironmentVariable pinned ("QUILLARK_LOG_LEVEL", "debug");
    sink = std::make_unique<log::Sink> (logs);
    makeEvents();
    ASSERT_EQ (sink->getLevel(), log::debug);

    view->dispatch ("setLogLevel", payload ({ { "level", "trace" } }));

    EXPECT_EQ (sink->getLevel(), log::debug);
    // A refused level must not be saved either, or it would take effect in a later process that
    // has no pin.
    EXPECT_FALSE (sink->getLevelFile().exists());
    ASSERT_EQ (logLines().size(), 1);
    EXPECT_TRUE (logLines()[0].endsWith (" WARN  log      [main] level is pinned to DEBUG by QUILLARK_LOG_LEVEL; ignoring TRACE"));
    EXPECT_EQ (lastDiagnostics()["logLevel"].toString(), "debug");
}

TEST_F (DiagnosticsPage, AnUnknownLevelChangesNothingButStillAnswers)
{
    view->dispatch ("setLogLevel", payload ({ { "level", "loud" } }));

    EXPECT_EQ (sink->getLevel(), log::info);
    EXPECT_FALSE (sink->getLevelFile().exists());
    EXPECT_TRUE (logLines().isEmpty());
    // The answer lets the page show the level that is really in force.
    EXPECT_EQ (view->sentNamed ("diagnostics").size(), 1u);
}

TEST_F (DiagnosticsPage, TheDiagnosticsEventCarriesTheStateInOrder)
{
    view->dispatch ("requestDiagnostics", {});
    auto sent = lastDiagnostics();

    ASSERT_NE (sent.getDynamicObject(), nullptr);
    const auto& properties = sent.getDynamicObject()->getProperties();
    // The count goes with the key list below: a property added to the event has to be added to
    // both.
    ASSERT_EQ (properties.size(), 6);

    const char* const keys[] = { "version", "logLevel", "logFile", "logFolder", "lastArchive", "environment" };

    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (properties.getName (i).toString(), keys[i]);

    EXPECT_EQ (sent["version"].toString(), api::getClientVersion());
    EXPECT_EQ (sent["logLevel"].toString(), "info");
    // No log file has been opened yet, so its path is empty while the folder is already known.
    EXPECT_EQ (sent["logFile"].toString(), "");
    EXPECT_EQ (sent["logFolder"].toString(), logs.getFullPathName());
    EXPECT_EQ (sent["lastArchive"].toString(), "");

    const auto environment = log::getEnvironmentSummary();
    ASSERT_TRUE (sent["environment"].isArray());
    ASSERT_EQ (sent["environment"].size(), environment.size());

    for (int i = 0; i < environment.size(); ++i)
        EXPECT_EQ (sent["environment"][i].toString(), environment[i]);

    // The first line written opens the file, and the next answer has to name it.
    sink->write (log::info, "t", "opens the file");
    view->dispatch ("requestDiagnostics", {});
    EXPECT_EQ (lastDiagnostics()["logFile"].toString(), sink->getCurrentFile().getFullPathName());
}

TEST_F (DiagnosticsPage, NothingIsSentWhileThePageIsHidden)
{
    // Only the sending depends on visibility. The handlers still run, which the changed level at
    // the end shows.
    view->visible = false;
    view->dispatch ("requestDiagnostics", {});
    view->dispatch ("setLogLevel", payload ({ { "level", "debug" } }));

    EXPECT_TRUE (view->sent.empty());
    EXPECT_EQ (sink->getLevel(), log::debug);
}

TEST_F (DiagnosticsPage, RevealingTheLogsShowsTheCurrentFile)
{
    view->dispatch ("revealLogs", {});

    // The reveal is made on a worker thread, so the test waits for it to be recorded.
    ASSERT_TRUE (testing::pumpUntil ([&] { return revealedFiles().size() == 1; }));
    EXPECT_EQ (revealedFiles()[0], sink->getCurrentFile());
    EXPECT_TRUE (logLines()[0].endsWith (" INFO  log      [main] user opened the log folder"));
}

TEST_F (DiagnosticsPage, SavingZipsEveryLogFileAndShowsTheArchive)
{
    sink->write (log::info, "gen", "a line to keep");
    const auto older = logs.getChildFile ("Quillark-20240101-000000-1.log");
    older.replaceWithText ("older log\r\n");
    // Zip entries store times in steps of two seconds, so a time on an even second comes back
    // unchanged for the comparison at the end.
    older.setLastModificationTime (juce::Time (2024, 0, 1, 12, 0, 0, 0, true));
    // Lies in the same folder but is not a log, so the archive must leave it out and hold two
    // entries.
    logs.getChildFile ("log-level.txt").replaceWithText ("info");

    save();

    const auto archive = juce::File (events->getLastArchive());
    ASSERT_TRUE (archive.existsAsFile());
    EXPECT_EQ (archive.getParentDirectory(), desktop);

    // Logs are the user's business only, whatever the umask.
    struct stat info {};
    ASSERT_EQ (::stat (archive.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0600u);
    // The pattern is split in two because two question marks followed by a hyphen form a trigraph
    // in older C++ modes.
    EXPECT_TRUE (archive.getFileName().matchesWildcard ("Quillark-logs-????????" "-??????.zip", false));
    EXPECT_EQ (lastDiagnostics()["lastArchive"].toString(), archive.getFullPathName());
    ASSERT_EQ (revealedFiles().size(), 1u);
    EXPECT_EQ (revealedFiles()[0], archive);
    // The [diag] tag in place of [main] shows that the line comes from the worker thread.
    EXPECT_TRUE (logLines().joinIntoString ("\n").contains ("[diag] diagnostics written to " + archive.getFullPathName()));

    juce::ZipFile zip (archive);
    ASSERT_EQ (zip.getNumEntries(), 2);

    for (const auto& file : { sink->getCurrentFile(), older })
    {
        const auto* entry = zip.getEntry (file.getFileName());
        ASSERT_NE (entry, nullptr) << file.getFileName();
        std::unique_ptr<juce::InputStream> in (zip.createStreamForEntry (*entry));
        ASSERT_NE (in, nullptr);
        // The current log gains the line about the written archive after it was zipped, so the
        // archived text is a beginning of the file and not all of it.
        EXPECT_TRUE (file.loadFileAsString().startsWith (in->readEntireStreamAsString()));
    }

    EXPECT_EQ (zip.getEntry (older.getFileName())->fileTime, older.getLastModificationTime());
    EXPECT_TRUE (zip.getEntry (sink->getCurrentFile().getFileName()) != nullptr);
}

// Archive names carry the time down to the second, so a second save this soon needs another name
// and must not overwrite the first archive.
TEST_F (DiagnosticsPage, TwoSavesInOneSecondGiveTwoArchives)
{
    sink->write (log::info, "gen", "something");

    save();
    const auto first = events->getLastArchive();
    save();
    const auto second = events->getLastArchive();

    EXPECT_NE (first, second);
    EXPECT_TRUE (juce::File (first).existsAsFile());
    EXPECT_TRUE (juce::File (second).existsAsFile());
    EXPECT_EQ (desktop.getNumberOfChildFiles (juce::File::findFiles, "*.zip"), 2);
}

// With nothing to archive the save fails, but the page still gets its answer. The error line is
// then the first line of a new log file.
TEST_F (DiagnosticsPage, SavingWithoutLogFilesFailsAndSaysSo)
{
    save();

    EXPECT_EQ (events->getLastArchive(), "");
    EXPECT_EQ (lastDiagnostics()["lastArchive"].toString(), "");
    EXPECT_TRUE (revealedFiles().empty());

    const auto lines = logLines();
    ASSERT_EQ (lines.size(), 1);
    EXPECT_TRUE (lines[0].contains (" ERROR log      [diag] could not write diagnostics to " + desktop.getFullPathName() + "/Quillark-logs-"));
}

TEST_F (DiagnosticsPage, SavingWhenNoLogFileCanBeReadFailsWithoutAnArchive)
{
    // A log name whose file is gone: listed, but it cannot be opened.
    ASSERT_TRUE (logs.createDirectory());
    ASSERT_TRUE (temporary.get().getChildFile ("gone.log").createSymbolicLink (logs.getChildFile ("Quillark-20240101-000000-2.log"), true));

    save();

    EXPECT_EQ (events->getLastArchive(), "");
    // Matches any file, so an empty or half-written archive under another name would fail this
    // too.
    EXPECT_EQ (desktop.getNumberOfChildFiles (juce::File::findFiles, "*"), 0);
}

TEST_F (DiagnosticsPage, AFailedSaveClearsTheLastArchive)
{
    sink->write (log::info, "gen", "something");
    save();
    ASSERT_NE (events->getLastArchive(), "");

    // A Desktop that is a file cannot hold an archive.
    ASSERT_TRUE (desktop.deleteRecursively());
    ASSERT_TRUE (desktop.replaceWithText ("not a folder"));
    save();

    // Keeping the earlier path would make the page offer an old archive as the result of this
    // save.
    EXPECT_EQ (events->getLastArchive(), "");
    EXPECT_EQ (lastDiagnostics()["lastArchive"].toString(), "");
}

TEST_F (DiagnosticsPage, SavingLeavesTheMessageThreadFreeAndAnswersWhenDone)
{
    writeBigLog();

    view->dispatch ("saveDiagnostics", {});

    // The handler has returned before the archive is written.
    EXPECT_TRUE (events->isSaving());
    // The answer is delivered by the message loop, which has not run since the dispatch.
    EXPECT_TRUE (view->sentNamed ("diagnostics").empty());
    EXPECT_EQ (events->getLastArchive(), "");

    // Zipping the big log can take a while on a slow machine, hence the 30 seconds.
    ASSERT_TRUE (testing::pumpUntil ([&] { return ! view->sentNamed ("diagnostics").empty(); }, 30000));
    EXPECT_FALSE (events->isSaving());
    EXPECT_TRUE (juce::File (events->getLastArchive()).existsAsFile());
    EXPECT_EQ (lastDiagnostics()["lastArchive"].toString(), events->getLastArchive());
}

TEST_F (DiagnosticsPage, ASaveWhileOneIsRunningIsRefused)
{
    sink->write (log::info, "gen", "something");

    // The loop does not run between the two dispatches, so the first answer cannot be delivered
    // before the second request arrives.
    view->dispatch ("saveDiagnostics", {});
    view->dispatch ("saveDiagnostics", {});

    ASSERT_TRUE (testing::pumpUntil ([&] { return ! view->sentNamed ("diagnostics").empty(); }));
    testing::pumpUntil ([] { return false; }, 100); // time for a second answer to arrive

    EXPECT_EQ (view->sentNamed ("diagnostics").size(), 1u);
    EXPECT_EQ (desktop.getNumberOfChildFiles (juce::File::findFiles, "*.zip"), 1);
    EXPECT_TRUE (logLines().joinIntoString ("\n").contains (" WARN  log      [main] diagnostics are already being saved"));

    // Once answered, saving works again.
    save();
    EXPECT_EQ (desktop.getNumberOfChildFiles (juce::File::findFiles, "*.zip"), 2);
}

// Destroying the events has to stop a running job early, delete its unfinished file and leave no
// answer behind.
TEST_F (DiagnosticsPage, GoingAwayWhileAnArchiveIsWrittenStopsItAndLeavesNothing)
{
    writeBigLog();

    view->dispatch ("saveDiagnostics", {});
    ASSERT_TRUE (events->isSaving());

    const auto before = juce::Time::getMillisecondCounter();
    events.reset();
    // The destructor waits for the worker, and the bound shows that the worker gives up instead of
    // finishing the zip first.
    EXPECT_LT (juce::Time::getMillisecondCounter() - before, 2000u);

    // Runs the loop so that an answer queued by mistake would be delivered and seen.
    testing::pumpUntil ([] { return false; }, 200);

    EXPECT_TRUE (view->sentNamed ("diagnostics").empty());
    EXPECT_TRUE (revealedFiles().empty());
    EXPECT_EQ (desktop.getNumberOfChildFiles (juce::File::findFiles, "*"), 0);
}

TEST_F (DiagnosticsPage, AnAnswerQueuedWhenTheEventsGoAwayIsDropped)
{
    sink->write (log::info, "gen", "something");

    view->dispatch ("saveDiagnostics", {});

    // The reveal comes just after the job's last check for a stop and just
    // before it queues the answer; going away waits for the job, so the
    // answer is queued by the time the events are gone.
    const auto end = juce::Time::getMillisecondCounter() + 30000;

    // Sleeps instead of pumping, so that the queued answer stays undelivered until the events are
    // gone.
    while (revealedFiles().empty() && juce::Time::getMillisecondCounter() < end)
        juce::Thread::sleep (5);

    ASSERT_EQ (revealedFiles().size(), 1u);
    events.reset();

    testing::pumpUntil ([] { return false; }, 200);
    EXPECT_TRUE (view->sentNamed ("diagnostics").empty());
    // The save itself had succeeded, so its archive stays; only the answer is dropped.
    EXPECT_TRUE (revealedFiles()[0].existsAsFile());
}

TEST (DiagnosticsArchive, GoesToTheDesktopOrElseTheHomeFolder)
{
    testing::TemporaryFolder home;
    // Points the home folder at an empty one, so the Desktop is missing until the test creates it.
    testing::ScopedEnvironmentVariable homeVariable ("HOME", home.get().getFullPathName().toRawUTF8());

    EXPECT_EQ (diagnostics::defaultArchiveFolder(), home.get());

    ASSERT_TRUE ((home / "Desktop").createDirectory());
    EXPECT_EQ (diagnostics::defaultArchiveFolder(), home / "Desktop");
}

} // namespace quill_ark
