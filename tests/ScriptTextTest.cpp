/*
 * Pins the exact text that is produced when native data is put into page script. toStringLiteral
 * turns UTF-8 into a quoted ASCII literal, and emitCall and bridgeSource build on such literals,
 * so the tests cover the escaping first and then check that names and payloads reach the finished
 * script in no other form.
 */
#include <plugin/webview/ScriptText.h>

#include <gtest/gtest.h>

using namespace quill_ark;

TEST (ScriptText, StringLiteralsEscapeEverythingThatCouldEndOrBendTheScript)
{
    const std::vector<std::pair<std::string, std::string>> cases {
        { "plain text 123", R"("plain text 123")" },
        { "", R"("")" },
        { "say \"hi\"", R"("say \u0022hi\u0022")" },
        { "it's `x`", R"("it\u0027s \u0060x\u0060")" },
        { "back\\slash", R"("back\u005cslash")" },
        { "line\nbreak\r\ttab", R"("line\u000abreak\u000d\u0009tab")" },
        { std::string ("nul\0byte", 8), R"("nul\u0000byte")" },
        { "\x7f", R"("\u007f")" },
        { "\xe2\x80\xa8 and \xe2\x80\xa9", R"("\u2028 and \u2029")" },
        { "</script><script>alert(1)</script>", R"("\u003c/script\u003e\u003cscript\u003ealert(1)\u003c/script\u003e")" },
        { "a & b", R"("a \u0026 b")" },
        { "caf\xc3\xa9", R"("caf\u00e9")" },
        { "\xed\x95\x9c", R"("\ud55c")" },
        { "\xf0\x9f\x8e\xb5", R"("\ud83c\udfb5")" },
        { "\xf4\x8f\xbf\xbf", R"("\udbff\udfff")" },
    };

    for (const auto& [input, expected] : cases)
        EXPECT_EQ (script::toStringLiteral (input), expected) << "input: " << input;
}

TEST (ScriptText, InvalidUtf8BecomesReplacementCharacters)
{
    // Every byte that belongs to no valid character gets its own replacement: two for the overlong
    // slash, three for the encoded surrogate, four for the value above the Unicode range.
    const std::vector<std::pair<std::string, std::string>> cases {
        { "\xff", R"("\ufffd")" },
        { "\xc3", R"("\ufffd")" },                       // cut short
        { "\xc0\xaf", R"("\ufffd\ufffd")" },             // overlong "/"
        { "\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")" },   // encoded surrogate
        { "\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")" }, // above U+10FFFF
        { "a\x80z", R"("a\ufffdz")" },                   // stray continuation
    };

    for (const auto& [input, expected] : cases)
        EXPECT_EQ (script::toStringLiteral (input), expected);
}

TEST (ScriptText, LiteralsArePureAsciiWithNoRawQuoteInside)
{
    std::string everyByte;

    for (int i = 0; i < 256; ++i)
        everyByte.push_back (static_cast<char> (i));

    const auto literal = script::toStringLiteral (everyByte + "\xe2\x80\xa8\xf0\x9f\x98\x80");
    const auto inside = literal.substr (1, literal.size() - 2);

    EXPECT_EQ (literal.front(), '"');
    EXPECT_EQ (literal.back(), '"');
    EXPECT_EQ (inside.find ('"'), std::string::npos);
    EXPECT_EQ (inside.find ('<'), std::string::npos);

    // Where char is signed, a byte from 0x80 up is negative and fails the first comparison; where
    // it is unsigned, it fails the second.
    for (const auto c : literal)
        EXPECT_TRUE (c >= 0x20 && c < 0x7f) << static_cast<int> (static_cast<unsigned char> (c));
}

TEST (ScriptText, TheEmitCallCarriesNameAndPayloadOnlyAsLiterals)
{
    const auto call = script::emitCall ("clips\");alert(1);//", R"({"t":"</script>\u2028"})");

    EXPECT_EQ (call,
               R"(window.__JUCE__.backend.emitByBackend("clips\u0022);alert(1);//", )"
               R"("{\u0022t\u0022:\u0022\u003c/script\u003e\u005cu2028\u0022}");)");
}

TEST (ScriptText, TheBridgeEmbedsInitialisationDataAsALiteralAndTheHandlerName)
{
    const auto source = script::bridgeSource (R"({"platform":["linux"],"x":["</script>"]})", "quillarkBridge");

    // The data is embedded as a string for JSON.parse and not as an object literal, so it follows
    // the same escaping as any other text.
    EXPECT_NE (source.find (R"(JSON.parse ("{\u0022platform\u0022:[\u0022linux\u0022],\u0022x\u0022:[\u0022\u003c/script\u003e\u0022]}"))"),
               std::string::npos);
    EXPECT_NE (source.find (R"(window.webkit.messageHandlers["quillarkBridge"])"), std::string::npos);
    EXPECT_EQ (source.find ("</script>"), std::string::npos);

    for (const auto* member : { "emitEvent", "addEventListener", "removeEventListener", "emitByBackend", "initialisationData" })
        EXPECT_NE (source.find (member), std::string::npos) << member;
}
