/*
 * Checks what is logged when the program starts: the banner with the environment, level and file,
 * and the one-time description of the host. The banner tests give writeBanner a sink of their own
 * in a temporary folder and compare the text around the rule lines. The tests of start() and
 * describeHost() use the log shared by the whole process, so they count occurrences and allow for
 * what earlier tests wrote there.
 */
#include "foundation/Environment.h"
#include "foundation/LogStart.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <thread>

namespace quill_ark
{

namespace
{
// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa". A rule with its line ending still counts once, since the ending fixes where it
// can match.
int countOf (const juce::String& text, const juce::String& part)
{
    int n = 0;

    for (int i = text.indexOf (part); i >= 0; i = text.indexOf (i + 1, part))
        ++n;

    return n;
}

// Must equal the line that frames the banner, in character and length, or the searches below find
// nothing.
const auto rule = juce::String::repeatedString ("=", 62);
} // namespace

TEST (LogStart, TheBannerFollowsEarlierLinesAndNamesLevelAndFile)
{
    // Set before the sink is made, so that the banner has a known level to name.
    testing::ScopedEnvironmentVariable level ("QUILLARK_LOG_LEVEL", "debug");
    testing::TemporaryFolder folder;
    log::Sink sink (folder.get());

    sink.write (log::info, "auth", "written before the banner");
    const juce::StringArray environment { "line one", "line two", "line three", "line four", "line five", "line six" };
    ASSERT_TRUE (log::writeBanner (sink, environment));
    sink.write (log::info, "plugin", "after");

    const auto file = sink.getCurrentFile();
    const auto text = file.loadFileAsString();
    const auto bannerStart = text.indexOf (rule);

    EXPECT_GT (bannerStart, text.indexOf ("written before the banner"));
    // The cut at the last line ending removes the time stamp and category that precede "[main]
    // after" on the following line.
    EXPECT_EQ (text.substring (bannerStart, text.indexOf ("[main] after")).upToLastOccurrenceOf ("\r\n", true, false),
               rule + "\r\n"
               "line one\r\nline two\r\nline three\r\nline four\r\nline five\r\nline six\r\n"
               "log level debug -> " + file.getFullPathName() + "\r\n"
               + rule + "\r\n");
}

TEST (LogStart, TheBannerOpensAHeldLogAndComesBeforeTheLinesHeld)
{
    testing::TemporaryFolder folder;
    const auto logs = folder / "logs";
    log::Sink sink (logs);
    sink.holdUntilOpened();
    sink.write (log::info, "host", "held until the plug-in was used");

    EXPECT_FALSE (logs.exists());
    ASSERT_TRUE (log::writeBanner (sink, { "line one" }));

    const auto text = sink.getCurrentFile().loadFileAsString();
    // The banner is the very start of the file, ahead of lines written earlier but held; in the
    // test above, a line already in the file stays before it.
    EXPECT_EQ (text.indexOf (rule), 0);
    EXPECT_GT (text.indexOf ("held until the plug-in was used"), text.lastIndexOf (rule));
}

TEST (LogStart, NoBannerIsWrittenWithoutALogFile)
{
    testing::TemporaryFolder folder;
    ASSERT_TRUE ((folder / "file").replaceWithText ("x"));
    // The path runs through a plain file, so neither the folder nor a log can be created.
    log::Sink sink (folder / "file/logs");

    EXPECT_FALSE (log::writeBanner (sink, log::getEnvironmentSummary()));
}

TEST (LogStart, TheProcessGetsOneBannerHoweverManyThreadsStartIt)
{
    std::thread a ([] { log::start(); });
    std::thread b ([] { log::start(); });
    a.join();
    b.join();
    // A later call, after both threads have finished, must add nothing either.
    log::start();

    const auto text = log::getCurrentFile().loadFileAsString();
    EXPECT_EQ (countOf (text, "\r\nlog level "), 1);
    // One banner has two rules, above and below.
    EXPECT_EQ (countOf (text, rule + "\r\n"), 2);
    EXPECT_TRUE (text.contains (log::getEnvironmentSummary()[5]));
}

TEST (LogStart, TheHostIsDescribedOncePerProcess)
{
    const auto before = log::getLevel();
    // Lets info lines through whatever level the run uses; the old level is put back before the
    // checks, so a failure cannot leave it changed.
    log::getSink().setLevel (log::info);

    log::describeHost ("VST3 in first-description (/opt/host)");
    log::describeHost ("VST3 in second-description (/opt/host)");
    log::getSink().setLevel (before);

    // A processor made earlier in this test run may have used the one
    // chance; the host's tempo lines share the category and are not counted.
    const auto text = log::getCurrentFile().loadFileAsString();
    int descriptions = 0;
    // The category is padded, so "host" is followed by five spaces before the bracket.
    for (const auto& line : juce::StringArray::fromLines (text))
        if (line.contains (" host     [") && ! line.contains ("] tempo "))
            ++descriptions;
    EXPECT_LE (descriptions, 1);
    EXPECT_LE (countOf (text, "first-description"), 1);
    EXPECT_FALSE (text.contains ("second-description"));
}

TEST (LogStart, TheHostTextNamesWrapperHostAndPath)
{
    // Host and path appear for plug-in formats, even when the host is "Unknown"; "Standalone" and
    // "Undefined" yield the wrapper's name alone.
    const struct { const char* wrapper; const char* host; const char* path; const char* expected; } cases[] = {
        { "VST3", "Bitwig Studio", "/opt/bitwig/bitwig-studio", "VST3 in Bitwig Studio (/opt/bitwig/bitwig-studio)" },
        { "LV2", "Unknown", "/usr/bin/jalv", "LV2 in Unknown (/usr/bin/jalv)" },
        { "Standalone", "Unknown", "/usr/bin/Quillark", "Standalone" },
        { "Undefined", "Unknown", "/x", "Undefined" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (log::hostDescription (c.wrapper, c.host, c.path), c.expected);
}

} // namespace quill_ark
