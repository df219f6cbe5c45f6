/*
 * Reduces a dropped item to an absolute path by its spelling, then leaves it to
 * outside_paths::toFile whether that path can name a file. If either step gives nothing, so does
 * localPath.
 */
#include "DroppedFiles.h"

#include "foundation/OutsidePaths.h"

namespace quill_ark::dropped_files
{

namespace
{
std::optional<juce::String> pathOf (const juce::String& item)
{
    if (item.startsWithChar ('/'))
        return item;

    // Nine characters drop the host but keep the slash: "localhost/tmp/a.wav" becomes
    // "/tmp/a.wav".
    if (item.startsWith ("localhost/"))
        return item.substring (9);

    // "file:/path", the short form some programs write, keeps its prefix.
    if (item.startsWithIgnoreCase ("file:/") && ! item.startsWithIgnoreCase ("file://"))
        return item.substring (5);

    return std::nullopt;
}
} // namespace

std::optional<juce::String> localPath (const juce::String& item)
{
    const auto path = pathOf (item);
    const auto file = path.has_value() ? outside_paths::toFile (*path) : std::nullopt;
    return file.has_value() ? std::optional<juce::String> (file->getFullPathName()) : std::nullopt;
}

} // namespace quill_ark::dropped_files
