/*
 * Names, creates and clears out the per-editor capture folders. Live editors list their folder
 * names in one process-wide array, which the caller passes to cleanUp() so that their folders are
 * spared however old they are.
 */
#include "CaptureFolders.h"

#include "foundation/FileNames.h"
#include "foundation/Log.h"
#include "foundation/StaleEntries.h"
#include "foundation/UserCacheFolder.h"

namespace quill_ark::capture_folders
{
namespace
{
constexpr juce::int64 maxAgeMs = 7 * 24 * 60 * 60 * 1000LL;

// Built on first use, so it is ready whatever the order of static initialisation; it has no lock.
juce::StringArray& liveNames()
{
    static juce::StringArray names;
    return names;
}
} // namespace

juce::File parentFolder()
{
    return cache::baseFolder().getChildFile ("captures");
}

juce::String newFolderName()
{
    return juce::Uuid().toDashedString();
}

bool isFolderName (const juce::String& name)
{
    return file_names::isDashedUuid (name);
}

juce::Result open (const juce::String& folderName, juce::File& folder)
{
    // Checked before the name joins the path, so separators or ".." cannot lead outside the
    // captures folder.
    if (! isFolderName (folderName))
        return juce::Result::fail ("Could not create the captures folder");

    return cache::openFolder ("captures/" + folderName, folder);
}

int cleanUp (const juce::StringArray& inUse, juce::int64 nowMs)
{
    const auto removed = stale_entries::remove (parentFolder(), nowMs - maxAgeMs, [&inUse] (const folder_entries::Entry& entry)
    {
        return entry.kind == folder_entries::Entry::Kind::folder && isFolderName (entry.name) && ! inUse.contains (entry.name);
    });

    if (log::isEnabled (log::Level::info))
        for (const auto& folder : removed)
            log::write (log::Level::info, "capture", "deleted old capture folder " + folder.getFileName());

    return removed.size();
}

void LiveFolders::add (const juce::String& name)
{
    liveNames().addIfNotAlreadyThere (name);
}

void LiveFolders::remove (const juce::String& name)
{
    liveNames().removeString (name);
}

// Returns a copy, which later calls to add() or remove() do not change.
juce::StringArray LiveFolders::names()
{
    return liveNames();
}

} // namespace quill_ark::capture_folders
