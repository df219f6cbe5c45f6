#include "OutsidePaths.h"

namespace quill_ark::outside_paths
{

std::optional<juce::File> toFile (const juce::String& path)
{
    if (! path.startsWithChar ('/') || path.getNumBytesAsUTF8() > maxBytes)
        return std::nullopt;

    return juce::File (path);
}

} // namespace quill_ark::outside_paths
