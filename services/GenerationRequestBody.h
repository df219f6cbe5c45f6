#pragma once

#include "GenerationRecords.h"

namespace quill_ark::generation
{

/** Semitones rounded to the nearest integer, a half going to the even
    neighbour (2.5 -> 2, 3.5 -> 4, -0.4 -> 0). Pure. */
int roundTranspose (double semitones);

/** Sets the property to the text only when the text is not empty. The value
    must hold an object; anything else is left alone. */
void setIfNotEmpty (const juce::var& object, const juce::Identifier& name, const juce::String& text);

/** The user request's JSON body, properties in the order the API lists them.
    `uploads` holds one record {"uploadId", "key", "uri", "fileName"} per
    uploaded file: the context clips' first, then the references', then the
    melody's. The request's sessionUuid must be set. Pure. */
juce::var userRequestBody (const GenerationRequest& request, const juce::Array<juce::var>& uploads);

} // namespace quill_ark::generation
