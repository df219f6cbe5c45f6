#include "OutsidePaths.h"

#include <string>
#include <string_view>

namespace quill_ark::outside_paths
{

std::optional<juce::File> toFile (const juce::String& path)
{
    const auto bytes = path.getNumBytesAsUTF8();

    if (! path.startsWithChar ('/') || bytes > maxBytes)
        return std::nullopt;

    // One pass, segment by segment: what JUCE is handed has nothing left
    // for it to tidy.
    const std::string_view text (path.toRawUTF8(), bytes);
    std::string tidied;
    tidied.reserve (bytes);

    for (size_t at = 0; at < text.size();)
    {
        const auto end = std::min (text.find ('/', at), text.size());
        const auto segment = text.substr (at, end - at);

        if (segment == "..")
            return std::nullopt;

        if (! segment.empty() && segment != ".")
            tidied.append ("/").append (segment);

        at = end + 1;
    }

    return juce::File (tidied.empty() ? juce::String ("/") : juce::String::fromUTF8 (tidied.data(), (int) tidied.size()));
}

} // namespace quill_ark::outside_paths
