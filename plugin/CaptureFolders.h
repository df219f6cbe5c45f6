#pragma once

#include <juce_core/juce_core.h>

namespace quill_ark::capture_folders
{

/** Where every editor's capture folder lives: <cache base>/captures. */
juce::File parentFolder();

/** A new editor's folder name: a random UUID in dashed form. */
juce::String newFolderName();

/** Whether a name is a UUID in dashed form (8-4-4-4-12 hex digits). */
bool isFolderName (const juce::String& name);

/** Creates (when missing) and checks the editor's private folder, as the
    cache's folders are checked: never a link, never another user's.
    Any thread. */
juce::Result open (const juce::String& folderName, juce::File& folder);

/** Deletes the capture folders older than seven days that no live editor
    of this process uses. A folder is deleted only when its name is a UUID,
    it is a real folder (not a link), it is not in `inUse`, and its time
    stamp can be read and lies more than 604,800,000 ms before `nowMs`.
    Returns how many were deleted. Message thread. */
int cleanUp (const juce::StringArray& inUse, juce::int64 nowMs);

/** Names of the capture folders of the live editors of this process.
    Message thread. */
class LiveFolders
{
public:
    static void add (const juce::String& name);
    static void remove (const juce::String& name);
    static juce::StringArray names();
};

} // namespace quill_ark::capture_folders
