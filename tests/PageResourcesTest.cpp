/*
 * Covers the steps that turn a requested path into bytes with a MIME type. The query and fragment
 * are cut off, the rest is looked up in a zip archive, and the type is taken from the extension.
 * The archives are built in memory, so no files on disk are needed. Reading a stream into a vector
 * is checked separately with a larger block of data.
 */
#include <plugin/PageResources.h>

#include <gtest/gtest.h>

using namespace quill_ark;

namespace
{
    /** A zip made in memory with the given entries. */
    std::unique_ptr<juce::ZipFile> makeArchive (const std::vector<std::pair<juce::String, juce::String>>& entries,
                                                juce::MemoryBlock& storage)
    {
        juce::ZipFile::Builder builder;

        // The builder takes ownership of the stream, and true makes the stream copy the text, so
        // it does not depend on the caller's strings when the zip is written later. The 9 asks for
        // the strongest compression.
        for (const auto& [name, content] : entries)
            builder.addEntry (new juce::MemoryInputStream (content.toRawUTF8(), content.getNumBytesAsUTF8(), true),
                              9, name, juce::Time::getCurrentTime());

        juce::MemoryOutputStream out (storage, false);
        builder.writeToStream (out, nullptr);
        // The memory block can be larger than what was written; flushing trims it to the real size
        // before it is read as a zip.
        out.flush();

        // The stream reads the block without copying it, so storage must outlive the returned
        // archive. The archive owns the stream and deletes it.
        return std::make_unique<juce::ZipFile> (new juce::MemoryInputStream (storage, false), true);
    }

    juce::String text (const PageResource& resource)
    {
        // The bytes carry no terminating zero, so the length has to be passed.
        return juce::String::fromUTF8 (reinterpret_cast<const char*> (resource.data->data()), (int) resource.data->size());
    }
}

TEST (PageResources, MimeTypesComeFromTheLowerCasedExtension)
{
    const std::vector<std::pair<juce::String, juce::String>> cases {
        { "css", "text/css" },
        { "html", "text/html" },
        { "js", "text/javascript" },
        { "png", "image/png" },
        { "PNG", "image/png" },
        { "svg", "image/svg+xml" },
        { "woff2", "font/woff2" },
        { "Woff2", "font/woff2" },
        { "wav", "application/octet-stream" },
        { "", "application/octet-stream" },
    };

    for (const auto& [extension, type] : cases)
        EXPECT_EQ (page_resources::getMimeForExtension (extension), type) << extension;
}

TEST (PageResources, PathsLoseTheirQueryAndFragment)
{
    // The cut falls at whichever of "?" and "#" comes first: "/a#b?c" gives "/a".
    EXPECT_EQ (page_resources::cleanPath ("/clip-audio/1.wav?range=0-9#x"), "/clip-audio/1.wav");
    EXPECT_EQ (page_resources::cleanPath ("/a#b?c"), "/a");
    EXPECT_EQ (page_resources::cleanPath ("/?v=2"), "/");
    EXPECT_EQ (page_resources::cleanPath (""), "");
}

TEST (PageResources, ArchiveEntriesAreFoundByExactNameAndTypedByExtension)
{
    // Declared before the archive so that it is destroyed after it.
    juce::MemoryBlock storage;
    auto archive = makeArchive ({ { "index.html", "<!doctype html>" },
                                  { "favicon.png", "png" },
                                  { "fonts/Inter-Regular.woff2", "font" },
                                  { "assets/index-abc.js", "js" },
                                  { "assets/LOGO.SVG", "svg" },
                                  { "LICENSE", "text" } },
                                storage);

    struct Case
    {
        juce::String path;
        juce::String body, type;
    };

    // An empty path and "/" both lead to index.html. LOGO.SVG is found by its exact upper-case
    // name while its type comes from the lower-cased extension, and a name without an extension
    // gets the general binary type.
    const std::vector<Case> found {
        { "", "<!doctype html>", "text/html" },
        { "/", "<!doctype html>", "text/html" },
        { "/favicon.png", "png", "image/png" },
        { "/fonts/Inter-Regular.woff2", "font", "font/woff2" },
        { "/assets/index-abc.js", "js", "text/javascript" },
        { "/assets/LOGO.SVG", "svg", "image/svg+xml" },
        { "/LICENSE", "text", "application/octet-stream" },
    };

    for (const auto& c : found)
    {
        const auto resource = page_resources::fromArchive (*archive, c.path);
        ASSERT_TRUE (resource.has_value()) << c.path;
        EXPECT_EQ (text (*resource), c.body);
        EXPECT_EQ (resource->mimeType, c.type);
    }

    // Wrong case, an unknown name and folder paths all miss, with no fallback to the index page.
    for (const auto* missing : { "/Favicon.png", "/nothing.js", "/assets/", "/fonts", "/clip-audio/1.wav" })
        EXPECT_FALSE (page_resources::fromArchive (*archive, missing).has_value()) << missing;
}

TEST (PageResources, StreamToVectorReadsTheWholeStreamFromItsStart)
{
    juce::MemoryBlock data;

    // Appends one byte of the counter each time, giving 100000 bytes of a varying pattern in which
    // a shifted or missing stretch shows up.
    for (int i = 0; i < 100000; ++i)
        data.append (&i, 1);

    juce::MemoryInputStream stream (data, false);
    // Starts partway in: a read that did not rewind would return 99500 bytes and fail the size
    // check.
    stream.setPosition (500);

    const auto bytes = page_resources::streamToVector (stream);
    // Stops the test on a size mismatch, as the comparison below would otherwise read past the
    // shorter buffer.
    ASSERT_EQ (bytes.size(), data.getSize());
    EXPECT_EQ (std::memcmp (bytes.data(), data.getData(), data.getSize()), 0);
}
