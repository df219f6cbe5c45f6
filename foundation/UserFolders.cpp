#include "UserFolders.h"

#include "Utf8Text.h"

namespace quill_ark::user_folders
{
namespace
{
/** user-dirs.dirs is a dozen short lines. */
constexpr juce::int64 largestUserDirsFile = 64 * 1024;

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

juce::File find (const char* key, const char* underHome)
{
    const auto folder = home();
    // The user's own list, often a dotfile manager's link: read through one.
    const auto configured = fromUserDirs (utf8::loadFile (userDirsFile(), largestUserDirsFile, user_file::Links::follow), key, folder);
    return configured.isNotEmpty() ? juce::File (configured) : folder.getChildFile (underHome);
}
} // namespace

juce::File home()
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory);
}

juce::File music() { return find ("XDG_MUSIC_DIR", "Music"); }
juce::File desktop() { return find ("XDG_DESKTOP_DIR", "Desktop"); }
juce::File applicationData() { return find ("XDG_CONFIG_HOME", ".config"); }

juce::String fromUserDirs (const juce::String& userDirsText, const juce::String& key, const juce::File& homeFolder)
{
    juce::String found;

    // The last assignment wins, as when the file is sourced by a shell.
    for (const auto& line : juce::StringArray::fromLines (userDirsText))
    {
        const auto text = line.trim();

        if (text.startsWithChar ('#') || ! text.containsChar ('=')
            || text.upToFirstOccurrenceOf ("=", false, false).trim() != key)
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

} // namespace quill_ark::user_folders
