#pragma once

#include <juce_core/juce_core.h>

namespace quill_ark::user_folders
{

/** The user's home folder ($HOME). Any thread. */
juce::File home();

/** The user's named folders, as user-dirs.dirs (in $XDG_CONFIG_HOME, else
    ~/.config) configures them: read as every user file is, so a FIFO or a
    device in its place is never waited on or read without end, and parsed
    here rather than by the framework, which reads it unguarded. A symbolic
    link to a regular file (a dotfile manager's) is read through. A missing,
    unreadable, oversized or silent file, or one that is not a regular file,
    gives the usual folder under home. Nothing is created. Any thread. */
juce::File music();     // XDG_MUSIC_DIR, else ~/Music
juce::File desktop();   // XDG_DESKTOP_DIR, else ~/Desktop

/** Where the plug-in's settings folder lives: ~/.config, unless
    user-dirs.dirs names XDG_CONFIG_HOME (where the framework has always
    looked, so settings stay where earlier versions kept them). Any thread. */
juce::File applicationData();

/** The value of `key` in the text of a user-dirs.dirs file, with a leading
    $HOME replaced by `home`; empty when the line is missing or names neither
    an absolute path nor one under $HOME. The last assignment wins. */
juce::String fromUserDirs (const juce::String& userDirsText, const juce::String& key, const juce::File& home);

} // namespace quill_ark::user_folders
