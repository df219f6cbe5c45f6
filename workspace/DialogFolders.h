#pragma once

#include <juce_core/juce_core.h>

namespace quill_ark::dialog_folders
{

/** The kinds of file the open-file dialogs ask for; each remembers its own
    folder, so picking a MIDI melody does not move where audio is imported
    from. */
inline constexpr const char* audio = "audio";
inline constexpr const char* midi = "midi";

/** Where a dialog for `kind` starts: the folder of the files last chosen for
    that kind in this process, while it still exists; else the user's Music
    folder when it exists; else the home folder. Never the process's working
    folder, which is the host's or the build's and means nothing to the user.
    Message thread. */
juce::File startFor (const juce::String& kind);

/** Remembers the folder of the first of `chosen` for `kind`; nothing when
    the user chose nothing. Kept for the life of the process only: nothing is
    written to disk. Message thread. */
void remember (const juce::String& kind, const juce::Array<juce::File>& chosen);

/** Forgets every remembered folder. Message thread. */
void forgetAll();

} // namespace quill_ark::dialog_folders
