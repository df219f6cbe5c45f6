/*
 * Tests the helpers that take strings, addresses, key names and whole numbers out of JSON values
 * whose types cannot be relied on. The inputs are built by JUCE's own parser or as plain juce::var
 * values, so the results do not depend on json::read. Where a value is missing or of the wrong
 * kind, the helpers answer with an empty string, a marker, a fallback or false.
 */
#include "foundation/JsonReading.h"

#include <gtest/gtest.h>

#include <limits>

using namespace quill_ark;

namespace
{
juce::var parse (const char* json) { return juce::JSON::parse (juce::String (json)); }
} // namespace

TEST (JsonReading, StringPropertiesComeFromTheFirstUsableKey)
{
    struct Case { const char* json; const char* expected; };
    // A key is passed over when it is missing, empty, null, an object or an array, and the next
    // one is tried. A number counts as usable and becomes its text. Names are case-sensitive, so
    // "A" is not "a".
    const Case cases[] = {
        { R"({"a":"","b":"second"})", "second" },
        { R"({"a":null,"b":5})", "5" },
        { R"({"c":"other"})", "" },
        { R"({"a":{"x":1},"b":"text"})", "text" },   // an object is no text
        { R"({"a":[1,2],"b":"text"})", "text" },     // nor is an array
        { R"({"a":{"x":1}})", "" },
        { R"({"A":"case"})", "" },
        { R"(["a","b"])", "" },
    };

    for (auto& c : cases)
        EXPECT_EQ (api::getStringProperty (parse (c.json), { "a", "b" }), juce::String (c.expected)) << c.json;

    EXPECT_EQ (api::getStringProperty (juce::var(), { "a" }), "");
}

TEST (JsonReading, AUrlComesFromTheJsonOrFromABareQuotedBody)
{
    api::Response fromJson;
    // The address is under the last of the three names, so the search has to go past the two
    // missing ones.
    fromJson.json = parse (R"({"signedUrl":"https://a.example/x"})");
    EXPECT_EQ (api::getUrl (fromJson, { "url", "presignedUrl", "signedUrl" }), "https://a.example/x");

    api::Response bare;
    // The whitespace and quotes around a bare body are taken off before it counts as an address.
    bare.text = "  \"https://b.example/y?z=1\"\n";
    bare.json = juce::JSON::parse (bare.text);
    EXPECT_EQ (api::getUrl (bare, { "url" }), "https://b.example/y?z=1");

    api::Response notAnAddress;
    // Quoted in the same way, but the ftp scheme is not accepted, so the result is empty.
    notAnAddress.text = "\"ftp://c.example\"";
    EXPECT_EQ (api::getUrl (notAnAddress, { "url" }), "");
}

TEST (JsonReading, KeysAreDescribedInTheirOrderWithoutValues)
{
    // Only names may appear, so the text "secret" must not. An empty object gives an empty string,
    // which keeps it apart from a value that is no object.
    EXPECT_EQ (api::describeKeys (parse (R"({"b":"secret","a":1})")), "b, a");
    EXPECT_EQ (api::describeKeys (parse ("{}")), "");
    EXPECT_EQ (api::describeKeys (parse ("[1]")), "<not an object>");
    EXPECT_EQ (api::describeKeys (juce::var()), "<not an object>");
}

TEST (JsonReading, NumbersBecomeWholeNumbersHeldToTheirRangeWhateverTheirSize)
{
    // The fallback is 5 and the range runs from -10 to 1000. Fractions are cut towards zero before
    // or within the clamp, so 12.9 gives 12 and -12.9 ends at the lower bound of -10. Infinity
    // goes to a bound, but NaN has no place in the range and gives the fallback, as do void,
    // arrays and objects. Text is read as a number first.
    const struct { juce::var value; juce::int64 expected; } cases[] = {
        { 42, 42 },
        { (juce::int64) 1 << 40, 1000 },
        { -7, -7 },
        { 12.9, 12 },
        { -12.9, -10 },
        { 1e300, 1000 },
        { -1e300, -10 },
        { std::numeric_limits<double>::infinity(), 1000 },
        { std::numeric_limits<double>::quiet_NaN(), 5 },
        { "77", 77 },
        { "1e300", 1000 },
        { true, 1 },
        { juce::var(), 5 },
        { juce::Array<juce::var> { 3 }, 5 },
        { juce::var (new juce::DynamicObject()), 5 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (api::clampedInteger (c.value, 5, -10, 1000), c.expected) << juce::JSON::toString (c.value);

    // The whole range of 64-bit integers, at its ends too.
    constexpr auto most = std::numeric_limits<juce::int64>::max(), least = std::numeric_limits<juce::int64>::min();
    // As a double the largest int64 rounds up to 2^63, which no longer fits the type, so the range
    // has to be settled before the value is converted.
    EXPECT_EQ (api::clampedInteger (1e300, 0, least, most), most);
    EXPECT_EQ (api::clampedInteger (-1e300, 0, least, most), least);
    // This is the largest double below 2^63, exactly 2^63 - 1024. It fits, so it must come through
    // unchanged and not be moved to the upper bound.
    EXPECT_EQ (api::clampedInteger (9.2233720368547748e18, 0, least, most), (juce::int64) 9223372036854774784);
}

TEST (JsonReading, OnlyAnObjectWithPropertiesCountsAsAJsonObject)
{
    EXPECT_TRUE (api::isJsonObject (parse ("{}")));
    EXPECT_FALSE (api::isJsonObject (parse ("[]")));
    EXPECT_FALSE (api::isJsonObject (parse (R"([{"a":1}])")));
    // Text that looks like an object is still a string and does not count.
    EXPECT_FALSE (api::isJsonObject (juce::var ("{}")));
    EXPECT_FALSE (api::isJsonObject (juce::var()));
}
