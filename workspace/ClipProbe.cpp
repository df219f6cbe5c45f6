/*
 * Probes a file by ruling out one obstacle after another, moving the status from missing to
 * unreadable to readable, so that each early return already carries the right answer.
 */
#include "workspace/ClipProbe.h"
#include "workspace/RegularFile.h"

#include "foundation/StoppableReading.h"

namespace quill_ark
{

ClipProbe probeClip (juce::AudioFormatManager& formats, const juce::File& file)
{
    ClipProbe probe;
    probe.stamp = file_stamp::of (file);

    // A folder leaves here still marked missing, with its stamp taken.
    if (! probe.stamp.found() || file.isDirectory())
        return probe;

    probe.status = ClipProbe::unreadable;

    if (! isRegularFile (file))
        return probe;

    const auto reader = openStoppableReader (formats, file);

    if (reader == nullptr)
        return probe;

    probe.status = ClipProbe::readable;
    probe.length = reader->lengthInSamples;
    probe.sampleRate = reader->sampleRate;
    probe.channels = reader->numChannels;
    return probe;
}

} // namespace quill_ark
