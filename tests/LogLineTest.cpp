/*
 * Checks the text of a log line: local time, level, tag, thread name and message, in fixed columns
 * where they fit. The message is made to stay on one line, with secrets masked and its length
 * bounded, so that one call always gives one line. The thread name comes from the calling thread,
 * so those tests ask for it on threads of their own and wait for them to end before comparing.
 */
#include "foundation/LogLine.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <pthread.h>
#include <thread>

using namespace quill_ark;

namespace
{

juce::int64 localMillis (int year, int month, int day, int hours, int minutes, int seconds, int millis)
{
    // juce::Time counts months from 0. The last argument makes the fields local time, as the
    // printed line is, so the expected texts hold in any time zone.
    return juce::Time (year, month - 1, day, hours, minutes, seconds, millis, true).toMilliseconds();
}

/** Runs a body on a juce::Thread of the given name and waits for it to end by
    itself. */
juce::String nameSeenOnThread (const juce::String& threadName)
{
    struct Named final : juce::Thread
    {
        using juce::Thread::Thread;
        void run() override { seen = log::currentThreadName(); }
        juce::String seen;
    };

    Named thread (threadName);
    thread.startThread();
    // The thread must have ended before its result is read, as nothing else orders the write on
    // that thread before the read on this one.
    EXPECT_TRUE (thread.waitForThreadToExit (10000));
    return thread.seen;
}

} // namespace

TEST (LogLine, ReadsDateTimeMillisLevelTagThreadAndMessage)
{
    const auto line = log::formatLine (localMillis (2024, 1, 31, 23, 59, 59, 5), log::info, "plugin", "main",
                                       "processor created (VST3)");

    EXPECT_EQ (line, "2024-01-31 23:59:59.005 INFO  plugin   [main] processor created (VST3)");
}

TEST (LogLine, PadsTagsToEightCharactersAndKeepsLongerOnesWhole)
{
    const auto ms = localMillis (2024, 6, 1, 8, 0, 0, 120);

    // Five spaces pad "api" to eight characters and a sixth separates it from the thread. The ten
    // letters below are not cut and get the separator alone.
    EXPECT_TRUE (log::formatLine (ms, log::info, "api", "t", "x").contains (" api      [t] x"));
    EXPECT_TRUE (log::formatLine (ms, log::info, "abcdefghij", "t", "x").contains (" abcdefghij [t] x"));
}

TEST (LogLine, PadsLevelNamesToFiveCharacters)
{
    const auto ms = localMillis (2024, 6, 1, 8, 0, 0, 120);

    EXPECT_TRUE (log::formatLine (ms, log::warn, "gen", "t", "x").contains (".120 WARN  gen "));
    // An unknown level is shown as INFO and padded like it, with one space more than the
    // five-letter ERROR needs.
    EXPECT_TRUE (log::formatLine (ms, 7, "gen", "t", "x").contains (".120 INFO  gen "));
    EXPECT_TRUE (log::formatLine (ms, log::error, "gen", "t", "x").contains (".120 ERROR gen "));
}

TEST (LogLine, WritesLineBreaksOfTheMessageAsEscapes)
{
    const auto line = log::formatLine (localMillis (2024, 6, 1, 8, 0, 0, 0), log::info, "api", "t", "a\nb");
    EXPECT_TRUE (line.endsWith ("[t] a\\nb"));
}

TEST (LogLine, NamesTheMessageThreadMain)
{
    // The name "main" belongs to JUCE's message thread, so the test only means something when it
    // runs there.
    ASSERT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());
    EXPECT_EQ (log::currentThreadName(), "main");
}

TEST (LogLine, NamesWorkerThreadsAfterTheirNames)
{
    // A leading "Quillark " is dropped, in exactly that case, and otherwise what stands before the
    // last colon: "a: b: c" leaves "c".
    EXPECT_EQ (nameSeenOnThread ("Quillark stems"), "stems");
    EXPECT_EQ (nameSeenOnThread ("Quillark generation"), "generation");
    EXPECT_EQ (nameSeenOnThread ("Pool: worker 2"), "worker 2");
    EXPECT_EQ (nameSeenOnThread ("a: b: c"), "c");
    EXPECT_EQ (nameSeenOnThread ("quillark lower"), "quillark lower");
}

TEST (LogLine, NamesAPlainNativeThreadByItsIdInHex)
{
    juce::String seen, expected;

    std::thread thread ([&]
    {
        seen = log::currentThreadName();
        // Taken inside the thread, because pthread_self() gives the id of whichever thread calls
        // it.
        expected = juce::String::toHexString (static_cast<juce::int64> (pthread_self()));
    });
    thread.join();

    EXPECT_EQ (seen, expected);
    EXPECT_TRUE (seen.containsOnly ("0123456789abcdef"));
}

TEST (LogLine, AMessageCannotBeginALineOfItsOwnAndIsMaskedAndBounded)
{
    const auto ms = localMillis (2024, 6, 1, 8, 0, 0, 120);
    // A complete line in the log's own format, which would pass for a real entry if the break
    // before it were written as it is.
    const juce::String forged ("2024-06-01 08:00:00.121 ERROR auth     [main] signed out");

    struct Case { juce::String message; juce::String shown; };
    const Case cases[] = {
        { "bad request\n" + forged, "bad request\\n" + forged },
        { "bad request\r\n" + forged, "bad request\\r\\n" + forged },
        { juce::String ("a") + juce::String::charToString (0x2028) + "b" + juce::String::charToString (0x85) + "c",
          "a\\u2028b\\u0085c" },
        { juce::String ("bell") + juce::String::charToString (7) + "esc" + juce::String::charToString (0x1b) + "[2J",
          "bell\\x07esc\\x1b[2J" },
        { "tabs\tstay", "tabs\tstay" },
        { "Authorization: Bearer abc.def", "Authorization: Bearer ***" },
    };

    for (const auto& c : cases)
    {
        const auto line = log::formatLine (ms, log::error, "gen", "t", c.message);
        EXPECT_EQ (line, "2024-06-01 08:00:00.120 ERROR gen      [t] " + c.shown) << c.message;
        EXPECT_FALSE (line.containsAnyOf ("\r\n")) << c.message;
    }

    const auto huge = log::formatLine (ms, log::error, "gen", "t", juce::String::repeatedString ("x", 1000000));
    // The bound is on the message; the 100 leaves room for the 43 characters before it and for the
    // note at its end.
    EXPECT_LT (huge.length(), log::maxMessageChars + 100);
    // The note gives the number of characters cut off, not the full length.
    EXPECT_TRUE (huge.endsWith ("(+" + juce::String (1000000 - log::maxMessageChars) + " chars)"));
}
