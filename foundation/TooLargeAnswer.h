#pragma once

#include "ApiResponse.h"

namespace quill_ark::api
{

/** The failure of a response whose answer was larger than its request may
    read ("answer larger than <n> bytes"). Pure; any thread. */
juce::String tooLargeFailure (juce::int64 maxAnswerBytes);

/** Whether a response came to nothing because its answer was larger than
    its request may read: the server was reached and answered. Pure; any
    thread. */
bool wasTooLarge (const Response& response);

} // namespace quill_ark::api
