#pragma once

#include <juce_core/juce_core.h>

namespace quill_ark::api
{

/** Scheme, host and port of the service's REST API, as built in (for example
    "https://api.example.org"); tokens go to this origin only. Any thread. */
juce::String getApiOrigin();

/** The address every API path is appended to: the API origin followed by the
    API's fixed path. Any thread. */
juce::String getBaseUrl();

/** Scheme, host and port of the asset host. Any thread. */
juce::String getAssetBaseUrl();

/** The identity this client gives the service. */
juce::String getApplicationId();
juce::String getClientVersion();
juce::String getClientOs();

/** Size limit of an API or asset-host answer; a larger answer is refused. */
constexpr juce::int64 maxAnswerBytes = 16 * 1024 * 1024;

/** Connection time-out of API requests and asset-host reads. */
constexpr int apiTimeoutMs = 15000;

#if QUILLARK_TEST_HOOKS
/** Points the client at a stand-in service; test builds only. Call it while
    no request runs. */
void setOriginsForTesting (const juce::String& apiOrigin, const juce::String& assetBaseUrl);

/** Restores the built-in addresses; test builds only. */
void resetOriginsForTesting();
#endif

} // namespace quill_ark::api
