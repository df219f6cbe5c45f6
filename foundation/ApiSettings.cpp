#include "ApiSettings.h"

#include <atomic>

namespace quill_ark::api
{
namespace
{
struct Origins
{
    juce::CriticalSection lock;
    juce::String api { QUILLARK_API_BASE_URL };
    juce::String assets { QUILLARK_ASSET_BASE_URL };
};

Origins& origins()
{
    static Origins instance;
    return instance;
}

std::atomic<juce::int64> downloadLimit { maxDownloadBytes };

juce::String withoutTrailingSlash (const juce::String& text)
{
    return text.trimCharactersAtEnd ("/");
}
} // namespace

juce::String getApiOrigin()
{
    auto& o = origins();
    const juce::ScopedLock sl (o.lock);
    return withoutTrailingSlash (o.api);
}

juce::String getBaseUrl()
{
    return getApiOrigin() + "/prod/api/v1";
}

juce::String getAssetBaseUrl()
{
    auto& o = origins();
    const juce::ScopedLock sl (o.lock);
    return withoutTrailingSlash (o.assets);
}

juce::int64 getMaxDownloadBytes()
{
    return downloadLimit.load();
}

juce::String getApplicationId() { return "Quillark"; }
juce::String getClientVersion() { return QUILLARK_CLIENT_VERSION; }
juce::String getClientOs() { return "linux"; }

#if QUILLARK_TEST_HOOKS
void setOriginsForTesting (const juce::String& apiOrigin, const juce::String& assetBaseUrl)
{
    auto& o = origins();
    const juce::ScopedLock sl (o.lock);
    o.api = apiOrigin;
    o.assets = assetBaseUrl;
}

void resetOriginsForTesting()
{
    setOriginsForTesting (QUILLARK_API_BASE_URL, QUILLARK_ASSET_BASE_URL);
}

void setMaxDownloadBytesForTesting (juce::int64 bytes)
{
    downloadLimit = bytes < 0 ? maxDownloadBytes : bytes;
}
#endif

} // namespace quill_ark::api
