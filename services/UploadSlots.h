#pragma once

#include <juce_core/juce_core.h>

namespace quill_ark::uploads
{

/** The MIME type an audio file is announced with, from its extension in any
    case; "application/octet-stream" for anything unknown. Pure. */
juce::String contentTypeFor (const juce::File& file);

/** One pre-signed upload slot as the presign answer describes it. */
struct Slot
{
    juce::var fields;  ///< the slot as it came, for messages
    juce::String uploadId, key, uri, url;

    bool isComplete() const { return uploadId.isNotEmpty() && key.isNotEmpty() && uri.isNotEmpty() && url.isNotEmpty(); }
};

/** The slots of a presign answer: the answer itself when it is an array,
    else the first of "uploads", "files", "presignedUrls", "urls", "data"
    that holds an array; none when no key does. Pure. */
juce::Array<Slot> readSlots (const juce::var& answer);

} // namespace quill_ark::uploads
