/*
 * Fetches the packed page's document from the archive, then walks each address in its HTML that
 * begins with a slash and asks the same archive for it, so a page packed without one of its
 * scripts or stylesheets fails here.
 */
#include <plugin/PageResources.h>
#include <plugin/WebUiArchive.h>

#include <gtest/gtest.h>

using namespace quill_ark;

TEST (WebUiArchive, ThePackedPageServesItsDocumentAndEveryFileTheDocumentNames)
{
    auto& archive = page_resources::getWebUiArchive();
    const auto document = page_resources::fromArchive (archive, "/");

    ASSERT_TRUE (document.has_value());
    EXPECT_EQ (document->mimeType, "text/html");

    const auto html = juce::String::fromUTF8 (reinterpret_cast<const char*> (document->data->data()), (int) document->data->size());
    EXPECT_TRUE (html.contains ("id=\"app\""));

    // Every absolute address in the document is answered from the archive.
    int named = 0;

    for (auto rest = html; rest.contains ("=\"/");)
    {
        // Cutting rest past the match is what ends the loop. The slash is cut off with it and put
        // back for the lookup, so src="/a.js" gives /a.js.
        rest = rest.fromFirstOccurrenceOf ("=\"/", false, false);
        const auto path = "/" + rest.upToFirstOccurrenceOf ("\"", false, false);
        ++named;

        const auto resource = page_resources::fromArchive (archive, page_resources::cleanPath (path));
        ASSERT_TRUE (resource.has_value()) << path;
        EXPECT_FALSE (resource->data->empty()) << path;

        if (path.endsWith (".js"))
        {
            EXPECT_EQ (resource->mimeType, "text/javascript");
        }
        else if (path.endsWith (".css"))
        {
            EXPECT_EQ (resource->mimeType, "text/css");
        }
    }

    // Keeps the test from passing because the loop found no addresses.
    EXPECT_GE (named, 2);
    EXPECT_FALSE (page_resources::fromArchive (archive, "/clip-audio/1.wav").has_value());
}
