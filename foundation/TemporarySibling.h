#pragma once

#include <juce_core/juce_core.h>

namespace quill_ark::temporary_sibling
{

/** A name beside `target` to write it under before it is renamed into
    place: the target's name, "." and randomTag(), then `suffix`, the
    target's name cut to fit (name_budget::fitted) where the whole would
    pass a file name's 255 bytes. A name of its own per call, so two writers
    of one file (two processes, two instances) never write into, or rename,
    each other's temporary file. Any thread. */
juce::File of (const juce::File& target, const juce::String& suffix);

/** 16 random hexadecimal digits, drawn apart from every other thread's and
    process's: for a name or token that another in use must not have.
    Any thread. */
juce::String randomTag();

} // namespace quill_ark::temporary_sibling
