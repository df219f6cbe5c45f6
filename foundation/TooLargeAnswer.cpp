/*
 * Builds and recognises one failure text through a shared prefix, so the byte count may vary.
 */
#include "TooLargeAnswer.h"

namespace quill_ark::api
{
namespace
{
const char* const tooLargeStart = "answer larger than ";
} // namespace

juce::String tooLargeFailure (juce::int64 maxAnswerBytes)
{
    return tooLargeStart + juce::String (maxAnswerBytes) + " bytes";
}

bool wasTooLarge (const Response& response)
{
    // A nonzero status rules it out, whatever the text.
    return response.statusCode == 0 && response.failure.startsWith (tooLargeStart);
}

} // namespace quill_ark::api
