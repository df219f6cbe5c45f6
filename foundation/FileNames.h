#pragma once

#include <juce_core/juce_core.h>

namespace quill_ark::file_names
{

/** Whether an id from the service or the page may name a folder or a file
    as it is: 1 to 128 ASCII letters, digits, "-" or "_" (uuids, as the
    service hands them out). Pure; any thread. */
bool isPlainId (const juce::String& id);

/** Whether a name is a UUID in dashed form (8-4-4-4-12 hex digits), as the
    program names the folders of one editor or instance. Pure; any thread. */
bool isDashedUuid (const juce::String& name);

/** The name as it reads: control characters and the characters that
    reorder text (bidirectional embeddings, overrides and isolates, U+202A
    to U+202E and U+2066 to U+2069) left out, so what is shown or written
    reads in the order it is stored; an ill-formed UTF-8 sequence (a
    String ending in one cut short) reads as U+FFFD. Pure; any thread. */
juce::String readable (const juce::String& name);

/** A name from the page or the service made fit to be one file or folder
    name: readable first, then the characters JUCE keeps out of file names
    (path separators among them) dropped, then blanks, dots and tildes at
    the start and blanks at the end, until none is left. The
    result is never ".", ".." or a name starting with "~" (which JUCE reads
    as a home folder); empty when nothing is left, which counts as no name.
    It is not cut to any length: a caller fits it to a file name's bytes
    with name_budget::fitted, whose digest then covers all of it. Pure; any
    thread. */
juce::String cleaned (const juce::String& name);

/** Whether one "/"-separated segment of a name from outside may be used as
    it is: not empty, not "." or "..", not starting with "~", and free of
    "/", "\\" and control characters. Pure; any thread. */
bool isSafeSegment (const juce::String& segment);

/** Whether `file` lies below `folder`. Both must be absolute paths: a
    relative one is never inside anything (JUCE's own isAChildOf never ends
    for some of them). Compares the paths as text; no link is followed.
    Pure; any thread. */
bool isInside (const juce::File& file, const juce::File& folder);

} // namespace quill_ark::file_names
