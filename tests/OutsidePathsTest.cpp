#include "foundation/OutsidePaths.h"

#include <gtest/gtest.h>

using namespace quill_ark;

TEST (OutsidePaths, OnlyAbsolutePathsTheSystemCouldOpenBecomeFiles)
{
    const auto longest = "/" + juce::String::repeatedString ("a", (int) outside_paths::maxBytes - 1);

    struct Case
    {
        const char* what;
        juce::String text;
        juce::String file; // empty: none
    };

    const Case cases[] = {
        { "an absolute path", "/tmp/a b.wav", "/tmp/a b.wav" },
        { "doubled slashes, tidied", "/tmp//a.wav", "/tmp/a.wav" },
        { "\".\" segments and a trailing slash, tidied", "/tmp/./a/.//b/", "/tmp/a/b" },
        { "the root", "/", "/" },
        { "the root in many slashes", "///./", "/" },
        { "names that only begin or end in dots", "/music/..a/b../.c/...", "/music/..a/b../.c/..." },
        { "\"..\" at the start, which JUCE made a path under the working folder", "/../etc/passwd", {} },
        { "\"..\" after an empty segment, which JUCE took for the empty one's parent", "/music/a//../b", {} },
        { "\"..\" after a folder, perhaps a link", "/music/link/../b.wav", {} },
        { "\"..\" at the end", "/music/a/..", {} },
        { "a long run of slashes that fits", juce::String::repeatedString ("/", 4000) + "tmp/a.wav", "/tmp/a.wav" },
        { "a relative path", "take.wav", {} },
        { "a home folder's path, which JUCE would expand", "~/take.wav", {} },
        { "~root", "~root/take.wav", {} },
        { "nothing", {}, {} },
        { "the longest path the system opens", longest, longest },
        { "one byte longer", longest + "a", {} },
        { "short in characters, too long in bytes", "/" + juce::String::repeatedString (juce::CharPointer_UTF8 ("\xc3\xa9"), 2048), {} },
        { "a long run of slashes", juce::String::repeatedString ("/", 100000) + "tmp/a.wav", {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto file = outside_paths::toFile (c.text);

        if (c.file.isEmpty())
            EXPECT_FALSE (file.has_value());
        else
            EXPECT_EQ (file.value_or (juce::File()).getFullPathName(), c.file);
    }
}
