#include "foundation/AudioFormats.h"
#include "plugin/PageAudio.h"
#include "plugin/RecordingPageView.h"
#include "plugin/ResourceRoutes.h"
#include "support/LyingAudio.h"
#include "support/ScriptedFileDialogs.h"
#include "support/TemporaryFolder.h"
#include "workspace/ClipProbe.h"
#include "workspace/ContextMixdown.h"
#include "workspace/KeyDetection.h"
#include "workspace/ReferenceEvents.h"

#include <gtest/gtest.h>

namespace quill_ark
{
namespace
{
/** The one file as clip 1 and reference 1, over the range its probe found. */
struct OneFile final : public WorkspaceAudio
{
    juce::File file;
    juce::int64 length = 0;

    std::optional<Clip> findClip (int id) const override
    {
        if (id != 1)
            return std::nullopt;

        return Clip { file, 0, length, 0, length, true };
    }

    std::optional<Reference> findReference (int id) const override
    {
        if (id != 1)
            return std::nullopt;

        return Reference { file, 0, length };
    }

    juce::File melodyFile() const override { return {}; }
    MelodyPreview melodyPreview() const override { return {}; }
};

/** The most bytes a 24-bit WAV of this many frames may take. */
std::size_t wavBytesFor (juce::int64 frames, juce::uint32 channels)
{
    return 1024 + (std::size_t) frames * channels * 3;
}

struct LyingClips : ::testing::Test
{
    testing::TemporaryFolder folder;
    juce::AudioFormatManager formats;
    juce::MemoryBlock storage;
    std::unique_ptr<juce::ZipFile> archive;

    void SetUp() override
    {
        registerAudioFormats (formats);
        juce::ZipFile::Builder builder;
        juce::MemoryOutputStream out (storage, false);
        builder.writeToStream (out, nullptr);
        out.flush();
        archive = std::make_unique<juce::ZipFile> (new juce::MemoryInputStream (storage, false), true);
    }
};
} // namespace

TEST_F (LyingClips, EveryReaderOfClipsHoldsToWhatTheFileHolds)
{
    for (const auto& lying : testing::makeLyingAudio (folder.get()))
    {
        SCOPED_TRACE (lying.file.getFileName().toStdString());

        ASSERT_TRUE (lying.file.existsAsFile()) << "an MP3 row needs the lame encoder (Debian package lame)";

        // Key detection reads the whole file: the tone's A where enough of
        // it is held, no estimate from the rest.
        std::atomic<bool> cancel { false };
        EXPECT_EQ (key_detection::detect ({ { lying.file, 0, 0 } }, cancel).root, lying.keyRoot);

        // Clip inspection: refused, or as long as the file holds.
        const auto probe = probeClip (formats, lying.file);

        if (lying.refused())
        {
            EXPECT_EQ (probe.status, ClipProbe::unreadable);
            continue;
        }

        ASSERT_EQ (probe.status, ClipProbe::readable);
        EXPECT_GE (probe.length, lying.leastFrames);
        ASSERT_LE (probe.length, lying.mostFrames);
        ASSERT_TRUE (audio_limits::isPlausible (probe.sampleRate, probe.channels));
        const auto most = wavBytesFor (lying.mostFrames, probe.channels);

        // The audio warm-up and the clip route encode the clip's range.
        EXPECT_LE (transcodeToWav (formats, lying.file, 0, probe.length).size(), most);
        EXPECT_LE (transcodeToWav (formats, lying.file, 0, -1).size(), most);

        // The routes that encode on the message thread.
        OneFile workspace;
        workspace.file = lying.file;
        workspace.length = probe.length;

        for (const auto* route : { "/clip-audio/1.wav", "/clip-source-audio/1.wav", "/reference-audio/1.wav",
                                   "/reference-source-audio/1.wav" })
        {
            AudioCache cache;
            const auto answer = resource_routes::provide (route, *archive, &workspace, cache, formats);

            if (answer.has_value())
            {
                EXPECT_LE (answer->data->size(), most) << route;
            }
        }

        // The mixdown that is uploaded, over the clip's duration.
        GenerationRequest::ContextClip clip;
        clip.id = 1;
        clip.file = lying.file;
        clip.duration = (double) probe.length / probe.sampleRate;
        juce::Array<GenerationRequest::ContextClip> clips;
        clips.add (clip);

        if (const auto mix = context_mixdown::mix (clips, clip.duration, formats))
        {
            EXPECT_LE (mix->samples.getNumSamples(), lying.mostFrames + 1);
        }

        // A reference cut to what the file holds.
        WorkspaceState state;
        RecordingPageView view;
        testing::ScriptedFileDialogs dialogs;
        ReferenceEvents references (view, state, formats, dialogs);
        references.addDroppedReferences ({ lying.file.getFullPathName() }, {});

        for (const auto& reference : state.references)
        {
            EXPECT_LE (reference.endSample, lying.mostFrames);
            EXPECT_LE (reference.sourceDurationSeconds * reference.sampleRate, (double) lying.mostFrames + 0.5);
        }
    }
}

} // namespace quill_ark
