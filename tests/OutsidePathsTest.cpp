/*
 * Checks how a path given as text becomes a file or is turned down with an empty optional. The
 * first test is a table of pure text cases covering tidying, refused forms and the length limit.
 * The second builds a real folder, a file and a link to each, because there the result depends on
 * what the disk holds at that path. In both tables an empty expected path means that no file may
 * come back.
 */
#include "support/TemporaryFolder.h"

#include "foundation/OutsidePaths.h"

#include <gtest/gtest.h>

using namespace quill_ark;
using quill_ark::testing::TemporaryFolder;

TEST (OutsidePaths, OnlyAbsolutePathsTheSystemCouldOpenBecomeFiles)
{
    // The slash counts towards the limit, so this text is exactly maxBytes bytes long; the case
    // that appends one more "a" is the first length to be refused.
    const auto longest = "/" + juce::String::repeatedString ("a", (int) outside_paths::maxBytes - 1);

    struct Case
    {
        const char* what;
        juce::String text;
        juce::String file; // empty: none
    };

    // Length counts in UTF-8 bytes of the text as given, before tidying. 4000 slashes and
    // "tmp/a.wav" make 4009 bytes and pass, while a slash and 2048 two-byte letters make 4097
    // bytes in 2049 characters and fail. The run of 100000 slashes fails although it would tidy to
    // a short path.
    const Case cases[] = {
        { "an absolute path", "/tmp/a b.wav", "/tmp/a b.wav" },
        { "doubled slashes, tidied", "/tmp//a.wav", "/tmp/a.wav" },
        { "\".\" segments and doubled slashes, tidied", "/tmp/./a/.//b", "/tmp/a/b" },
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

        // No accepted case has an empty path, so an empty one can stand for a refusal. In the
        // other branch value_or turns an unexpected refusal into a plain mismatch instead of an
        // exception.
        if (c.file.isEmpty())
            EXPECT_FALSE (file.has_value());
        else
            EXPECT_EQ (file.value_or (juce::File()).getFullPathName(), c.file);
    }
}

TEST (OutsidePaths, APathGoingOnPastItsLastNameNamesOnlyAFolder)
{
    // The system opens "file/" and "file/." as nothing (ENOTDIR).
    TemporaryFolder home;
    const auto folder = home / "folder";
    const auto file = home / "take.wav";
    ASSERT_TRUE (folder.createDirectory());
    ASSERT_TRUE (file.replaceWithText ("RIFF"));
    // JUCE calls this on the target and passes the place of the link; true lets it replace a file
    // already there.
    ASSERT_TRUE (folder.createSymbolicLink (home / "to-folder", true));
    ASSERT_TRUE (file.createSymbolicLink (home / "to-file", true));
    // Joins plain text, because building the path through juce::File could tidy away the trailing
    // slashes and dots under test.
    const auto at = [&home] (const char* rest) { return home.get().getFullPathName() + rest; };

    struct Case
    {
        const char* what;
        juce::String text;
        juce::String file; // empty: none
    };

    // The same ending is judged by what stands before it: "/folder/." loses its ending and is
    // accepted, "/take.wav/." is refused. Links are followed to decide this, yet the accepted path
    // still names the link and not its target.
    const Case cases[] = {
        { "a file", at ("/take.wav"), at ("/take.wav") },
        { "a file and a slash", at ("/take.wav/"), {} },
        { "a file and \"/.\"", at ("/take.wav/."), {} },
        { "a file and \"//./\"", at ("/take.wav//./"), {} },
        { "a link to a file and a slash", at ("/to-file/"), {} },
        { "nothing there, and a slash", at ("/missing/"), {} },
        { "a folder", at ("/folder"), at ("/folder") },
        { "a folder and a slash", at ("/folder/"), at ("/folder") },
        { "a folder and \"/.\"", at ("/folder/."), at ("/folder") },
        { "a link to a folder and a slash", at ("/to-folder/"), at ("/to-folder") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto named = outside_paths::toFile (c.text);

        if (c.file.isEmpty())
            EXPECT_FALSE (named.has_value()) << named.value_or (juce::File()).getFullPathName();
        else
            EXPECT_EQ (named.value_or (juce::File()).getFullPathName(), c.file);
    }
}
