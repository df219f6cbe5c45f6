/*
 * Turns a probe into the clip's ranges, format, times and status. The asked range gives the new
 * source range, and an earlier crop is carried into it as offsets from the source start.
 */
#include "workspace/ClipResolve.h"
#include "workspace/CropRefit.h"

namespace quill_ark::clip_resolve
{

Outcome apply (WorkspaceState::DroppedClip& clip, const ClipProbe& probe)
{
    clip.probedFrom = probe.stamp;

    if (probe.status != ClipProbe::readable)
    {
        const auto missing = probe.status == ClipProbe::missing;
        clip.ready = false;
        clip.status = missing ? "Waiting for the file to appear..." : "Unsupported or unreadable audio format";
        return missing ? Outcome::missing : Outcome::unreadable;
    }

    const auto length = probe.length;
    // Asked for 1000 to -1 in a file of 5000 samples, a is 1000 and b is 5000. A start of 9000 is
    // clipped to 5000, which leaves the range empty and is refused below.
    const auto a = clip.askedStartSample < 0 ? (juce::int64) 0 : juce::jmin (clip.askedStartSample, length);
    const auto e = clip.askedEndSample > a ? clip.askedEndSample : length;
    const auto b = juce::jmin (e, length);

    if (b <= a)
    {
        clip.ready = false;
        clip.status = "The dropped range is empty or outside the file";
        return Outcome::outOfRange;
    }

    // These read the old source range and rate, so they must come before the assignments below.
    const auto resolvedBefore = clip.sourceEndSample >= 0 && clip.sampleRate > 0.0;
    const crop_refit::Offsets whole { 0, b - a };
    const crop_refit::Offsets crop { clip.startSample - clip.sourceStartSample, clip.endSample - clip.sourceStartSample };
    const auto uncropped = ! resolvedBefore || crop == crop_refit::Offsets { 0, clip.sourceEndSample - clip.sourceStartSample };
    const auto refit = uncropped ? std::nullopt : crop_refit::refitted (crop, clip.sampleRate, b - a, probe.sampleRate);
    const auto kept = refit.value_or (whole);

    // Stored on the first resolve only. Later ones add the cut to this fixed place, so repeated
    // probes don't shift the clip further.
    if (! resolvedBefore)
        clip.sourceStartSeconds = clip.startSeconds;

    clip.sourceStartSample = a;
    clip.sourceEndSample = b;
    clip.startSample = a + kept.start;
    clip.endSample = a + kept.end;
    clip.sampleRate = probe.sampleRate;
    clip.channels = (int) probe.channels;
    clip.durationSeconds = probe.sampleRate > 0.0 ? (double) (kept.end - kept.start) / probe.sampleRate : 0.0;

    // With a source place of 10 seconds and a cut of 96000 samples at 48000 Hz, the clip starts at
    // 12. A source place of 0 leaves the start alone.
    if (clip.sourceStartSeconds > 0.0 && probe.sampleRate > 0.0)
        clip.startSeconds = clip.sourceStartSeconds + (double) kept.start / probe.sampleRate;

    clip.status = "Ready";
    clip.ready = true;
    return uncropped || refit.has_value() ? Outcome::ready : Outcome::cropLost;
}

} // namespace quill_ark::clip_resolve
