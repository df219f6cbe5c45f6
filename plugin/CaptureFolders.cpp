#include "CaptureFolders.h"

#include "foundation/Log.h"
#include "foundation/UserCacheFolder.h"

#include <sys/stat.h>

namespace quill_ark::capture_folders
{
namespace
{
constexpr juce::int64 maxAgeMs = 7 * 24 * 60 * 60 * 1000LL;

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
    if (name.length() != 36)
        return false;

    for (int i = 0; i < 36; ++i)
    {
        const auto c = name[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;

        if (dash ? c != '-' : juce::CharacterFunctions::getHexDigitValue (c) < 0)
            return false;
    }

    return true;
}

juce::Result open (const juce::String& folderName, juce::File& folder)
{
    if (! isFolderName (folderName))
        return juce::Result::fail ("Could not create the captures folder");

    return cache::openFolder ("captures/" + folderName, folder);
}

int cleanUp (const juce::StringArray& inUse, juce::int64 nowMs)
{
    const auto parent = parentFolder();
    struct stat parentInfo {};

    // Never follow a link to the parent: nothing is cleaned there then.
    if (::lstat (parent.getFullPathName().toRawUTF8(), &parentInfo) != 0 || ! S_ISDIR (parentInfo.st_mode)
        || parentInfo.st_uid != ::geteuid())
        return 0;

    int deleted = 0;

    for (const auto& entry : juce::RangedDirectoryIterator (parent, false, "*", juce::File::findFilesAndDirectories
                                                                                   | juce::File::ignoreHiddenFiles))
    {
        const auto folder = entry.getFile();
        const auto name = folder.getFileName();

        if (! isFolderName (name) || inUse.contains (name))
            continue;

        struct stat info {};

        if (::lstat (folder.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISDIR (info.st_mode)
            || info.st_uid != ::geteuid())
            continue;

        const auto modifiedMs = (juce::int64) info.st_mtim.tv_sec * 1000 + info.st_mtim.tv_nsec / 1000000;

        if (nowMs - modifiedMs <= maxAgeMs)
            continue;

        if (folder.deleteRecursively (false))
        {
            ++deleted;

            if (log::isEnabled (log::Level::info))
                log::write (log::Level::info, "capture", "deleted old capture folder " + name);
        }
    }

    return deleted;
}

void LiveFolders::add (const juce::String& name)
{
    liveNames().addIfNotAlreadyThere (name);
}

void LiveFolders::remove (const juce::String& name)
{
    liveNames().removeString (name);
}

juce::StringArray LiveFolders::names()
{
    return liveNames();
}

} // namespace quill_ark::capture_folders
