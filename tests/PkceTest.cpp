/*
 * Checks the helpers behind two sign-in flows: the proof-key verifier with its challenge, and the
 * timing of device-code polling. The polling tests pass parsed JSON answers or plain millisecond
 * numbers to free functions, which take the current time as an argument where they need one, so no
 * test has to wait. The last test feeds extreme and wrongly typed intervals through the program's
 * own JSON parser.
 */
#include "account/DevicePolling.h"
#include "account/Pkce.h"
#include "foundation/JsonParse.h"

#include <gtest/gtest.h>

using namespace quill_ark;

TEST (Pkce, TheChallengeIsTheBase64UrlOfTheVerifiersDigest)
{
    // The example pair published with the proof-key standard.
    EXPECT_EQ (pkce::challengeFor ("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST (Pkce, VerifiersAreLongUnreservedAndNeverRepeat)
{
    const juce::String alphabet ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~");
    juce::StringArray seen;

    for (int i = 0; i < 50; ++i)
    {
        const auto verifier = pkce::makeCodeVerifier();
        ASSERT_EQ (verifier.length(), 64);
        EXPECT_TRUE (verifier.containsOnly (alphabet));
        EXPECT_FALSE (seen.contains (verifier));
        seen.add (verifier);

        const auto challenge = pkce::challengeFor (verifier);
        // A SHA-256 digest has 32 bytes, or 256 bits; at 6 bits a character that takes 43
        // characters, and the padding "=" that would make it 44 is left off.
        EXPECT_EQ (challenge.length(), 43);
        EXPECT_FALSE (challenge.containsAnyOf ("+/="));
    }
}

TEST (DevicePolling, TheIntervalComesFromTheAnswer)
{
    // An interval of 0 is raised to 1 second, a missing one becomes 5, and a number written as a
    // string is still read.
    const std::vector<std::pair<const char*, int>> cases {
        { R"({"interval":0})", 1 }, { R"({"interval":1})", 1 }, { R"({})", 5 }, { R"({"interval":10})", 10 }, { R"({"interval":"7"})", 7 },
    };

    for (const auto& [answer, seconds] : cases)
        EXPECT_EQ (account::readPollIntervalSeconds (juce::JSON::parse (juce::String (answer))), seconds) << answer;
}

TEST (DevicePolling, TheCodesLifeComesFromTheAnswerOrTheDefault)
{
    const juce::int64 now = 1'700'000'000'000;

    EXPECT_EQ (account::readCodeExpiry (juce::JSON::parse (R"({"expiresAt":"2030-01-01T00:00:00Z"})"), now, 600000),
               juce::Time::fromISO8601 ("2030-01-01T00:00:00Z").toMilliseconds());
    // A date that cannot be read counts as a missing one: both give now plus the 600000 ms
    // default.
    EXPECT_EQ (account::readCodeExpiry (juce::JSON::parse (R"({"expiresAt":"soon"})"), now, 600000), now + 600000);
    EXPECT_EQ (account::readCodeExpiry (juce::JSON::parse (R"({})"), now, 600000), now + 600000);
}

TEST (DevicePolling, DelaysAreFastFirstThenTheIntervalPlusSlowDowns)
{
    struct Case
    {
        juce::int64 now, slowDown, delay;
    };

    // Fast window until 45 s, fast delay 1 s, interval 10 s.
    const std::vector<Case> cases {
        { 0, 0, 1000 }, { 44'999, 0, 1000 }, { 45'000, 0, 10'000 }, { 10'000, 10'000, 11'000 }, { 50'000, 10'000, 20'000 },
    };

    // The fast window excludes its end: 44'999 still gets 1000 ms, 45'000 gets the interval. The
    // slow-down is added in both phases, so 1000 + 10'000 gives 11'000 and 10'000 + 10'000 gives
    // 20'000.
    for (const auto& c : cases)
        EXPECT_EQ (account::nextPollDelay (c.now, 45'000, 1000, 10'000, c.slowDown), c.delay) << c.now << " " << c.slowDown;
}

TEST (HostileDeviceCode, AnIntervalOutOfAnyRangeIsHeldToTheLongestWait)
{
    const auto fixture = juce::File (QUILLARK_TEST_DATA_DIR).getChildFile ("hostile/device-code-answer-interval-1e300.json");
    const auto answer = json::parse (fixture.loadFileAsString(), "an answer");
    ASSERT_TRUE (answer.isObject()) << fixture.getFullPathName();
    EXPECT_EQ (account::readPollIntervalSeconds (answer), account::longestPollIntervalSeconds);

    // Values beyond int or int64 range must be clamped before any conversion to an integer.
    // 86399.9 comes out one below the longest wait because the fraction is cut off, not rounded
    // up. An interval that is present but null, a list or an object gives 1, unlike a missing one,
    // which gives 5.
    const std::vector<std::pair<const char*, int>> cases {
        { R"({"interval":-1e300})", 1 },
        { R"({"interval":1e19})", account::longestPollIntervalSeconds },
        { R"({"interval":9223372036854775807})", account::longestPollIntervalSeconds },
        { R"({"interval":-9223372036854775807})", 1 },
        { R"({"interval":86399.9})", account::longestPollIntervalSeconds - 1 },
        { R"({"interval":null})", 1 },
        { R"({"interval":[30]})", 1 },
        { R"({"interval":{"seconds":30}})", 1 },
    };

    for (const auto& [text, seconds] : cases)
        EXPECT_EQ (account::readPollIntervalSeconds (json::parse (text, "an answer")), seconds) << text;
}
