#pragma once

#include <juce_core/juce_core.h>

namespace quill_ark::api
{

/** Scheme, host and port of the service's REST API, as built in (for example
    "https://api.example.org"); tokens go to this origin only. A test build
    starts with the origin QUILLARK_TEST_SERVICE_ORIGIN names, when set, for
    both the API and the asset host. Any thread. */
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

/** The longest an API request or asset-host read may take in all, however
    steadily a slow answer trickles in. */
constexpr int apiDeadlineMs = 4 * apiTimeoutMs;

/** Size limit of a downloaded file, built in: a generated stem is far
    smaller. */
constexpr juce::int64 maxDownloadBytes = (juce::int64) 1024 * 1024 * 1024;

/** The size limit downloads use now (maxDownloadBytes unless a test set
    another). Any thread. */
juce::int64 getMaxDownloadBytes();

#if QUILLARK_TEST_HOOKS
/** Points the client at a stand-in service; test builds only. Call it while
    no request runs. */
void setOriginsForTesting (const juce::String& apiOrigin, const juce::String& assetBaseUrl);

/** Restores the addresses the program started with: the built-in ones, or
    the stand-in's that QUILLARK_TEST_SERVICE_ORIGIN names. Test builds only. */
void resetOriginsForTesting();

/** Sets the download size limit; a negative value restores the built-in
    one. Test builds only. */
void setMaxDownloadBytesForTesting (juce::int64 bytes);
#endif

} // namespace quill_ark::api
