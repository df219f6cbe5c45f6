#include "ExportFolders.h"

#include "foundation/UserCacheFolder.h"

namespace quill_ark::export_folders
{
namespace
{
juce::File home()
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory);
}

juce::File userDirsFile()
{
    // XDG asks to ignore a relative XDG_CONFIG_HOME.
    const auto configHome = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});
    const auto folder = juce::File::isAbsolutePath (configHome) ? juce::File (configHome) : home().getChildFile (".config");
    return folder.getChildFile ("user-dirs.dirs");
}

/** The shell-quoted value of a user-dirs.dirs line: the text between the
    double quotes, with backslash escapes undone. */
juce::String unquote (const juce::String& value)
{
    const auto trimmed = value.trim();

    if (! trimmed.startsWithChar ('"'))
        return trimmed;

    juce::String result;

    for (auto p = trimmed.getCharPointer() + 1; ! p.isEmpty(); ++p)
    {
        auto c = *p;

        if (c == '"')
            break;

        if (c == '\\' && ! (p + 1).isEmpty())
            c = *++p;

        result += juce::String::charToString (c);
    }

    return result;
}
} // namespace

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

juce::String musicFolderFromUserDirs (const juce::String& userDirsText, const juce::File& homeFolder)
{
    juce::String found;

    // The last assignment wins, as when the file is sourced by a shell.
    for (const auto& line : juce::StringArray::fromLines (userDirsText))
    {
        const auto text = line.trim();

        if (text.startsWithChar ('#') || ! text.startsWith ("XDG_MUSIC_DIR") || ! text.containsChar ('='))
            continue;

        if (text.upToFirstOccurrenceOf ("=", false, false).trim() != "XDG_MUSIC_DIR")
            continue;

        auto value = unquote (text.fromFirstOccurrenceOf ("=", false, false));

        if (value == "$HOME" || value.startsWith ("$HOME/"))
            value = homeFolder.getFullPathName() + value.substring (5);

        if (! juce::File::isAbsolutePath (value))
            continue;

        found = juce::File (value).getFullPathName();
    }

    return found;
}

juce::File userMusicFolder()
{
    const auto configured = musicFolderFromUserDirs (userDirsFile().loadFileAsString(), home());
    return configured.isNotEmpty() ? juce::File (configured) : home().getChildFile ("Music");
}

juce::File keptStemsRoot()
{
    return userMusicFolder().getChildFile ("Quillark");
}

} // namespace quill_ark::export_folders
