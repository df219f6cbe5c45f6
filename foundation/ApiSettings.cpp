#include "ApiSettings.h"

#include <atomic>

namespace quill_ark::api
{
namespace
{
#if QUILLARK_TEST_HOOKS
/** A test run hands the programs it starts the address of its own stand-in,
    on a port picked for that run, so that runs on one machine (and a
    stand-in the user keeps open) never meet on the built-in port. Test
    builds only: a shipped build reads no setting from its environment. */
juce::String startingOrigin (const char* builtIn)
{
    const auto given = juce::SystemStats::getEnvironmentVariable ("QUILLARK_TEST_SERVICE_ORIGIN", {});
    return given.isNotEmpty() ? given : juce::String (builtIn);
}
#else
juce::String startingOrigin (const char* builtIn) { return builtIn; }
#endif

struct Origins
{
    juce::CriticalSection lock;
    juce::String api { startingOrigin (QUILLARK_API_BASE_URL) };
    juce::String assets { startingOrigin (QUILLARK_ASSET_BASE_URL) };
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
    setOriginsForTesting (startingOrigin (QUILLARK_API_BASE_URL), startingOrigin (QUILLARK_ASSET_BASE_URL));
}

void setMaxDownloadBytesForTesting (juce::int64 bytes)
{
    downloadLimit = bytes < 0 ? maxDownloadBytes : bytes;
}
#endif

} // namespace quill_ark::api
