/*
 * Serves the page's files out of a zip archive and works out their content types. fromArchive
 * turns a path into an entry name, refuses names that could lead outside, searches the entries one
 * by one and reads the match under a size cap. It expects a path without query or fragment, which
 * cleanPath provides.
 */
#include "PageResources.h"

#include <cstdint>
#include <limits>
#include <map>

namespace quill_ark::page_resources
{

juce::String getMimeForExtension (const juce::String& extension)
{
    // Built on the first call and only read afterwards, so concurrent lookups need no lock. Keys
    // are lower case and carry no dot.
    static const std::map<juce::String, juce::String> types {
        { "css", "text/css" },
        { "html", "text/html" },
        { "js", "text/javascript" },
        { "png", "image/png" },
        { "svg", "image/svg+xml" },
        { "woff2", "font/woff2" }
    };

    const auto found = types.find (extension.toLowerCase());
    return found != types.end() ? found->second : juce::String ("application/octet-stream");
}

std::vector<std::byte> streamToVector (juce::InputStream& stream)
{
    const auto total = stream.getTotalLength();
    // A stream that reports a negative (unknown) length gives an empty vector here; readCapped
    // handles such streams itself.
    std::vector<std::byte> result (static_cast<std::size_t> (juce::jmax<juce::int64> (0, total)));
    stream.setPosition (0);

    // InputStream::read takes an int: read in pieces well below its limit.
    constexpr std::size_t largestRead = 1879048192;
    std::size_t filled = 0;

    while (filled < result.size())
    {
        const auto wanted = static_cast<int> (std::min (largestRead, result.size() - filled));
        const auto got = stream.read (result.data() + filled, wanted);

        // Zero means the end and a negative value an error; without this exit the loop would spin
        // forever.
        if (got <= 0)
            break;

        filled += static_cast<std::size_t> (got);
    }

    return result;
}

std::optional<std::vector<std::byte>> readCapped (juce::InputStream& stream, std::size_t maxBytes)
{
    const auto total = stream.getTotalLength();

    if (total >= 0)
    {
        // Checked before streamToVector allocates, so an oversized claim costs no memory.
        if (static_cast<std::uint64_t> (total) > maxBytes)
            return std::nullopt;

        return streamToVector (stream);
    }

    std::vector<std::byte> result;
    std::byte chunk[16384];

    for (;;)
    {
        const auto got = stream.read (chunk, (int) sizeof (chunk));

        if (got <= 0)
            return result;

        // Checked before the insert, so the result never passes the cap. With maxBytes 20000, a
        // first full chunk of 16384 is kept, and a second would make 32768, so nothing is
        // returned.
        if (result.size() + static_cast<std::size_t> (got) > maxBytes)
            return std::nullopt;

        result.insert (result.end(), chunk, chunk + got);
    }
}

bool isSafeEntryName (const juce::String& name)
{
    if (name.isEmpty() || name.startsWithChar ('/') || name.containsChar ('\\'))
        return false;

    // Whole segments are compared: "a/../b" is refused, while "a..b" passes.
    for (const auto& segment : juce::StringArray::fromTokens (name, "/", {}))
        if (segment == ".." || segment == ".")
            return false;

    return true;
}

juce::String cleanPath (const juce::String& path)
{
    return path.upToFirstOccurrenceOf ("?", false, false).upToFirstOccurrenceOf ("#", false, false);
}

std::optional<PageResource> fromArchive (juce::ZipFile& archive, const juce::String& cleanedPath)
{
    // "/js/app.js" becomes "js/app.js". A path with no "/" at all becomes empty, which the name
    // check below refuses.
    const auto name = cleanedPath.isEmpty() || cleanedPath == "/" ? juce::String ("index.html")
                                                                  : cleanedPath.fromFirstOccurrenceOf ("/", false, false);

    // The page's largest file is a few hundred kilobytes.
    constexpr std::size_t largestEntry = 32 * 1024 * 1024;

    if (! isSafeEntryName (name))
        return std::nullopt;

    for (int i = 0; i < archive.getNumEntries(); ++i)
    {
        const auto* entry = archive.getEntry (i);

        if (entry == nullptr || entry->filename != name)
            continue;

        std::unique_ptr<juce::InputStream> stream (archive.createStreamForEntry (i));

        if (stream == nullptr)
            return std::nullopt;

        // A name without a dot is looked up whole, which normally ends in the default type.
        const auto extension = name.containsChar ('.') ? name.fromLastOccurrenceOf (".", false, false) : name;
        auto bytes = readCapped (*stream, largestEntry);

        if (! bytes)
            return std::nullopt;

        return PageResource { std::move (*bytes), getMimeForExtension (extension) };
    }

    return std::nullopt;
}

} // namespace quill_ark::page_resources
