/*
 * Locates the user's cache folder and opens private folders below it. Both open functions hand
 * their path to one chain check, which creates and vets each level from the top down and stops at
 * the first refusal. The reason is logged there and also returned as a message for the user.
 */
#include "UserCacheFolder.h"
#include "FileNames.h"
#include "Log.h"
#include "LogSink.h"
#include "PrivateFolder.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace quill_ark::cache
{
namespace
{
/** Creates one level when missing, then checks it. Returns the reason for
    refusing it, or "" when it is fine. */
juce::String checkLevel (const juce::File& level)
{
    // EEXIST is no failure: whatever already has the name is judged by whyNotPrivate below.
    if (::mkdir (level.getFullPathName().toRawUTF8(), S_IRWXU) != 0 && errno != EEXIST)
        return "cannot be created (" + juce::String (std::strerror (errno)) + ")";

    return folders::whyNotPrivate (level);
}

juce::Result checkChain (const juce::File& top, const juce::File& folder, bool includeTop)
{
    // The climb through the parents below ends on meeting top, which a folder outside it would
    // never do.
    if (folder != top && ! file_names::isInside (folder, top))
        return juce::Result::fail ("The folder " + folder.getFullPathName() + " is outside Quillark's cache folder.");

    juce::Array<juce::File> levels;

    // Inserting at the front puts parents first, as mkdir makes one level at a time: for
    // captures/7 under top the list is captures, captures/7.
    for (auto level = folder; level != top; level = level.getParentDirectory())
        levels.insert (0, level);

    if (includeTop)
        levels.insert (0, top);

    for (const auto& level : levels)
    {
        const auto reason = checkLevel (level);

        if (reason.isNotEmpty())
        {
            if (log::isEnabled (log::error))
                log::write (log::error, "cache", "refusing " + level.getFullPathName() + ": it " + reason);

            return juce::Result::fail ("Quillark cannot use its cache folder: " + level.getFullPathName() + " " + reason + ".");
        }
    }

    return juce::Result::ok();
}
} // namespace

juce::File baseFolder()
{
    // XDG asks to ignore a relative XDG_CACHE_HOME.
    const auto cacheHome = juce::SystemStats::getEnvironmentVariable ("XDG_CACHE_HOME", {});

    const auto base = juce::File::isAbsolutePath (cacheHome)
                          ? juce::File (cacheHome)
                          : juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".cache");

    return base.getChildFile ("Quillark");
}

juce::Result openFolder (const juce::String& relativePath, juce::File& folder)
{
    // Cleared first, so after a failure the caller holds an empty File and not an earlier path.
    folder = juce::File();
    const auto base = baseFolder();
    const auto wanted = base.getChildFile (relativePath);

    // Tested on the resolved path, so a relative path that climbs out through ".." is refused.
    if (relativePath.isEmpty() || ! file_names::isInside (wanted, base))
        return juce::Result::fail ("The cache folder name \"" + relativePath + "\" is not usable.");

    // Needed before the chain check, whose mkdir cannot create base while its parent is missing.
    log::createPrivateFolder (base.getParentDirectory());
    auto result = checkChain (base, wanted, true);

    if (result.wasOk())
        folder = wanted;

    return result;
}

juce::Result openFolderInside (const juce::File& checkedParent, const juce::File& folder)
{
    if (folder == checkedParent)
        return juce::Result::ok();

    return checkChain (checkedParent, folder, false);
}

} // namespace quill_ark::cache
