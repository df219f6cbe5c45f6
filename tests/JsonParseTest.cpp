/*
 * Tests the JSON reader and its limits on nesting and on different keys, along with the outcome it
 * gives for each kind of text. json::read returns an outcome with a value, json::parse returns
 * only the value and logs a text refused for its limits, and json::readMembers gives the members
 * of a top-level object in order. The tests are mostly tables of a text, its limits and the
 * expected outcome. Values are compared through typed(), which turns a value into text that also
 * shows its number types.
 */
#include "foundation/JsonParse.h"
#include "foundation/Utf8Text.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <limits>

using namespace quill_ark;

namespace
{
std::string repeat (const char* part, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += part;
    return text;
}

// nested (2) gives "[[]]", so the text is twice as long as its number of levels.
std::string nested (int levels)
{
    return repeat ("[", levels) + repeat ("]", levels);
}

/** The value with its types spelled out, so int, int64 and double differ. */
juce::String typed (const juce::var& value)
{
    // An array of 1, 2147483648 and 1.5 becomes "[i1,I2147483648,d1.500000]". Strings get quotes
    // so that the text "1" differs from the number 1.
    if (value.isVoid())   return "null";
    if (value.isBool())   return (bool) value ? "true" : "false";
    if (value.isInt())    return "i" + value.toString();
    if (value.isInt64())  return "I" + value.toString();
    // Six decimals hide smaller differences, so the test of exact number values compares the
    // doubles themselves.
    if (value.isDouble()) return "d" + juce::String ((double) value, 6);
    if (value.isString()) return "'" + value.toString() + "'";

    if (auto* array = value.getArray())
    {
        juce::StringArray items;
        // Calls itself for each item, so it goes as deep as the value does.
        for (auto& item : *array)
            items.add (typed (item));
        return "[" + items.joinIntoString (",") + "]";
    }

    if (auto* object = value.getDynamicObject())
    {
        juce::StringArray items;
        for (auto& property : object->getProperties())
            items.add (property.name.toString() + "=" + typed (property.value));
        return "{" + items.joinIntoString (",") + "}";
    }

    // Reached by a kind of value that none of the branches above takes.
    return "?";
}
} // namespace

TEST (JsonParse, NestingIsLimitedWhereverTheBracketsHide)
{
    struct Case
    {
        const char* what;
        std::string text;
        int maxDepth;
        json::Outcome outcome;
    };

    using json::Outcome;

    // Passing the limit ends the parse at once, so 100000 unclosed brackets are tooDeep and not
    // invalid, while a broken text within the limit is invalid. The case with a double quote in
    // single quotes needs both kinds of string to be known: taken as the start of a string, that
    // quote would hide the million brackets after it.
    const std::vector<Case> cases {
        { "one level at a limit of one",             "{\"a\":1}",                      1, Outcome::parsed },
        { "two levels at a limit of one",            "{\"a\":[1]}",                    1, Outcome::tooDeep },
        { "siblings do not add up",                  "[[1],[2],{\"a\":[3]}]",          3, Outcome::parsed },
        { "exactly at the limit",                    nested (256),                   256, Outcome::parsed },
        { "one past the limit",                      nested (257),                   256, Outcome::tooDeep },
        { "mixed arrays and objects",                "{\"a\":{\"b\":[{\"c\":[]}]}}",   5, Outcome::parsed },
        { "brackets inside a string",                "[\"[[[[{{{{\"]",                 1, Outcome::parsed },
        { "brackets inside a single-quoted string",  "['[[[[{{{{']",                   1, Outcome::parsed },
        { "an escaped quote keeps the string",       "[\"\\\"[[[[\"]",                 1, Outcome::parsed },
        { "an escaped backslash ends it",            "[\"\\\\\",[[1]]]",               2, Outcome::tooDeep },
        { "unclosed openers",                        repeat ("[", 100000),           256, Outcome::tooDeep },
        { "a double quote in a single-quoted string", "['\"'," + repeat ("[", 1000000), 256, Outcome::tooDeep },
        { "mixed, one past the limit",               "{\"a\":{\"b\":[{\"c\":[]}]}}",   4, Outcome::tooDeep },
        // JUCE's parser read the quote as a digit and went on into the
        // brackets; this parse stops at it.
        { "a minus sign before a quote",             "[-\"," + repeat ("[", 1000000), 256, Outcome::invalid },
        { "deep inside an object",                   "{\"a\":" + repeat ("{\"a\":", 300), 256, Outcome::tooDeep },
        { "a string never closed",                   "[\"[[[[[[",                      1, Outcome::invalid },
        { "a trailing backslash",                    "[\"\\",                          1, Outcome::invalid },
    };

    for (const auto& c : cases)
    {
        const auto parsed = json::read (utf8::toString (c.text), c.maxDepth);
        EXPECT_EQ (parsed.outcome, c.outcome) << c.what;
        // The value is void in every outcome but parsed, so a refused text gives no partial
        // result.
        EXPECT_EQ (parsed.value.isVoid(), c.outcome != Outcome::parsed) << c.what;
    }
}

TEST (JsonParse, InvalidUtf8BeforeAQuoteHidesNoNesting)
{
    // Each byte sequence is repaired to U+FFFD before parsing, so the quote
    // after it is read where it stands.
    for (const auto* bytes : { "\xe2", "\xf0\x9f", "\xfa", "\xc3" })
    {
        // With the outer bracket this nests 301 levels, past the default limit of 256. If the
        // repair swallowed the closing quote, the brackets would count as string content and the
        // text would not be tooDeep.
        const auto hiding = std::string ("[\"") + bytes + "\"," + repeat ("[", 300);
        EXPECT_EQ (json::read (utf8::toString (hiding)).outcome, json::Outcome::tooDeep) << hiding.substr (0, 8);

        // The same bytes in a shallow text show what the repair leaves: one replacement character
        // as the first item, and the array after it intact.
        const auto shallow = std::string ("[\"") + bytes + "\",[1]]";
        const auto parsed = json::read (utf8::toString (shallow));
        // Stops here on failure, as the next lines index into the value.
        ASSERT_EQ (parsed.outcome, json::Outcome::parsed);
        EXPECT_EQ (parsed.value[0].toString(), juce::String::charToString (0xfffd));
        EXPECT_EQ ((int) parsed.value[1][0], 1);
    }
}

// The leniency is part of what must be kept: text after the closing bracket, one comma before a
// closer, a space after a minus sign, single-quoted values and the unknown escape \q are all
// accepted.
TEST (JsonParse, ReadsWhatJucesParserReads)
{
    // Texts the rest of the code was written against: the values and their
    // types match juce::JSON::parse.
    const char* const texts[] = {
        "{}",
        "[]",
        "  {\"a\" : 1 , \"b\":[true,false,null], \"c\":{\"d\":\"e\"}}  ",
        "[1234, -1234, 2147483647, 2147483648, -2147483648, 12345678901234, -12345678901234]",
        "[1.5, -1.123e3, 1E2, 0.0, - 5]",
        "[\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\\u2192\", 'single \"quoted\"', \"\\q\"]",
        "{\"a\":1,\"a\":2}",
        "[1] trailing text",
        "[1, 2 ,] ",
        "{\"a\":[],}",
        "[\"\xc3\xbc\xe2\x86\x92\"]",
    };

    for (const auto* text : texts)
    {
        const auto ours = json::read (juce::String::fromUTF8 (text));
        EXPECT_EQ (ours.outcome, json::Outcome::parsed) << text;
        // Compared as typed text because juce::var treats equal numbers of different types as
        // equal, which would hide an int read as a double.
        EXPECT_EQ (typed (ours.value), typed (juce::JSON::parse (juce::String::fromUTF8 (text)))) << text;
    }
}

TEST (JsonParse, EscapedPairsAndOddInputs)
{
    struct Case
    {
        const char* what;
        const char* text;
        json::Outcome outcome;
        const char* value; // typed()
    };

    using json::Outcome;

    // The pair joins as 0x10000 + (0xD83C - 0xD800) * 0x400 + (0xDFB5 - 0xDC00) = 0x1F3B5, the
    // four bytes expected. A half without its partner becomes U+FFFD, and the character or escape
    // after it is kept. Only an object or an array may stand at the top, so a bare 42 is invalid,
    // while a text with nothing but whitespace is empty. One comma before a closer is allowed, two
    // are not.
    const Case cases[] = {
        { "a surrogate pair is one character",  "[\"\\ud83c\\udfb5\"]",     Outcome::parsed,  "['\xf0\x9f\x8e\xb5']" },
        { "a lone high surrogate",              "[\"\\ud83cx\"]",           Outcome::parsed,  "['\xef\xbf\xbdx']" },
        { "a high surrogate before another escape", "[\"\\ud83c\\n\"]",     Outcome::parsed,  "['\xef\xbf\xbd\n']" },
        { "a lone low surrogate",               "[\"\\udfb5\"]",            Outcome::parsed,  "['\xef\xbf\xbd']" },
        { "a number too large for int64",       "[99999999999999999999]",   Outcome::parsed,  "[d100000000000000000000.000000]" },
        { "nothing",                            "",                         Outcome::empty,   "null" },
        { "only whitespace",                    " \r\n\t ",                 Outcome::empty,   "null" },
        { "a scalar",                           "42",                       Outcome::invalid, "null" },
        { "a string",                           "\"text\"",                 Outcome::invalid, "null" },
        { "a minus sign alone",                 "[-]",                      Outcome::invalid, "null" },
        { "a minus sign before a quote",        "[-\"]",                    Outcome::invalid, "null" },
        { "letters after digits",               "[1x]",                     Outcome::invalid, "null" },
        { "a NUL escape",                       "[\"a\\u0000\"]",           Outcome::invalid, "null" },
        { "a bad unicode escape",               "[\"\\u12g4\"]",            Outcome::invalid, "null" },
        { "an empty key",                       "{\"\":1}",                 Outcome::invalid, "null" },
        { "a single-quoted key",                "{'a':1}",                  Outcome::invalid, "null" },
        { "a missing comma",                    "[1 2]",                    Outcome::invalid, "null" },
        { "a comma alone",                      "[,]",                      Outcome::invalid, "null" },
        { "two commas",                         "[1,,]",                    Outcome::invalid, "null" },
        { "a comma opening an object",          "{,}",                      Outcome::invalid, "null" },
        { "a word cut short",                   "[tru]",                    Outcome::invalid, "null" },
        { "an unclosed object",                 "{\"a\":1",                 Outcome::invalid, "null" },
    };

    for (const auto& c : cases)
    {
        const auto parsed = json::read (juce::String::fromUTF8 (c.text));
        EXPECT_EQ (parsed.outcome, c.outcome) << c.what;
        // The expected text is given as UTF-8 bytes, so it needs fromUTF8 as well.
        EXPECT_EQ (typed (parsed.value), juce::String::fromUTF8 (c.value)) << c.what;
    }
}

TEST (JsonParse, ARefusalIsLoggedAndLeavesTheValueVoid)
{
    quill_ark::testing::LogCapture captured (log::warn);

    // 300 opening and 300 closing brackets make the 600 bytes named in the message.
    EXPECT_TRUE (json::parse (juce::String (nested (300)), "a test text").isVoid());
    EXPECT_TRUE (captured.contains ("refused a test text of 600 bytes: nested more than 256 levels deep"));

    // A text that is merely malformed also gives a void value but no warning. The log entry is
    // kept for texts refused at a limit.
    EXPECT_TRUE (json::parse ("not json", "a broken text").isVoid());
    EXPECT_EQ ((int) json::parse ("{\"a\":3}", "a good text")["a"], 3);
    EXPECT_FALSE (captured.contains ("a broken text") || captured.contains ("a good text"));
}

TEST (JsonParse, ATextWithMoreDifferentKeysThanTheLimitIsRefused)
{
    // object (2, "j") gives {"j0":0,"j1":1}. The prefix lets two objects share all their keys or
    // none.
    const auto object = [] (int keys, const char* prefix = "k")
    {
        std::string text ("{");
        for (int i = 0; i < keys; ++i)
            text += (i > 0 ? ",\"" : "\"") + std::string (prefix) + std::to_string (i) + "\":" + std::to_string (i);
        return text + "}";
    };

    using json::Outcome;

    struct Case
    {
        const char* what;
        std::string text;
        int maxKeys;
        Outcome outcome;
    };

    // Different names are counted over the whole text, not per object. Two objects with k0 to k2
    // count as 3, but k0, k1, j0 and j1 count as 4 and pass the limit of 3. In the nested case the
    // outer "a" is the fourth name. The repeated key is written 1001 times and counts once.
    const Case cases[] {
        { "at the limit",                       object (3),                                     3, Outcome::parsed },
        { "one past the limit",                 object (4),                                     3, Outcome::tooManyKeys },
        { "one key written again and again",    "{" + repeat ("\"a\":1,", 1000) + "\"a\":2}",   1, Outcome::parsed },
        { "objects with the same keys",         "[" + object (3) + "," + object (3) + "]",      3, Outcome::parsed },
        { "objects with different keys",        "[" + object (2) + "," + object (2, "j") + "]", 3, Outcome::tooManyKeys },
        { "one past the limit, nested",         "[{\"a\":" + object (3) + "}]",                  3, Outcome::tooManyKeys },
    };

    for (const auto& c : cases)
        EXPECT_EQ (json::read (juce::String (c.text), json::maxNesting, c.maxKeys).outcome, c.outcome) << c.what;

    // Keys keep the place they first had; a key written again takes the
    // later value.
    EXPECT_EQ (typed (json::read ("{\"b\":1,\"a\":2,\"b\":3}", json::maxNesting, 2).value), "{b=i3,a=i2}");
}

TEST (JsonParse, TheMembersOfATopLevelObjectKeepTheirOrderWithinTheirOwnBound)
{
    using json::Outcome;

    struct Case
    {
        const char* what;
        const char* text;
        int maxMembers;
        Outcome outcome;
        const char* members;
    };

    // The bound covers only the names of the top-level object: x and y inside "a" do not count
    // against a bound of 1. Here a second "b" changes the value in its first place, so two members
    // remain. The refused texts leave the list empty.
    const Case cases[] {
        { "a name written again keeps its place", R"({"b":1,"a":2,"b":3})", 2, Outcome::parsed, "b=i3,a=i2," },
        { "one past the bound",                   R"({"a":1,"b":2,"c":3})", 2, Outcome::tooManyKeys, "" },
        { "nested objects keep their own bound",  R"({"a":{"x":1,"y":2}})", 1, Outcome::parsed, "a={x=i1,y=i2}," },
        { "an array at the top",                  "[1]",                    5, Outcome::invalid, "" },
        { "nothing",                              "  ",                     5, Outcome::empty, "" },
        { "not JSON",                             R"({"a":)",               5, Outcome::invalid, "" },
    };

    for (const auto& c : cases)
    {
        const auto parsed = json::readMembers (c.text, c.maxMembers);
        juce::String members;

        for (const auto& [name, value] : parsed.members)
            members << name << "=" << typed (value) << ",";

        EXPECT_EQ (parsed.outcome, c.outcome) << c.what;
        EXPECT_EQ (members, c.members) << c.what;
    }

    // Far past the bound of texts from outside, in proportion to its size.
    std::string many ("{");

    // The closing brace is left off so that the text can be ended as it is or given one member
    // more.
    for (int i = 0; i < 100000; ++i)
        many += (i > 0 ? ",\"" : "\"") + std::to_string (i) + "\":" + std::to_string (i);

    const auto parsed = json::readMembers (juce::String (many + "}"), 100000);
    ASSERT_EQ (parsed.outcome, Outcome::parsed);
    ASSERT_EQ (parsed.members.size(), 100000u);
    // The last name written is also the last in the list, so the order holds at this size too.
    EXPECT_EQ (parsed.members.back().first, "99999");
    // The extra "x" is the 100001st name, one past the bound.
    EXPECT_EQ (json::readMembers (juce::String (many + ",\"x\":1}"), 100000).outcome, Outcome::tooManyKeys);

    // A reader told to stop (a library unloading) reads a thousand or so
    // members more, not the rest.
    auto asked = 0;
    // The callback is asked once for every 1024 members. The third question comes at member 3072,
    // before that one is stored, so 3071 members are left. Unlike a refusal, a stop keeps what was
    // read so far.
    const auto stopped = json::readMembers (juce::String (many + "}"), 100000, json::maxNesting, [&] { return ++asked >= 3; });
    EXPECT_EQ (stopped.outcome, Outcome::stopped);
    EXPECT_EQ (stopped.members.size(), 3u * 1024u - 1u);
    // After the answer to stop it is not asked again.
    EXPECT_EQ (asked, 3);
}

TEST (JsonParse, APageEventWithFortyThousandKeysIsRefusedWithAWarning)
{
    // It once took eleven seconds on the message thread; it is refused at
    // the standard limit.
    std::string text ("{\"name\":\"log\",\"payload\":{");
    // Counting from 1000000 gives every key seven digits, so each member takes 18 bytes with its
    // comma and the text comes to about 720000 bytes. All keys differ, and with "name" and
    // "payload" there are 40002, well past 10000.
    for (int i = 0; i < 40000; ++i)
        text += (i > 0 ? ",\"" : "\"") + std::to_string (1000000 + i) + "\":\"level\"";
    text += "}}";
    ASSERT_GT (text.size(), 600000u);

    quill_ark::testing::LogCapture captured (log::warn);
    EXPECT_TRUE (json::parse (juce::String (text), "a page event").isVoid());
    // The text is plain ASCII, so its length in characters is also the number of bytes in the
    // message.
    EXPECT_TRUE (captured.contains ("refused a page event of " + juce::String (text.size())
                                    + " bytes: more than 10000 different keys")) << captured.text();
}

// Digits and exponent have to be weighed together: after 100000 zeros the 1 stands for 10^-100001,
// and the exponent of 100000 brings it back to 0.1. Cutting either part short would give zero or
// infinity.
TEST (JsonParse, NumbersWithExponentsOfAnyLengthReadAsTheirValue)
{
    constexpr auto infinity = std::numeric_limits<double>::infinity();

    struct Case
    {
        std::string text;
        double value;
    };

    // 2^32 + 1 as an exponent wrapped round to 1 in JUCE's reader.
    const Case cases[] {
        { "1e4294967297",                       infinity },
        { "-1e4294967297",                      -infinity },
        { "1e-4294967297",                      0.0 },
        { "1e" + repeat ("9", 100000),          infinity },
        { "0." + repeat ("0", 100000) + "1e100000", 0.1 },
        { "1e999",                              infinity },
        { "2.5E-3",                             0.0025 },
        { "0.5e+1",                             5.0 },
        { "123456789012345678901234567890",     1.2345678901234568e29 },
        { "1.",                                 1.0 },
    };

    for (const auto& c : cases)
    {
        const auto text = "[" + c.text + ",7]";
        // The 7 after the number shows that the reader stopped exactly at its end, however long it
        // was.
        const auto parsed = json::read (juce::String (text));
        ASSERT_EQ (parsed.outcome, json::Outcome::parsed) << c.text.substr (0, 20);
        // A fraction point, an exponent or too many digits makes the value a double even when it
        // is whole, as with "1." and 0.5e+1.
        EXPECT_TRUE (parsed.value[0].isDouble()) << c.text.substr (0, 20);
        // An exact comparison without tolerance, so the value must be rounded to the very double
        // the compiler gives for the literal. The messages are cut to 20 characters because some
        // texts have 100000 digits.
        EXPECT_EQ ((double) parsed.value[0], c.value) << c.text.substr (0, 20);
        EXPECT_EQ ((int) parsed.value[1], 7) << c.text.substr (0, 20);
    }

    // An exponent without digits is not part of the number.
    EXPECT_EQ (json::read ("[1e]").outcome, json::Outcome::invalid);
}
