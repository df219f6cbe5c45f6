#pragma once

#include <juce_core/juce_core.h>

namespace quill_ark::settings_xml
{

/** The values a small settings file holds, in the framework's properties-file
    XML: a "PROPERTIES" root with one "VALUE" per key, its "name" and "val"
    attributes.

    Read as every user file is (utf8::loadFile: never past maxBytes, never
    waiting on a FIFO or following a link) and parsed by the bounded XML
    reader. A missing, oversized or malformed file, one of another shape,
    or one carrying a document type, reads as empty; what is there but
    unusable is logged as a warning. Any thread. */
juce::StringPairArray read (const juce::File& file, juce::int64 maxBytes);

/** Writes the values in the shape read() reads, through a sibling
    temporary of this call's own (temporary_sibling::of) renamed over the
    file, so a failed write never leaves half a file and writers in several
    processes never tear it: the last rename wins whole. The folder is
    created when missing. True when the file held the values when renamed.
    Any thread. */
bool write (const juce::File& file, const juce::StringPairArray& values);

} // namespace quill_ark::settings_xml
