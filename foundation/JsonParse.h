#pragma once

#include <juce_core/juce_core.h>

namespace quill_ark::json
{

/** The deepest nesting of arrays and objects read from outside text. The
    parser recurses once per level, so this bounds its stack use on any
    thread; real answers, events and files are a handful of levels deep. */
constexpr int maxNesting = 256;

/** How a parse ended. */
enum class Outcome
{
    parsed,  // the text held an object or an array
    empty,   // nothing but whitespace
    invalid, // not JSON (or a scalar at the top level)
    tooDeep  // nested more than the limit
};

struct Parsed
{
    /** Void unless outcome is parsed. */
    juce::var value;
    Outcome outcome = Outcome::empty;
};

/** Reads an object or array as juce::JSON::parse does (numbers as int, int64
    or double, null as void; single-quoted string values, a comma before a
    closer and text after the value accepted) but never nests deeper than
    maxDepth, so no input can exhaust the stack. Numbers are read by the C
    library in the "C" locale, so an exponent of any length is safe. Unlike
    JUCE's parser it refuses a minus sign before anything but a digit, reads
    a \u escaped surrogate pair as its one character and a lone surrogate as
    U+FFFD. Pure; any thread. */
Parsed read (const juce::String& text, int maxDepth = maxNesting);

/** The parse for every text from outside the process (answers, page events,
    keychain items, files): read() with the standard limit, whose value is
    void unless the text held an object or an array. Text nested too deeply
    is refused with a warning naming what it was ("an answer", "a page
    event", ...).
    Any thread except the audio thread. */
juce::var parse (const juce::String& text, const juce::String& what);

} // namespace quill_ark::json
