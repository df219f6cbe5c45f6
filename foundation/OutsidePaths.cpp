#include "OutsidePaths.h"

#include <string>
#include <string_view>
#include <sys/stat.h>

namespace quill_ark::outside_paths
{
namespace
{
/** Whether a folder is at the path, through links as the system reads it. */
bool isFolder (const std::string& path)
{
    struct stat info {};
    return ::stat (path.c_str(), &info) == 0 && S_ISDIR (info.st_mode);
}
} // namespace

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
    size_t lastNameEnd = 0;

    for (size_t at = 0; at < text.size();)
    {
        const auto end = std::min (text.find ('/', at), text.size());
        const auto segment = text.substr (at, end - at);

        if (segment == "..")
            return std::nullopt;

        if (! segment.empty() && segment != ".")
        {
            tidied.append ("/").append (segment);
            lastNameEnd = end;
        }

        at = end + 1;
    }

    if (tidied.empty())
        return juce::File ("/");

    // "/a/b/" and "/a/b/." name b only when it is a folder: the system
    // refuses them for a file (ENOTDIR), where the tidied path would name it.
    if (lastNameEnd < text.size() && ! isFolder (tidied))
        return std::nullopt;

    return juce::File (juce::String::fromUTF8 (tidied.data(), (int) tidied.size()));
}

} // namespace quill_ark::outside_paths
