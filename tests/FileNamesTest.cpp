/*
 * Checks the rules that turn text into file names and decide which names, ids and paths are
 * accepted. Cleaning repairs a text, while the other three checks only answer yes or no. Nothing
 * is written to disk: the results depend on the text and the paths alone.
 */
#include "foundation/FileNames.h"

#include <gtest/gtest.h>

using namespace quill_ark;

TEST (FileNames, CleanedNamesNeverClimbOrNameAHomeFolder)
{
    struct Case { juce::String text; juce::String name; };
    // Control characters have to go before the front is trimmed: "\n~abc" would otherwise keep the
    // tilde that the line break was hiding. At the front, the whole run of spaces, dots and tildes
    // goes, but a dot at the end stays, so " . ~ .x. " becomes "x.". Separators are dropped rather
    // than replaced, as in "a/b\\c".
    const Case cases[] = {
        { "Take 1", "Take 1" }, { "..", "" }, { "\n..", "" }, { ".\n.", "" }, { "\n~abc", "abc" },
        { "~/x", "x" }, { " . ~ .x. ", "x." }, { "a\x01" "b\x7f", "ab" }, { "a/b\\c", "abc" },
        { juce::String (juce::CharPointer_UTF8 ("\xe3\x80\x80.\xc2\x85~y")), "y" },
        { "~" + juce::String::repeatedString ("q", 80), juce::String::repeatedString ("q", 80) },
        // What reorders text is left out: a name reads as it is.
        { juce::String (juce::CharPointer_UTF8 ("evil\xe2\x80\xaewav.exe")), "evilwav.exe" },
        { juce::String (juce::CharPointer_UTF8 ("\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad.x")), "x" },
        { juce::String (juce::CharPointer_UTF8 ("a" "\xe2\x81\xa6" "b" "\xe2\x81\xa7" "c" "\xe2\x81\xa8" "d" "\xe2\x81\xa9")), "abcd" },
        { juce::String (juce::CharPointer_UTF8 ("\xea\xb0\x80\xe2\x80\x8f\xd7\x90")),
          juce::String (juce::CharPointer_UTF8 ("\xea\xb0\x80\xe2\x80\x8f\xd7\x90")) },
    };

    for (const auto& c : cases)
        EXPECT_EQ (file_names::cleaned (c.text), c.name) << c.text;
}

TEST (FileNames, SegmentsAndIds)
{
    // Dots and tildes are refused by position, not as such: "..a" is an ordinary name, and a tilde
    // matters only at the front.
    for (const auto* good : { "a", "a.b", "a~", "..a", "x y" })
        EXPECT_TRUE (file_names::isSafeSegment (good)) << good;

    for (const auto* bad : { "", ".", "..", "~", "~a", "a/b", "a\\b", "a\nb", "\t" })
        EXPECT_FALSE (file_names::isSafeSegment (bad)) << bad;

    // Ids are narrower than segments: "a.b" and "x y" pass above, but a dot or a space rules out
    // an id.
    for (const auto* good : { "a", "3f1c-9A_b" })
        EXPECT_TRUE (file_names::isPlainId (good)) << good;

    for (const auto* bad : { "", "..", "\n..", "~a", "a.b", "a b", "a/b" })
        EXPECT_FALSE (file_names::isPlainId (bad)) << bad;

    // The longest id has 128 characters; one more is refused.
    EXPECT_TRUE (file_names::isPlainId (juce::String::repeatedString ("a", 128)));
    EXPECT_FALSE (file_names::isPlainId (juce::String::repeatedString ("a", 129)));
}

TEST (FileNames, OnlyAbsolutePathsLieInsideAFolder)
{
    const juce::File folder ("/tmp/quillark-x");
    // JUCE takes a path that starts with a tilde as complete in itself, so this is no child of the
    // folder although the folder was asked for it.
    const auto relative = folder.getChildFile ("~" + juce::String::repeatedString ("a", 80));

    EXPECT_TRUE (file_names::isInside (folder.getChildFile ("a"), folder));
    EXPECT_TRUE (file_names::isInside (folder.getChildFile ("a/b"), folder));
    // The root already ends in a separator, so adding another before comparing would miss "/a".
    EXPECT_TRUE (file_names::isInside (juce::File ("/a"), juce::File ("/")));
    EXPECT_FALSE (file_names::isInside (folder, folder));
    // Shares all the folder's characters, so a plain prefix comparison would accept it. The match
    // has to end at a separator.
    EXPECT_FALSE (file_names::isInside (juce::File ("/tmp/quillark-xy"), folder));
    EXPECT_FALSE (file_names::isInside (juce::File ("/tmp"), folder));
    EXPECT_FALSE (file_names::isInside (relative, folder));
    EXPECT_FALSE (file_names::isInside (relative.getChildFile ("r"), folder));
    EXPECT_FALSE (file_names::isInside (folder.getChildFile ("a"), juce::File()));
}
