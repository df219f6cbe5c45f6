/*
 * Picks the content type an audio file is announced with and turns the presign answer into upload
 * slots. Each text field may come under more than one key, and incomplete entries are kept.
 */
#include "UploadSlots.h"

#include "foundation/JsonReading.h"

namespace quill_ark::uploads
{

juce::String contentTypeFor (const juce::File& file)
{
    static const std::pair<const char*, const char*> types[] = {
        { ".wav", "audio/wav" },   { ".aif", "audio/aiff" }, { ".aiff", "audio/aiff" },
        { ".flac", "audio/flac" }, { ".mp3", "audio/mpeg" }, { ".m4a", "audio/mp4" },
        { ".ogg", "audio/ogg" },   { ".aac", "audio/aac" },  { ".opus", "audio/opus" },
    };

    // The table is matched against the whole extension, dot included, so "TAKE.WAV" becomes ".wav"
    // and gives "audio/wav".
    const auto extension = file.getFileExtension().toLowerCase();

    for (const auto& [ending, type] : types)
        if (extension == ending)
            return type;

    return "application/octet-stream";
}

juce::Array<Slot> readSlots (const juce::var& answer)
{
    const juce::Array<juce::var>* list = answer.getArray();

    for (const auto* key : { "uploads", "files", "presignedUrls", "urls", "data" })
    {
        if (list != nullptr)
            break;

        // A missing key, or an answer that is no object, yields a void var whose getArray is null,
        // so the search goes on.
        list = answer[key].getArray();
    }

    juce::Array<Slot> slots;

    if (list == nullptr)
        return slots;

    for (const auto& item : *list)
    {
        Slot slot;
        slot.fields = item;
        slot.uploadId = api::getStringProperty (item, { "uploadId", "id" });
        slot.key = api::getStringProperty (item, { "key", "objectKey", "path" });
        slot.uri = api::getStringProperty (item, { "uri", "objectUri" });
        slot.url = api::getStringProperty (item, { "url", "uploadUrl", "presignedUrl", "signedUrl" });
        slots.add (slot);
    }

    return slots;
}

} // namespace quill_ark::uploads
