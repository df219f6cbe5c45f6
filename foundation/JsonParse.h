#pragma once

#include <juce_core/juce_core.h>

namespace quill_ark::json
{

/** The deepest nesting of arrays and objects read from outside text. The
    parser recurses once per level, so this bounds its stack use on any
    thread; real answers, events and files are a handful of levels deep. */
constexpr int maxNesting = 256;

/** The most different key names the objects of one text from outside may
    use, so also the most keys one object may have. JUCE's objects look a key
    up among all the keys before it, and JUCE pools every name in one sorted
    array: both cost the square of the names, which this bound keeps to a
    fixed, small part of a parse. The kept-downloads index, one key per kept
    stem, is the largest object the program writes. */
constexpr int maxKeys = 10000;

/** How a parse ended. */
enum class Outcome
{
    parsed,  // the text held an object or an array
    empty,   // nothing but whitespace
    invalid, // not JSON (or a scalar at the top level)
    tooDeep, // nested more than the limit
    tooManyKeys // more different key names than the limit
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
    maxDepth, so no input can exhaust the stack, and refuses a text whose
    objects use more than maxKeyNames different key names as soon as it
    meets one too many. A key written twice in an object keeps its first
    place and takes the later value. Numbers are read by the C
    library in the "C" locale, so an exponent of any length is safe. Unlike
    JUCE's parser it refuses a minus sign before anything but a digit, reads
    a \u escaped surrogate pair as its one character and a lone surrogate as
    U+FFFD. Pure; any thread. */
Parsed read (const juce::String& text, int maxDepth = maxNesting, int maxKeyNames = maxKeys);

/** The parse for every text from outside the process (answers, page events,
    keychain items, files): read() with the standard limit, whose value is
    void unless the text held an object or an array. Text nested too deeply
    or with too many different keys is refused with a warning naming what it
    was ("an answer", "a page event", ...).
    Any thread except the audio thread. */
juce::var parse (const juce::String& text, const juce::String& what);

} // namespace quill_ark::json
