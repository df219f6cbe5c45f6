/*
 * Answers the audio routes' questions from the workspace as it stands at each call, handing out
 * copies of the fields they need. An unknown id gives nullopt. Only the melody needs work: its
 * preview is a key for the cache and a function that renders when called.
 */
#include "workspace/WorkspaceAudioSource.h"
#include "workspace/MelodyRender.h"

#include "foundation/FileStamp.h"

namespace quill_ark
{

WorkspaceAudioSource::WorkspaceAudioSource (const WorkspaceState& w, std::function<double()> tempo)
    : workspace (w), melodyTempo (std::move (tempo))
{
}

std::optional<WorkspaceAudio::Clip> WorkspaceAudioSource::findClip (int id) const
{
    for (const auto& c : workspace.clips)
        if (c.id == id)
            return Clip { c.file, c.startSample, c.endSample, c.sourceStartSample, c.sourceEndSample, c.ready };

    return std::nullopt;
}

std::optional<WorkspaceAudio::Reference> WorkspaceAudioSource::findReference (int id) const
{
    for (const auto& r : workspace.references)
        if (r.id == id)
            return Reference { r.file, r.startSample, r.endSample };

    return std::nullopt;
}

juce::File WorkspaceAudioSource::melodyFile() const
{
    return workspace.melody.path;
}

WorkspaceAudio::MelodyPreview WorkspaceAudioSource::melodyPreview() const
{
    const auto file = workspace.melody.path;

    if (file == juce::File())
        return {};

    const auto bpm = melodyTempo ? melodyTempo() : 0.0;
    const auto semitones = workspace.melody.semitones;
    // Tempo and transposition enter with four decimals, so changes smaller than that share a key.
    const auto key = juce::StringArray { file.getFullPathName(), file_stamp::text (file_stamp::of (file)), juce::String (bpm, 4),
                                         juce::String (semitones, 4) }
                         .joinIntoString ("|");

    // Captures copies and not `this`, so it can run on another thread while the workspace changes.
    // A failed rendering gives empty bytes.
    return { key, [file, bpm, semitones]
    {
        juce::MemoryOutputStream out;

        if (! renderMidiMelody (file, bpm, semitones, longestMelodySeconds, false, out))
            return AudioCache::Bytes {};

        const auto* data = static_cast<const std::byte*> (out.getData());
        return AudioCache::Bytes (data, data + out.getDataSize());
    } };
}

} // namespace quill_ark
