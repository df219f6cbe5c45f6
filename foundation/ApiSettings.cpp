#include "ApiSettings.h"

#include "Log.h"
#include "LogRedaction.h"

#include <atomic>

namespace quill_ark::api
{
namespace
{
#if QUILLARK_TEST_HOOKS
/** Whether the text is exactly "http://127.0.0.1:" and a port from 1 to
    65535 in digits: the only origin a stand-in service has. */
bool isStandInOrigin (const juce::String& origin)
{
    const juce::String prefix ("http://127.0.0.1:");

    if (! origin.startsWith (prefix))
        return false;

    const auto port = origin.substring (prefix.length());

    if (port.isEmpty() || port.length() > 5 || ! port.containsOnly ("0123456789"))
        return false;

    const auto number = port.getIntValue();
    return number >= 1 && number <= 65535;
}

/** A test run hands the programs it starts the address of its own stand-in,
    on a port picked for that run, so that runs on one machine (and a
    stand-in the user keeps open) never meet on the built-in port. Test
    builds only: a shipped build reads no setting from its environment.
    Nothing but a stand-in's origin is taken from it, since the tokens go
    wherever this points (and a plain cmake build is a test build): any
    other value is ignored, with a log line. Empty when none is taken. */
juce::String givenOrigin()
{
    const auto given = juce::SystemStats::getEnvironmentVariable ("QUILLARK_TEST_SERVICE_ORIGIN", {});

    if (given.isEmpty() || isStandInOrigin (given))
        return given;

    if (log::isEnabled (log::warn))
        log::write (log::warn, "api", "ignoring QUILLARK_TEST_SERVICE_ORIGIN \"" + log::networkText (given)
                                          + "\": only http://127.0.0.1:<port> is taken from the environment");

    return {};
}
#else
juce::String givenOrigin() { return {}; }
#endif

struct Origins
{
    Origins() { start(); }

    /** The addresses the program starts with: the built-in ones, unless a
        stand-in's origin was given. */
    void start()
    {
        const auto given = givenOrigin();
        const juce::ScopedLock sl (lock);
        api = given.isNotEmpty() ? given : juce::String (QUILLARK_API_BASE_URL);
        assets = given.isNotEmpty() ? given : juce::String (QUILLARK_ASSET_BASE_URL);
    }

    juce::CriticalSection lock;
    juce::String api, assets;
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
    origins().start();
}

void setMaxDownloadBytesForTesting (juce::int64 bytes)
{
    downloadLimit = bytes < 0 ? maxDownloadBytes : bytes;
}
#endif

} // namespace quill_ark::api
