#include "DroppedFiles.h"

namespace quill_ark::dropped_files
{

std::optional<juce::String> localPath (const juce::String& item)
{
    if (item.startsWithChar ('/'))
        return item;

    if (item.startsWith ("localhost/"))
        return item.substring (9);

    // "file:/path", the short form some programs write, keeps its prefix.
    if (item.startsWithIgnoreCase ("file:/") && ! item.startsWithIgnoreCase ("file://"))
        return item.substring (5);

    return std::nullopt;
}

} // namespace quill_ark::dropped_files
