/*
 * Names the places exported files go: a folder in the user's cache and one in Music. Both
 * drag-export functions use one folder name, so the unchecked location stays in step with the
 * opened one.
 */
#include "ExportFolders.h"

#include "foundation/UserCacheFolder.h"
#include "foundation/UserFolders.h"

namespace quill_ark::export_folders
{
namespace
{
const juce::String dragExportFolderName ("drag-export");
} // namespace

juce::File dragExportFolder()
{
    juce::File folder;
    return cache::openFolder (dragExportFolderName, folder).wasOk() ? folder : juce::File();
}

juce::File dragExportFolderLocation()
{
    return cache::baseFolder().getChildFile (dragExportFolderName);
}

juce::File keptStemsRoot()
{
    return user_folders::music().getChildFile ("Quillark");
}

} // namespace quill_ark::export_folders
