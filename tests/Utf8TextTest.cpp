/*
 * Checks how raw bytes become text: whatever is not well-formed UTF-8 has to come out as U+FFFD,
 * and nothing else may change. One table drives the repair, the well-formedness check and the
 * conversion to a juce::String, so the three have to agree on each row. Two further tests cover
 * what the table cannot: input bounded by a length or missing altogether, and text read from a
 * file.
 */
#include "foundation/Utf8Text.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

using namespace quill_ark;

namespace
{
// U+FFFD, the replacement character, as its three UTF-8 bytes.
const std::string fffd = "\xef\xbf\xbd";

struct Utf8Case
{
    const char* what;
    std::string bytes;
    // Equal to bytes just where the row is well formed; the test derives the expected isWellFormed
    // answer from that.
    std::string repaired;
};

// The number of replacements depends on how far a sequence could still have become valid.
// \xf0\x9f\x8e is a good start cut short and gives one, while \xe0 cannot be followed by \x80, so
// \xe0\x80\xaf gives three.
const std::vector<Utf8Case> utf8Cases {
    { "empty",                              "",                              "" },
    { "ASCII",                              "plain {\"a\":1}",               "plain {\"a\":1}" },
    { "two, three and four bytes",          "\xc3\xbc \xe2\x86\x92 \xf0\x9f\x8e\xb5", "\xc3\xbc \xe2\x86\x92 \xf0\x9f\x8e\xb5" },
    { "highest code point",                 "\xf4\x8f\xbf\xbf",              "\xf4\x8f\xbf\xbf" },
    { "a lone lead byte of four",           "\xfa",                          fffd },
    { "a lead byte cut off at the end",     "ab\xf0\x9f\x8e",                "ab" + fffd },
    { "a lead byte before a quote",         "\xe2\"]",                       fffd + "\"]" },
    { "a stray continuation byte",          "a\x80z",                        "a" + fffd + "z" },
    { "each stray byte counts once",        "\x80\x81",                      fffd + fffd },
    { "an overlong slash",                  "\xc0\xaf",                      fffd + fffd },
    { "an overlong three-byte form",        "\xe0\x80\xaf",                  fffd + fffd + fffd },
    { "a surrogate",                        "\xed\xa0\x80",                  fffd + fffd + fffd },
    { "above U+10FFFF",                     "\xf4\x90\x80\x80",              fffd + fffd + fffd + fffd },
    { "bytes that never start anything",    "\xfe\xff",                      fffd + fffd },
    { "a good character after a bad one",   "\xe2\x86\xc3\xbc",              fffd + "\xc3\xbc" },
};
} // namespace

TEST (Utf8Text, IllFormedSequencesBecomeReplacementCharacters)
{
    for (const auto& c : utf8Cases)
    {
        EXPECT_EQ (utf8::repaired (c.bytes), c.repaired) << c.what;
        EXPECT_EQ (utf8::isWellFormed (c.bytes), c.bytes == c.repaired) << c.what;

        const auto text = utf8::toString (c.bytes.data(), c.bytes.size());
        EXPECT_EQ (text.toStdString(), c.repaired) << c.what;
        EXPECT_EQ (text, juce::String (juce::CharPointer_UTF8 (c.repaired.c_str()))) << c.what;
    }
}

TEST (Utf8Text, OnlyTheGivenBytesAreRead)
{
    // No terminator after the bytes: the text must stop at their end.
    const char bytes[] = { 'a', 'b', '\xe2', '\x86', '\x92', 'z' };

    EXPECT_EQ (utf8::toString (bytes, 2), "ab");
    // Four bytes end inside the three-byte arrow: \xe2\x86 becomes one replacement, and the \x92
    // that would complete it lies past the length and must not be used.
    EXPECT_EQ (utf8::toString (bytes, 4).toStdString(), "ab" + fffd);
    EXPECT_EQ (utf8::toString (bytes, 5).toStdString(), "ab\xe2\x86\x92");
    // A null pointer gives empty text even when the length claims three bytes.
    EXPECT_EQ (utf8::toString (nullptr, 3), juce::String());
    EXPECT_EQ (utf8::fromCString (nullptr), juce::String());
    EXPECT_EQ (utf8::fromCString ("x\xfa").toStdString(), "x" + fffd);
}

TEST (Utf8Text, AFileIsReadAsUtf8WithoutItsByteOrderMark)
{
    quill_ark::testing::TemporaryFolder folder;

    struct Case
    {
        const char* what;
        std::string bytes;
        std::string text;
    };

    const Case cases[] = {
        { "plain",                       "{\"a\":1}",          "{\"a\":1}" },
        { "a byte order mark",           "\xef\xbb\xbf[1]",     "[1]" },
        { "one byte that is not UTF-8",  "\xfa",               fffd },
        // juce::File::loadFileAsString would read these as UTF-16.
        { "UTF-16 marks are not obeyed", "\xff\xfe[\x00",       fffd + fffd + "[" },
    };

    for (const auto& c : cases)
    {
        const auto file = folder / "text.json";
        ASSERT_TRUE (file.replaceWithData (c.bytes.data(), c.bytes.size()));
        EXPECT_EQ (utf8::loadFile (file, 100).toStdString(), c.text) << c.what;
    }

    // A file that does not exist reads as empty text, not as an error.
    EXPECT_EQ (utf8::loadFile (folder / "missing.json", 100), juce::String());
}
