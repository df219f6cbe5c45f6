#include "foundation/JsonReading.h"

#include <gtest/gtest.h>

using namespace quill_ark;

namespace
{
juce::var parse (const char* json) { return juce::JSON::parse (juce::String (json)); }
} // namespace

TEST (JsonReading, StringPropertiesComeFromTheFirstUsableKey)
{
    struct Case { const char* json; const char* expected; };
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
    fromJson.json = parse (R"({"signedUrl":"https://a.example/x"})");
    EXPECT_EQ (api::getUrl (fromJson, { "url", "presignedUrl", "signedUrl" }), "https://a.example/x");

    api::Response bare;
    bare.text = "  \"https://b.example/y?z=1\"\n";
    bare.json = juce::JSON::parse (bare.text);
    EXPECT_EQ (api::getUrl (bare, { "url" }), "https://b.example/y?z=1");

    api::Response notAnAddress;
    notAnAddress.text = "\"ftp://c.example\"";
    EXPECT_EQ (api::getUrl (notAnAddress, { "url" }), "");
}

TEST (JsonReading, KeysAreDescribedInTheirOrderWithoutValues)
{
    EXPECT_EQ (api::describeKeys (parse (R"({"b":"secret","a":1})")), "b, a");
    EXPECT_EQ (api::describeKeys (parse ("{}")), "");
    EXPECT_EQ (api::describeKeys (parse ("[1]")), "<not an object>");
    EXPECT_EQ (api::describeKeys (juce::var()), "<not an object>");
}
