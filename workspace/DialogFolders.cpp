/*
 * Chooses the folder a file dialog opens in from a process-wide map of kind to folder, which
 * remember fills and startFor reads, falling back to the user's own folders.
 */
#include "DialogFolders.h"

#include "foundation/UserFolders.h"

#include <map>

namespace quill_ark::dialog_folders
{
namespace
{
/** Shared by every editor of the process; only the message thread touches it. */
std::map<juce::String, juce::File>& remembered()
{
    static std::map<juce::String, juce::File> folders;
    return folders;
}
} // namespace

juce::File startFor (const juce::String& kind)
{
    // Using find instead of operator[] keeps a mere lookup from adding an empty entry for an
    // unknown kind.
    if (const auto found = remembered().find (kind); found != remembered().end() && found->second.isDirectory())
        return found->second;

    if (const auto music = user_folders::music(); music.isDirectory())
        return music;

    return user_folders::home();
}

void remember (const juce::String& kind, const juce::Array<juce::File>& chosen)
{
    if (! chosen.isEmpty())
        remembered()[kind] = chosen.getFirst().getParentDirectory();
}

void forgetAll()
{
    remembered().clear();
}

} // namespace quill_ark::dialog_folders
