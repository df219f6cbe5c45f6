#pragma once

#include <juce_core/juce_core.h>

namespace quill_ark::launcher
{

/** Shows a file in the user's file manager, selected, through the desktop's
    FileManager1 D-Bus call; where no file manager answers it, opens the file's
    folder with xdg-open. Never runs a shell. Returns whether either was
    started. Blocks for at most a few seconds while the D-Bus call runs;
    message thread. */
bool reveal (const juce::File& file);

/** The file's address as a file: URI, every byte but unreserved ones and "/"
    percent-encoded (so no comma splits a D-Bus array argument). */
juce::String fileUri (const juce::File& file);

} // namespace quill_ark::launcher
