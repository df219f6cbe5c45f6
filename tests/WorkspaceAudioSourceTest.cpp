/*
 * Checks the source that looks up clips, references and the melody in a WorkspaceState. Each test
 * fills a workspace, builds the source over it with a function that tells the tempo, and then asks
 * by id or for a melody preview. A preview pairs a key with a render function. The key has to
 * change whenever the tempo or the melody file does, since a rendering kept under an old key would
 * otherwise be taken for the current one.
 */
#include "support/RewriteKeepingTimes.h"
#include "support/TemporaryFolder.h"
#include "workspace/WorkspaceAudioSource.h"

#include <gtest/gtest.h>

namespace quill_ark
{
namespace
{

TEST (WorkspaceAudioSource, FindsClipsAndReferencesByIdInTheWorkspace)
{
    WorkspaceState workspace;
    WorkspaceState::DroppedClip ready;
    ready.id = 3;
    ready.file = juce::File ("/tmp/a.wav");
    ready.startSample = 10;
    ready.endSample = 20;
    ready.sourceStartSample = 5;
    ready.sourceEndSample = 30;
    ready.ready = true;
    auto waiting = ready;
    waiting.id = 4;
    waiting.ready = false;
    // Has the same id as ready and differs only in its file, which is how the lookup shows which
    // of the two it found.
    auto shadow = ready;
    shadow.file = juce::File ("/tmp/b.wav");
    workspace.clips = { ready, waiting, shadow };
    workspace.references.push_back ({ 2, juce::File ("/tmp/r.wav"), 1.0, 2.0, 48000.0, 100, 200 });

    const WorkspaceAudioSource source (workspace, {});
    const auto clip = source.findClip (3);
    ASSERT_TRUE (clip.has_value());
    EXPECT_EQ (clip->file, juce::File ("/tmp/a.wav")); // the first with that id
    EXPECT_EQ (clip->startSample, 10);
    EXPECT_EQ (clip->endSample, 20);
    EXPECT_EQ (clip->sourceStartSample, 5);
    EXPECT_EQ (clip->sourceEndSample, 30);
    EXPECT_TRUE (clip->ready);
    // A clip that is not ready is still found; only its flag says so.
    EXPECT_FALSE (source.findClip (4)->ready);
    EXPECT_FALSE (source.findClip (0).has_value());

    const auto reference = source.findReference (2);
    ASSERT_TRUE (reference.has_value());
    EXPECT_EQ (reference->startSample, 100);
    EXPECT_EQ (reference->endSample, 200);
    EXPECT_FALSE (source.findReference (3).has_value());
    EXPECT_FALSE (source.melodyFile().existsAsFile());
    EXPECT_TRUE (source.melodyPreview().key.isEmpty());
}

TEST (WorkspaceAudioSource, RendersTheMelodyAtTheTempoItIsGiven)
{
    testing::TemporaryFolder folder;
    WorkspaceState workspace;
    workspace.melody.path = folder / "tune.mid";

    // One quarter note.
    juce::MidiMessageSequence track;
    track.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0.0);
    track.addEvent (juce::MidiMessage::noteOff (1, 60), 960.0);
    track.updateMatchedPairs();
    juce::MidiFile midi;
    // Makes the note-off at tick 960 fall exactly one beat after the start. The track holds no
    // tempo event, so the note's length in seconds depends on the tempo function.
    midi.setTicksPerQuarterNote (960);
    midi.addTrack (track);
    {
        // The block closes the stream, so that the whole file is on disk before the source reads
        // it.
        juce::FileOutputStream out (workspace.melody.path);
        ASSERT_TRUE (midi.writeTo (out));
    }

    double tempo = 60.0;
    // The tempo is captured by reference: changing the variable later changes what this same
    // source renders.
    const WorkspaceAudioSource source (workspace, [&tempo] { return tempo; });
    EXPECT_EQ (source.melodyFile(), workspace.melody.path);

    const auto frames = [&source]
    {
        const auto bytes = source.melodyPreview().render();
        juce::WavAudioFormat wav;
        // The memory stream does not copy the bytes, so they must outlive the reader; being
        // declared first, they are destroyed last. The reader owns the stream, and the final true
        // has it deleted if no reader can be made.
        std::unique_ptr<juce::AudioFormatReader> reader (
            wav.createReaderFor (new juce::MemoryInputStream (bytes.data(), bytes.size(), false), true));
        return reader != nullptr ? reader->lengthInSamples : (juce::int64) -1;
    };

    const auto slow = frames();
    const auto slowKey = source.melodyPreview().key;
    tempo = 120.0;
    const auto fast = frames();

    // Another tempo is another rendering.
    EXPECT_NE (source.melodyPreview().key, slowKey);

    // The note lasts a second, then half a second; the release follows it.
    EXPECT_NEAR ((double) slow, 44100.0 * 1.08, 50.0);
    // The release of 0.08 seconds is the same at both tempos: 1.08 seconds are 47628 frames and
    // 0.58 are 25578.
    EXPECT_NEAR ((double) fast, 44100.0 * 0.58, 50.0);
}

TEST (WorkspaceAudioSource, APreviewIsOfTheMelodyFileAsItIsNow)
{
    testing::TemporaryFolder folder;
    WorkspaceState workspace;
    workspace.melody.path = folder / "tune.mid";
    ASSERT_TRUE (workspace.melody.path.replaceWithText ("first notes"));
    const WorkspaceAudioSource source (workspace, [] { return 120.0; });

    // Written over at the same size with its times put back, or replaced by
    // a rename: the rendering kept for the old notes is not the one asked for.
    for (const auto how : { testing::Rewrite::inPlace, testing::Rewrite::byRename })
    {
        const auto before = source.melodyPreview().key;
        // Without this, a key that changed on every call would pass the check below.
        EXPECT_EQ (source.melodyPreview().key, before);
        // Both texts are eleven bytes long, so the size gives nothing away. On the second pass the
        // file already holds these words, so there the key must change although the contents do
        // not.
        ASSERT_TRUE (testing::rewriteKeepingTimes (workspace.melody.path, "other notes", how));
        EXPECT_NE (source.melodyPreview().key, before);
    }
}

} // namespace
} // namespace quill_ark
