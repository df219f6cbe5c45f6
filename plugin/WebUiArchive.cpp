/*
 * Wraps the zip embedded in the binary in a function-local static, whose initialisation C++ runs
 * once even when threads race for it.
 */
#include "WebUiArchive.h"

#include <WebviewAssets.h>

namespace quill_ark::page_resources
{

juce::ZipFile& getWebUiArchive()
{
    static juce::ZipFile archive = []
    {
        int size = 0;
        const auto* data = webview_assets::getNamedResource ("webui_zip", size);
        // Without data the stream is empty, so the archive has no entries.
        return juce::ZipFile (new juce::MemoryInputStream (data, data != nullptr ? (size_t) size : 0, false), true);
    }();

    return archive;
}

} // namespace quill_ark::page_resources
