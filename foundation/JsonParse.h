#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <utility>
#include <vector>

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
    stem, is read with readMembers() and a bound of its own. */
constexpr int maxKeys = 10000;

/** How a parse ended. */
enum class Outcome
{
    parsed,  // the text held an object or an array
    empty,   // nothing but whitespace
    invalid, // not JSON (or a scalar at the top level)
    tooDeep, // nested more than the limit
    tooManyKeys, // more different key names than the limit
    stopped      // asked to stop before the end (readMembers' stop)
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

/** One member of an object: its name as plain text, and its value. */
using Member = std::pair<juce::String, juce::var>;

struct Members
{
    /** In the order each name first came; empty unless outcome is parsed,
        or stopped: then those read before the stop, given back for the
        caller to free as it sees fit. */
    std::vector<Member> members;
    Outcome outcome = Outcome::empty;
};

/** The members of a text whose top level is an object, read as read() does
    (a name written twice keeps its first place and takes the later value),
    but with the top level's names kept as plain text: none is pooled as a
    juce::Identifier nor looked up among the others, so an object of a
    hundred thousand members costs time in proportion. At most maxMembers
    different names at the top level (tooManyKeys past them); objects nested
    in the values keep the standard bound. A top level that is an array is
    invalid here. `stop`, when given, is asked every thousand members
    whether to stop: a long text is then read for a few milliseconds at
    most before it ends as stopped. Pure; any thread. */
Members readMembers (const juce::String& text, int maxMembers, int maxDepth = maxNesting, const std::function<bool()>& stop = {});

/** readMembers() for a file of the program's own with its own bound, with
    the same warning as parse() when the text is refused for its depth or
    its names. Any thread except the audio thread. */
Members parseMembers (const juce::String& text, const juce::String& what, int maxMembers, const std::function<bool()>& stop = {});

} // namespace quill_ark::json
