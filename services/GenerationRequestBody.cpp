/*
 * Builds the JSON body of a user request from the prompt settings and the upload records. The
 * records are matched to the request's files by position alone: context clips, then references,
 * then the melody, so uploads must keep that order. Optional settings that are unset leave no
 * property behind.
 */
#include "GenerationRequestBody.h"

#include <cmath>

namespace quill_ark::generation
{
namespace
{
    // The var counts references to its object, so copies of it share that object: adding an item
    // to an array and changing it later changes the same thing.
    juce::var newObject() { return juce::var (new juce::DynamicObject()); }

    // Clip i takes the uri of upload i. When there are fewer uploads than clips, the clips left
    // over are omitted rather than sent without an address.
    juce::var contextItems (const GenerationRequest& request, const juce::Array<juce::var>& uploads)
    {
        juce::Array<juce::var> items;

        for (int i = 0; i < request.context.size() && i < uploads.size(); ++i)
        {
            const auto& clip = request.context.getReference (i);
            auto item = newObject();
            item.getDynamicObject()->setProperty ("uri", uploads[i]["uri"]);
            item.getDynamicObject()->setProperty ("duration", clip.duration);
            item.getDynamicObject()->setProperty ("startTime", clip.startTime);
            items.add (item);
        }

        return items;
    }

    /** The reference records as the API wants them: without their "uri". */
    juce::var uploadedMedias (const GenerationRequest& request, const juce::Array<juce::var>& uploads)
    {
        juce::Array<juce::var> medias;
        const auto first = request.context.size();

        // References start right after the context clips: with 2 clips and 3 references they are
        // uploads 2, 3 and 4.
        for (int i = first; i < first + request.references.size() && i < uploads.size(); ++i)
        {
            auto media = newObject();

            // A record that is not an object still adds an empty entry, so the list keeps one
            // entry per upload it visits.
            if (auto* record = uploads[i].getDynamicObject())
                for (const auto& property : record->getProperties())
                    if (property.name != juce::Identifier ("uri"))
                        media.getDynamicObject()->setProperty (property.name, property.value);

            medias.add (media);
        }

        return medias;
    }

    juce::var quillArkObject (const GenerationRequest& request, const juce::Array<juce::var>& uploads)
    {
        auto body = newObject();
        // A plain pointer into body, valid as long as body holds the object; properties set
        // through either one land in the same place.
        auto* o = body.getDynamicObject();

        o->setProperty ("promptMode", request.promptMode);
        o->setProperty ("bpm", request.bpm);
        o->setProperty ("context", contextItems (request, uploads));
        o->setProperty ("contextDuration", request.contextDuration);
        setIfNotEmpty (body, "timeSignature", request.timeSignature);
        setIfNotEmpty (body, "key", request.key);
        setIfNotEmpty (body, "genre", request.genre);

        if (request.variations.has_value())
            o->setProperty ("variations", *request.variations);

        // An unset list leaves the property out, while a list that is set but empty is sent as an
        // empty array.
        if (request.instruments.has_value())
        {
            juce::Array<juce::var> names;

            for (const auto& name : *request.instruments)
                names.add (name);

            o->setProperty ("instruments", names);
        }

        if (request.stemsCount.has_value())
            o->setProperty ("stemsCount", *request.stemsCount);

        // The melody is the last upload: with 2 clips and 3 references its index is 5. If that
        // record is absent, the melody is left out of the body.
        const auto melodyIndex = request.context.size() + request.references.size();

        if (request.hasMelody() && melodyIndex < uploads.size())
        {
            auto melody = newObject();
            melody.getDynamicObject()->setProperty ("uri", uploads[melodyIndex]["uri"]);
            melody.getDynamicObject()->setProperty ("name", request.melodyName);
            melody.getDynamicObject()->setProperty ("transpose", roundTranspose (request.transpose));
            o->setProperty ("melody", melody);
        }

        return body;
    }
} // namespace

int roundTranspose (double semitones)
{
    // NaN and infinity have no integer value, and converting them to int would be undefined.
    if (! std::isfinite (semitones))
        return 0;

    // The default rounding mode sends a half to the even neighbour; the
    // result is an int, so -0.4 gives 0, never "-0".
    const auto rounded = std::nearbyint (juce::jlimit (-1.0e6, 1.0e6, semitones));
    // The clamp before rounding keeps this conversion within int: 5e9 becomes 1000000.
    return (int) rounded;
}

void setIfNotEmpty (const juce::var& object, const juce::Identifier& name, const juce::String& text)
{
    // The const var is only a handle; the object it refers to can still be changed, which is how
    // callers see the new property.
    if (auto* o = object.getDynamicObject(); o != nullptr && text.isNotEmpty())
        o->setProperty (name, text);
}

juce::var userRequestBody (const GenerationRequest& request, const juce::Array<juce::var>& uploads)
{
    auto body = newObject();
    auto* o = body.getDynamicObject();

    o->setProperty ("applicationId", "Quillark");
    o->setProperty ("sessionUuid", request.sessionUuid);

    // The list is present only for a request with references, whereas the context array inside
    // quillArk is written even when empty.
    if (! request.references.isEmpty())
        o->setProperty ("uploadedMedias", uploadedMedias (request, uploads));

    setIfNotEmpty (body, "chatText", request.chatText);
    o->setProperty ("quillArk", quillArkObject (request, uploads));
    return body;
}

} // namespace quill_ark::generation
