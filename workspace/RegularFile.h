#pragma once

#include <juce_core/juce_core.h>

namespace quill_ark
{

/** Whether the path names a regular file (after following links): audio is
    only ever read from regular files, never from a pipe or a device that could
    block the reader. Any thread. */
bool isRegularFile (const juce::File& file);

} // namespace quill_ark
