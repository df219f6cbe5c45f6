#pragma once

#include <juce_core/juce_core.h>

namespace quill_ark::name_budget
{

/** The longest file or folder name the file systems the plug-in writes to
    take (NAME_MAX), counted in bytes of UTF-8: 255 Latin letters, but 85
    Korean characters and 63 emoji. */
constexpr int mostBytes = 255;

/** The letters and digits of the digest a cut name carries: lowercase
    only, so that no two digests differ only in case (a file system that
    ignores case, as FAT and exFAT do, would take them for one name), and
    without i, l, o and u, which read as other characters. */
constexpr const char* digestAlphabet = "0123456789abcdefghjkmnpqrstvwxyz";

/** How many characters of digestAlphabet the digest has: 13 of five bits
    each, 65 bits. Among a million cut names two meet by a chance of about
    one in 70 million; an even chance needs some 7 billion. */
constexpr int digestCharacters = 13;

/** How many bytes the text takes in UTF-8, as stored. Pure; any thread. */
int bytesOf (const juce::String& text);

/** `head` followed by `tail` as one name of at most `budget` bytes of
    UTF-8, so that every name made from outside text (a file's, a set's)
    can be written in any script.

    A name that fits is head + tail as it is. Otherwise the head is cut at a
    character boundary (a mark, joiner or modifier stays with the character
    it belongs to, and the cut never ends in a joiner or half a flag) and
    followed by "…" and a digest of the whole head (digestCharacters of
    digestAlphabet), then the tail, whole: the extension, a range, a number
    or a temporary's mark the caller needs kept. The same head and tail
    always give the same name, and two heads that differ anywhere, even past
    the cut, give different ones but by a chance of 2^-65 (see
    digestCharacters). The callers pass over a name already taken for the
    next (" (2)"), or hand out what it holds only when that is the same
    range of the same source, so that chance costs a name, never a file. A
    tail too long to leave room for that is cut along with the head. Text
    that is not well-formed UTF-8 (a String ending in a sequence cut short)
    is repaired first (utf8::wellFormed). Pure; any thread. */
juce::String fitted (const juce::String& head, const juce::String& tail = {}, int budget = mostBytes);

/** What tells the n-th name of a series from the first: nothing for n = 1,
    else " (n)". Pure; any thread. */
juce::String numberMark (int n);

/** The n-th name of a series that numbers the names taken: fitted (head,
    numberMark (n) + tail), so the number is never the part that is cut.
    Pure; any thread. */
juce::String numbered (const juce::String& head, int n, const juce::String& tail = {}, int budget = mostBytes);

} // namespace quill_ark::name_budget
