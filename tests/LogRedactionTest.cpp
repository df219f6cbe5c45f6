#include "foundation/LogRedaction.h"

#include <gtest/gtest.h>

namespace quill_ark
{

namespace
{
struct RedactionCase
{
    const char* text;
    const char* expected;
};

const RedactionCase redactionCases[] = {
    // Bearer tokens, in any case, ending at a space or the end of the text.
    { "Authorization: Bearer abc.def ghi", "Authorization: Bearer *** ghi" },
    { "authorization: bearer abc.def", "authorization: bearer ***" },
    { "xBearer abc", "xBearer ***" },
    { "ends with Bearer ", "ends with Bearer ***" },
    { "Bearer a, Bearer b}", "Bearer ***, Bearer ***}" },
    { "Bearer one\r\nBearer two\nnext", "Bearer ***\r\nBearer ***\nnext" },

    // Pre-signed storage addresses keep their parameter names.
    { "https://s.example/k?X-Amz-Credential=A%2FB&X-Amz-Signature=c0ffee&x=1",
      "https://s.example/k?X-Amz-Credential=***&X-Amz-Signature=***&x=1" },
    { "?x-amz-signature=abc&x-amz-security-token=tok&x-amz-credential=",
      "?x-amz-signature=***&x-amz-security-token=***&x-amz-credential=***" },

    // The payment provider's page paths.
    { "opening https://checkout.stripe.com/c/pay/cs_live_a1#fid", "opening https://checkout.stripe.com/***" },
    { "\"url\":\"https://billing.stripe.com/p/session/xyz\"", "\"url\":\"https://billing.stripe.com/***\"" },

    // String values of secret keys; other values stay.
    { "{\"accessToken\":\"abc\",\"expiresIn\":3600}", "{\"accessToken\":\"***\",\"expiresIn\":3600}" },
    { "{\"AccessToken\" :  \"abc\"}", "{\"AccessToken\" :  \"***\"}" },
    { "{\"password\": 12, \"secret\": null, \"idToken\": true}", "{\"password\": 12, \"secret\": null, \"idToken\": true}" },
    { "{\"refresh_token\":\"a\",\"x\":{\"refresh_token\":\"b\"}}", "{\"refresh_token\":\"***\",\"x\":{\"refresh_token\":\"***\"}}" },
    { "{\"device_code\":\"d\",\"deviceCode\":\"e\",\"client_secret\":\"f\",\"clientSecret\":\"g\"}",
      "{\"device_code\":\"***\",\"deviceCode\":\"***\",\"client_secret\":\"***\",\"clientSecret\":\"***\"}" },
    { "{\"externalId\":\"1\",\"cognitoUserId\":\"2\",\"inviteCode\":\"3\",\"id_token\":\"4\",\"access_token\":\"5\"}",
      "{\"externalId\":\"***\",\"cognitoUserId\":\"***\",\"inviteCode\":\"***\",\"id_token\":\"***\",\"access_token\":\"***\"}" },
    { "{\"token\":\"t\",\"codeVerifier\":\"v\",\"code_verifier\":\"w\",\"tokens\":5,\"tokenType\":\"x\"}",
      "{\"token\":\"***\",\"codeVerifier\":\"***\",\"code_verifier\":\"***\",\"tokens\":5,\"tokenType\":\"x\"}" },
    { "{\"email\":\"a@b.c\",\"couponCode\":\"SAVE\",\"name\":\"password\"}",
      "{\"email\":\"***\",\"couponCode\":\"***\",\"name\":\"password\"}" },

    // A value holding an escaped quote is masked whole; an escaped backslash
    // before the closing quote does not hide it.
    { "{\"password\": \"ab\\\"cd\", \"user\": \"x\"}", "{\"password\": \"***\", \"user\": \"x\"}" },
    { "{\"secret\": \"ab\\\\\", \"n\": 1}", "{\"secret\": \"***\", \"n\": 1}" },

    // A marker inside a secret value does not end the value at an escaped
    // quote; outside one it stops before a backslash, never taking half of an
    // escape.
    { "{\"token\":\"Bearer abc\\\"def\"}", "{\"token\":\"***\"}" },
    { "{\"secret\":\"X-Amz-Signature=a\\\"b\", \"n\": 1}", "{\"secret\":\"***\", \"n\": 1}" },
    { "{\"note\":\"Bearer abc\\\"def\"}", "{\"note\":\"Bearer ***\\\"def\"}" },

    // A value cut off before its closing quote is masked to the end, and the
    // keys after it are still applied.
    { "{\"secret\": \"abc, more", "{\"secret\": \"***" },
    { "{\"accessToken\":\"a\", \"secret\": \"b", "{\"accessToken\":\"***\", \"secret\": \"***" },

    // Characters of several bytes.
    { "Bearer \xc3\xbcn\xc3\xaf" "code tail \xe2\x86\x92", "Bearer *** tail \xe2\x86\x92" },
    { "nothing to hide", "nothing to hide" },
    { "", "" },
};
} // namespace

TEST (LogRedaction, MasksEverySecretOfTheTable)
{
    for (const auto& c : redactionCases)
        EXPECT_EQ (log::redact (juce::String::fromUTF8 (c.text)), juce::String::fromUTF8 (c.expected)) << c.text;
}

TEST (LogRedaction, RedactingTwiceChangesNothingMore)
{
    const char* const extra[] = {
        "{\"token\":\"Bearer x y\"}",
        "Bearer a\\\"b\" and \"secret\":\"q\\\"",
        "{\"secret\":\"X-Amz-Signature=abc\"}",
        "\"password\"::: \"p\" \"password\" \"q\"",
    };

    for (const auto& c : redactionCases)
    {
        const auto once = log::redact (juce::String::fromUTF8 (c.text));
        EXPECT_EQ (log::redact (once), once) << c.text;
    }

    for (const auto* text : extra)
    {
        const auto once = log::redact (text);
        EXPECT_EQ (log::redact (once), once) << text;
        EXPECT_FALSE (once.contains ("q\\")) << once;
    }
}

TEST (LogRedaction, LeavesItsArgumentUnchanged)
{
    const juce::String text ("Bearer abc");
    log::redact (text);
    EXPECT_EQ (text, "Bearer abc");
}

TEST (LogAbbreviation, CutsLongTextsAndCountsWhatWasLeftOut)
{
    const auto long2500 = juce::String::repeatedString ("a", 2000) + juce::String::repeatedString ("b", 500);
    const auto ellipsis = juce::String::charToString (0x2026);

    EXPECT_EQ (log::abbreviate (long2500, 2000), juce::String::repeatedString ("a", 2000) + " " + ellipsis + "(+500 chars)");
    EXPECT_EQ (log::abbreviate (long2500.substring (0, 2000), 2000), long2500.substring (0, 2000));
    EXPECT_EQ (log::abbreviate ("", 0), "");
    EXPECT_EQ (log::abbreviate ("abc", 0), " " + ellipsis + "(+3 chars)");
}

TEST (LogAbbreviation, CountsCharactersNotBytes)
{
    const auto accents = juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xa9"), 10);
    const auto ellipsis = juce::String::charToString (0x2026);

    EXPECT_EQ (log::abbreviate (accents, 10), accents);
    EXPECT_EQ (log::abbreviate (accents, 4), accents.substring (0, 4) + " " + ellipsis + "(+6 chars)");
}

TEST (LogExcerpt, ShortTextsAreRedactedAndAbbreviatedAsBefore)
{
    for (const juce::String text : { "", "Bearer abc", "{\"accessToken\":\"abc\"} and more text here" })
        for (const int maxChars : { 0, 5, 2000 })
            EXPECT_EQ (log::redactedExcerpt (text, maxChars), log::abbreviate (log::redact (text), maxChars)) << text;
}

TEST (LogExcerpt, ALongTextShowsItsMaskedStartAndCountsTheWholeRest)
{
    const auto ellipsis = juce::String::charToString (0x2026);
    const auto text = "Bearer abcdef " + juce::String::repeatedString ("x", 100000);

    // "Bearer abcdef " became "Bearer *** ": three characters fewer.
    EXPECT_EQ (log::redactedExcerpt (text, 20), "Bearer *** xxxxxxxxx " + ellipsis + "(+" + juce::String (text.length() - 3 - 20) + " chars)");
}

TEST (LogExcerpt, ASecretCutOffWhereRedactionStopsIsStillMasked)
{
    const auto ellipsis = juce::String::charToString (0x2026);

    // Each secret starts just before the redacted start ends (40 characters
    // for 10 shown) and runs far past it.
    const juce::String texts[] = {
        juce::String::repeatedString (" ", 30) + "Bearer " + juce::String::repeatedString ("q", 5000),
        juce::String::repeatedString (" ", 20) + "{\"refreshToken\":\"" + juce::String::repeatedString ("q", 5000) + "\"}",
        "{\"refreshToken\":\"" + juce::String::repeatedString ("q", 5000) + "\"}",
    };

    for (const auto& text : texts)
    {
        const auto excerpt = log::redactedExcerpt (text, 10);
        const auto wide = log::redactedExcerpt (text, 100);

        EXPECT_FALSE (excerpt.contains ("q")) << excerpt;
        EXPECT_FALSE (wide.contains ("q")) << wide;
        EXPECT_TRUE (wide.contains ("***")) << wide;
        EXPECT_TRUE (excerpt.contains (ellipsis));
    }
}

} // namespace quill_ark
