#pragma once

#include "UserFile.h"

#include <juce_core/juce_core.h>

#include <string>
#include <string_view>

namespace quill_ark::utf8
{

/** Whether the bytes are well-formed UTF-8: no stray or missing continuation
    bytes, no overlong forms, no surrogates, nothing above U+10FFFF. Pure; any
    thread. */
bool isWellFormed (std::string_view bytes) noexcept;

/** The bytes with every ill-formed sequence replaced by U+FFFD (one for each
    maximal ill-formed part, as browsers decode). Well-formed input comes back
    unchanged. Pure; any thread. */
std::string repaired (std::string_view bytes);

/** A juce::String of bytes from outside the process (network answers,
    keychain items, page messages, files): juce::String assumes well-formed
    UTF-8 and reads past the end of a sequence cut short, so anything else is
    repaired first. Reads exactly size bytes; a NUL byte ends the text as it
    does any juce::String. Pure; any thread. */
juce::String toString (const void* data, size_t size);
juce::String toString (std::string_view bytes);

/** The text as juce::String's own character walks may take it: a String
    whose bytes are ill-formed (one ending in a sequence cut short, whose
    walk would step past its end) comes back repaired as toString repairs
    bytes; any other comes back as it is. Pure; any thread. */
juce::String wellFormed (const juce::String& text);

/** toString of a NUL-terminated C string; empty for a null pointer. */
juce::String fromCString (const char* text);

/** A text file's contents as toString reads them, without a leading UTF-8
    byte order mark; empty when user_file::read refuses it (missing, a link
    unless `links` follows it, a FIFO or a device, more than maxBytes).
    Unlike juce::File::loadFileAsString, never guesses UTF-16 from the first
    bytes and never waits for a writer. Empty too when `stop` said to give up
    (user_file::read). Any thread. */
juce::String loadFile (const juce::File& file, juce::int64 maxBytes, user_file::Links links = user_file::Links::refuse,
                       const std::function<bool()>& stop = {});

} // namespace quill_ark::utf8
