/*
 * Builds what the page is told about the context clips. clipsEvent walks the list, leaves out
 * generated clips and has describe turn each other one into an object. describe looks at the file
 * once and takes both the upload size and the stamp in the source address from that look, so the
 * two agree. assignColours is a separate step that changes the clips themselves, so it has to run
 * before clipsEvent for a new clip's slot to show in the payload.
 */
#include "workspace/ClipPayload.h"

#include "page/PageAddress.h"

#include <array>
#include <cerrno>

#include <sys/stat.h>

namespace quill_ark::clip_payload
{
namespace
{
// A rate of 0 or less gives 0 instead of a division by zero, so callers need no check of their
// own.
double secondsOf (juce::int64 samples, double sampleRate)
{
    return sampleRate > 0.0 ? (double) samples / sampleRate : 0.0;
}

// Measures the probed range, not the current crop: samples 48000 to 144000 at 48000 Hz give 2
// seconds.
double sourceDurationOf (const WorkspaceState::DroppedClip& clip)
{
    return secondsOf (clip.sourceEndSample - clip.sourceStartSample, clip.sampleRate);
}

/** One look at a clip's file, as its list entry needs it (the list is built
    for every clip each time it is sent): the size anything but a folder
    counts by (0 for nothing), and the file's stamp. */
struct Look
{
    juce::int64 size = 0;
    FileStamp stamp;
};

Look lookAt (const juce::File& file)
{
    struct stat info {};

    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
    {
        Look missing;
        // A failed look must carry a non-zero error, so ENOENT stands in should errno be 0.
        missing.stamp.error = errno != 0 ? errno : ENOENT;
        return missing;
    }

    return { S_ISDIR (info.st_mode) ? (juce::int64) 0 : (juce::int64) info.st_size, file_stamp::ofInfo (info) };
}

juce::int64 uploadBytesOf (const WorkspaceState::DroppedClip& clip, juce::int64 size)
{
    const auto sourceDuration = sourceDurationOf (clip);

    // Scales only a clip used for less than its source: 15 of 60 seconds of a 10,000,000 byte file
    // count as 2,500,000. A negative duration counts as 0. Without a known source duration there
    // is no share to work out, and the full size is returned.
    if (sourceDuration > 0.0 && clip.durationSeconds < sourceDuration)
        return (juce::int64) (juce::jmax (clip.durationSeconds, 0.0) * (double) size / sourceDuration);

    return size;
}
} // namespace

void assignColours (std::vector<WorkspaceState::DroppedClip>& clips)
{
    // Counted once and kept up to date: a thousand new clips cost a
    // thousand steps, not a million.
    std::array<int, colourSlots> uses {};

    // All existing colours are counted before any is given, so a coloured clip late in the list
    // still counts for an uncoloured one ahead of it. The remainder keeps a large index inside the
    // array: 14 counts for slot 2.
    for (const auto& clip : clips)
        if (! clip.generated && clip.colorIndex >= 0)
            ++uses[(size_t) (clip.colorIndex % colourSlots)];

    for (auto& clip : clips)
    {
        if (clip.generated || clip.colorIndex >= 0)
            continue;

        int slot = 0;

        // The strict comparison keeps the lowest slot on a tie: with only slot 0 used, slot 1 wins
        // over the equally unused slots after it, and the next clip gets slot 2.
        for (int s = 1; s < colourSlots; ++s)
            if (uses[(size_t) s] < uses[(size_t) slot])
                slot = s;

        clip.colorIndex = slot;
        ++uses[(size_t) slot];
    }
}

juce::int64 uploadBytes (const WorkspaceState::DroppedClip& clip)
{
    return uploadBytesOf (clip, lookAt (clip.file).size);
}

juce::String sourceAudioUrlFor (const WorkspaceState::DroppedClip& clip, const FileStamp& file)
{
    if (! clip.ready)
        return {};

    return juce::String (page_address::root) + "clip-source-audio/" + juce::String (clip.id) + ".wav?v=" + file_stamp::token (file);
}

// The address is taken by value because the range is appended to it: "a.wav?v=1" becomes
// "a.wav?v=1&range=0-48000". An empty address stays empty, so a clip without cached audio is not
// given a bare query.
juce::var describe (const WorkspaceState::DroppedClip& clip, juce::String audioUrl)
{
    // The range makes the address change with every trim, so the page never
    // reuses audio it fetched for an older range.
    if (audioUrl.isNotEmpty())
        audioUrl << (audioUrl.containsChar ('?') ? "&" : "?") << "range=" << clip.startSample << "-" << clip.endSample;

    const auto file = lookAt (clip.file);

    // Names made once: a juce::Identifier made from text looks it up in a
    // shared pool, eighteen times a clip.
    static const struct Keys
    {
        const juce::Identifier id { "id" };
        const juce::Identifier name { "name" };
        const juce::Identifier path { "path" };
        const juce::Identifier source { "source" };
        const juce::Identifier status { "status" };
        const juce::Identifier ready { "ready" };
        const juce::Identifier durationSeconds { "durationSeconds" };
        const juce::Identifier startSeconds { "startSeconds" };
        const juce::Identifier sampleRate { "sampleRate" };
        const juce::Identifier channels { "channels" };
        const juce::Identifier colorIndex { "colorIndex" };
        const juce::Identifier trimmed { "trimmed" };
        const juce::Identifier uploadBytes { "uploadBytes" };
        const juce::Identifier sourceDurationSeconds { "sourceDurationSeconds" };
        const juce::Identifier trimStartSeconds { "trimStartSeconds" };
        const juce::Identifier trimEndSeconds { "trimEndSeconds" };
        const juce::Identifier audioUrl { "audioUrl" };
        const juce::Identifier sourceAudioUrl { "sourceAudioUrl" };
    } keys;

    // The juce::var returned below shares ownership of this reference-counted object, which goes
    // away with its last holder, so nothing here deletes it.
    auto* object = new juce::DynamicObject();
    object->setProperty (keys.id, clip.id);
    object->setProperty (keys.name, clip.file.getFileName());
    object->setProperty (keys.path, clip.file.getFullPathName());
    object->setProperty (keys.source, clip.source);
    object->setProperty (keys.status, clip.status);
    object->setProperty (keys.ready, clip.ready);
    object->setProperty (keys.durationSeconds, clip.durationSeconds);
    object->setProperty (keys.startSeconds, clip.startSeconds);
    object->setProperty (keys.sampleRate, clip.sampleRate);
    object->setProperty (keys.channels, clip.channels);
    object->setProperty (keys.colorIndex, clip.colorIndex);
    object->setProperty (keys.trimmed, clip.startSample > 0 || clip.endSample >= 0);
    object->setProperty (keys.uploadBytes, uploadBytesOf (clip, file.size));
    object->setProperty (keys.sourceDurationSeconds, sourceDurationOf (clip));
    // Trim times count from the start of the probed range, not of the file: with a source start of
    // 48000 and a clip start of 96000 at 48000 Hz, the trim starts at 1 second.
    object->setProperty (keys.trimStartSeconds, secondsOf (clip.startSample - clip.sourceStartSample, clip.sampleRate));
    object->setProperty (keys.trimEndSeconds, secondsOf (clip.endSample - clip.sourceStartSample, clip.sampleRate));
    object->setProperty (keys.audioUrl, audioUrl);
    object->setProperty (keys.sourceAudioUrl, sourceAudioUrlFor (clip, file.stamp));
    return juce::var (object);
}

juce::var clipsEvent (const std::vector<WorkspaceState::DroppedClip>& clips, const AudioUrlFor& audioUrlFor)
{
    juce::Array<juce::var> list;

    // An unset audioUrlFor is allowed and leaves each address empty; calling an empty
    // std::function would throw.
    for (const auto& clip : clips)
        if (! clip.generated)
            list.add (describe (clip, audioUrlFor ? audioUrlFor (clip) : juce::String()));

    auto* payload = new juce::DynamicObject();
    // Without context clips this is an empty array, not a missing property.
    payload->setProperty ("clips", list);
    return juce::var (payload);
}

} // namespace quill_ark::clip_payload
