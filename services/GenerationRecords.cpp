/*
 * Small pure helpers around the generation records: they name the melody a request sends, turn
 * phase numbers into text and build the run reported when nothing was read back. None of them
 * touches shared state.
 */
#include "GenerationRecords.h"

namespace quill_ark
{

juce::String sentMelodyName (const GenerationRequest& request)
{
    // A name without rendered audio is dropped, because only the audio decides whether a melody is
    // sent.
    return request.hasMelody() ? request.melodyName : juce::String();
}

juce::String phaseStatusText (int phase)
{
    switch (phase)
    {
        case GenerationState::submitting: return "submitting";
        case GenerationState::accepted:   return "accepted";
        case GenerationState::failed:     return "failed";
        default:                          return "idle";
    }
}

juce::String phaseLogText (int phase)
{
    switch (phase)
    {
        case GenerationState::idle:       return "idle";
        case GenerationState::submitting: return "submitting";
        case GenerationState::accepted:   return "accepted";
        default:                          return "?";
    }
}

// The returned var takes shared ownership of the new object, so nobody deletes it. Each call
// builds a fresh one that the receiver may change.
juce::var emptyRun (const GenerationState::Dialog& dialog)
{
    auto* run = new juce::DynamicObject();
    run->setProperty ("uuid", dialog.requestUuid);
    run->setProperty ("dialogUuid", dialog.uuid);
    run->setProperty ("items", juce::Array<juce::var>());
    return juce::var (run);
}

} // namespace quill_ark
