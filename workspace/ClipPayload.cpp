#include "workspace/ClipPayload.h"

#include "page/PageAddress.h"

#include <array>

namespace quill_ark::clip_payload
{
namespace
{
double secondsOf (juce::int64 samples, double sampleRate)
{
    return sampleRate > 0.0 ? (double) samples / sampleRate : 0.0;
}

double sourceDurationOf (const WorkspaceState::DroppedClip& clip)
{
    return secondsOf (clip.sourceEndSample - clip.sourceStartSample, clip.sampleRate);
}
} // namespace

void assignColours (std::vector<WorkspaceState::DroppedClip>& clips)
{
    // Counted once and kept up to date: a thousand new clips cost a
    // thousand steps, not a million.
    std::array<int, colourSlots> uses {};

    for (const auto& clip : clips)
        if (! clip.generated && clip.colorIndex >= 0)
            ++uses[(size_t) (clip.colorIndex % colourSlots)];

    for (auto& clip : clips)
    {
        if (clip.generated || clip.colorIndex >= 0)
            continue;

        int slot = 0;

        for (int s = 1; s < colourSlots; ++s)
            if (uses[(size_t) s] < uses[(size_t) slot])
                slot = s;

        clip.colorIndex = slot;
        ++uses[(size_t) slot];
    }
}

juce::int64 uploadBytes (const WorkspaceState::DroppedClip& clip)
{
    const auto size = clip.file.existsAsFile() ? clip.file.getSize() : (juce::int64) 0;
    const auto sourceDuration = sourceDurationOf (clip);

    if (sourceDuration > 0.0 && clip.durationSeconds < sourceDuration)
        return (juce::int64) (juce::jmax (clip.durationSeconds, 0.0) * (double) size / sourceDuration);

    return size;
}

juce::String sourceAudioUrlFor (const WorkspaceState::DroppedClip& clip)
{
    if (! clip.ready)
        return {};

    return juce::String (page_address::root) + "clip-source-audio/" + juce::String (clip.id) + ".wav";
}

juce::var describe (const WorkspaceState::DroppedClip& clip, juce::String audioUrl)
{
    // The range makes the address change with every trim, so the page never
    // reuses audio it fetched for an older range.
    if (audioUrl.isNotEmpty())
        audioUrl << "?range=" << clip.startSample << "-" << clip.endSample;

    auto* object = new juce::DynamicObject();
    object->setProperty ("id", clip.id);
    object->setProperty ("name", clip.file.getFileName());
    object->setProperty ("path", clip.file.getFullPathName());
    object->setProperty ("source", clip.source);
    object->setProperty ("status", clip.status);
    object->setProperty ("ready", clip.ready);
    object->setProperty ("durationSeconds", clip.durationSeconds);
    object->setProperty ("startSeconds", clip.startSeconds);
    object->setProperty ("sampleRate", clip.sampleRate);
    object->setProperty ("channels", clip.channels);
    object->setProperty ("colorIndex", clip.colorIndex);
    object->setProperty ("trimmed", clip.startSample > 0 || clip.endSample >= 0);
    object->setProperty ("uploadBytes", uploadBytes (clip));
    object->setProperty ("sourceDurationSeconds", sourceDurationOf (clip));
    object->setProperty ("trimStartSeconds", secondsOf (clip.startSample - clip.sourceStartSample, clip.sampleRate));
    object->setProperty ("trimEndSeconds", secondsOf (clip.endSample - clip.sourceStartSample, clip.sampleRate));
    object->setProperty ("audioUrl", audioUrl);
    object->setProperty ("sourceAudioUrl", sourceAudioUrlFor (clip));
    return juce::var (object);
}

juce::var clipsEvent (const std::vector<WorkspaceState::DroppedClip>& clips, const AudioUrlFor& audioUrlFor)
{
    juce::Array<juce::var> list;

    for (const auto& clip : clips)
        if (! clip.generated)
            list.add (describe (clip, audioUrlFor ? audioUrlFor (clip) : juce::String()));

    auto* payload = new juce::DynamicObject();
    payload->setProperty ("clips", list);
    return juce::var (payload);
}

} // namespace quill_ark::clip_payload
