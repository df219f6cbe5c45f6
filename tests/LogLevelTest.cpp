/*
 * Checks how the log level is chosen and what it lets through. A level name is read from text; the
 * environment variable is tried first, then the level file, and info is what remains. A sink works
 * this out when it is built and can be given another level later. Copying to stderr is a separate
 * switch with a variable of its own, read as a number.
 */
#include "foundation/LogSink.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

using namespace quill_ark;
using quill_ark::testing::ScopedEnvironmentVariable;
using quill_ark::testing::TemporaryFolder;

TEST (LogLevel, NamesAreReadTrimmedIgnoringCaseWithTheirAliases)
{
    // Only space around the name is trimmed, so "in fo" is no level. Numbers are refused as well,
    // even "2", which is the value of info.
    const struct { const char* text; std::optional<log::Level> expected; } cases[] = {
        { "error", log::error }, { "warn", log::warn }, { " Warning ", log::warn },
        { "info", log::info }, { "DEBUG\n", log::debug }, { "trace", log::trace },
        { "VERBOSE", log::trace }, { "fatal", std::nullopt }, { "", std::nullopt },
        { "in fo", std::nullopt }, { "2", std::nullopt },
    };

    for (const auto& c : cases)
        EXPECT_EQ (log::levelFromString (c.text), c.expected) << "text: '" << c.text << "'";
}

TEST (LogLevel, LinesNameEveryLevelAndShowUnknownValuesAsInfo)
{
    // Severity falls as the number rises, from 0 for error to 4 for trace. Values outside that
    // range are shown as INFO.
    const struct { int level; const char* name; } cases[] = {
        { 0, "ERROR" }, { 1, "WARN" }, { 2, "INFO" }, { 3, "DEBUG" }, { 4, "TRACE" }, { 7, "INFO" }, { -1, "INFO" },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (log::levelName (c.level), c.name);
        EXPECT_EQ (log::levelNameLower (c.level), juce::String (c.name).toLowerCase());
    }
}

TEST (LogLevel, TheStderrCopyIsOnOnlyForANonZeroLeadingNumber)
{
    // The text counts as the integer it begins with: "12abc" is 12 and turns the copy on, " +0x"
    // is 0 and does not. Text without leading digits, such as "yes", counts as 0.
    const struct { const char* text; bool on; } cases[] = {
        { "0", false }, { "yes", false }, { "", false }, { "00", false }, { " +0x", false },
        { "1", true }, { "2", true }, { "12abc", true }, { "  7", true }, { "-1", true }, { "007", true },
    };

    for (const auto& c : cases)
        EXPECT_EQ (log::stderrCopyFromText (c.text), c.on) << "text: '" << c.text << "'";
}

TEST (LogLevel, TheVariableWinsOverTheFileWhichWinsOverInfo)
{
    // A name that cannot be read is passed over like an empty one: "loud" gives way to the file's
    // "error", and "shout" in the file leaves info.
    const struct { const char* variable; const char* file; log::Level expected; } cases[] = {
        { "debug", "error", log::debug },
        { "loud", "error", log::error },
        { "", " trace\r\n", log::trace },
        { "", "", log::info },
        { "", "shout", log::info },
    };

    for (const auto& c : cases)
        EXPECT_EQ (log::startLevel (c.variable, c.file), c.expected) << c.variable << " / " << c.file;
}

TEST (LogLevel, ASinkStartsAtTheLevelItsEnvironmentAndLevelFileGive)
{
    TemporaryFolder folder;
    ASSERT_TRUE ((folder / "log-level.txt").replaceWithText ("error"));

    {
        // Has to be set before the sink is built, which is when the sink reads it.
        ScopedEnvironmentVariable level ("QUILLARK_LOG_LEVEL", "debug");
        EXPECT_EQ (log::Sink (folder.get()).getLevel(), log::debug);
    }
    {
        ScopedEnvironmentVariable level ("QUILLARK_LOG_LEVEL", "loud");
        EXPECT_EQ (log::Sink (folder.get()).getLevel(), log::error);
    }
    {
        // A null value stands for the variable being unset, and the folder given below has no
        // level file, so neither source names a level.
        ScopedEnvironmentVariable level ("QUILLARK_LOG_LEVEL", nullptr);
        EXPECT_EQ (log::Sink (folder / "elsewhere").getLevel(), log::info);
    }
}

TEST (LogLevel, ASinkLetsThroughItsLevelAndEverythingMoreSevere)
{
    TemporaryFolder folder;
    // Set explicitly, so that the level of the environment running the tests cannot decide the
    // result.
    ScopedEnvironmentVariable level ("QUILLARK_LOG_LEVEL", "info");
    log::Sink sink (folder.get());

    EXPECT_TRUE (sink.isEnabled (log::error));
    EXPECT_TRUE (sink.isEnabled (log::warn));
    EXPECT_TRUE (sink.isEnabled (log::info));
    EXPECT_FALSE (sink.isEnabled (log::debug));

    sink.setLevel (log::trace);
    EXPECT_TRUE (sink.isEnabled (log::trace));
}

TEST (LogLevel, ASinkCopiesToStderrAsItsEnvironmentSays)
{
    TemporaryFolder folder;

    const struct { const char* text; bool on; } cases[] = {
        { nullptr, false }, { "0", false }, { "yes", false }, { "", false }, { "1", true }, { "12abc", true },
    };

    for (const auto& c : cases)
    {
        ScopedEnvironmentVariable copy ("QUILLARK_LOG_STDERR", c.text);
        EXPECT_EQ (log::Sink (folder.get()).copiesToStderr(), c.on) << (c.text == nullptr ? "unset" : c.text);
    }
}
