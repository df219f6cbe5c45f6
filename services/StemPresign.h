#pragma once

#include "foundation/ApiResponse.h"

namespace quill_ark::stems
{

/** What the service answered for one stem uri. */
struct PresignedUrl
{
    api::Response response;
    /** The pre-signed address; empty when the answer was not 2xx, held none,
        or held one this client may not open. */
    juce::String url;
    /** An address was given but the address policy refused it (already
        logged, its signature masked). */
    bool refusedAddress = false;
};

/** Asks the service for a pre-signed address of a stem (POST
    "/dialogs/dialog/stems/presigned-url" with {"uri"}, plus "isWaveform": true
    for waveform data). The address is taken from "url", "presignedUrl",
    "signedUrl" or "downloadUrl", else from a bare text answer, and must pass
    the address policy (https, or http to loopback). Blocks the calling
    worker thread; the thread's cancel token ends it. */
PresignedUrl requestPresignedUrl (const juce::String& uri, bool isWaveform, const juce::String& accessToken);

/** "presign <status> for <uri>", or "presign unreachable for <uri>". */
juce::String describeRefusal (int status, const juce::String& uri);

} // namespace quill_ark::stems
