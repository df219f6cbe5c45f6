#pragma once

#include "CancelToken.h"

#include <juce_core/juce_core.h>

namespace quill_ark::api
{

/** Streams a file from a pre-signed or public address (used exactly as
    given, never re-encoded) into the target. The body goes to a sibling
    "<target>.part" that replaces the target only when the whole answer
    arrived, so a failed, cut-short or cancelled download leaves the previous
    file untouched and no partial file. Sends no identity and no token.

    A body larger than api::getMaxDownloadBytes() fails the download with a
    log line that says so. Part files a crashed download left in the target's
    folder (this naming, written by no download now) are removed first.

    The status receives 0 first, then the answer's status. A cancelled
    download returns false; the token (or, when null, the thread's current
    one) cancels it. Blocks the calling worker thread. */
bool download (const juce::String& address,
               const juce::File& target,
               CancelToken* cancel = nullptr,
               int* status = nullptr);

/** Connection time-out of downloads, also their longest silence. */
constexpr int downloadTimeoutMs = 60000;

} // namespace quill_ark::api
