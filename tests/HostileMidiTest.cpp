#include "plugin/RecordingPageView.h"
#include "support/GenerationPage.h"
#include "support/MessageLoop.h"
#include "support/ScriptedFileDialogs.h"
#include "workspace/MelodyEvents.h"
#include "workspace/MelodyRender.h"
#include "workspace/MidiFileReading.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <chrono>

namespace quill_ark
{
namespace
{
juce::File hostile (const char* name)
{
    return juce::File (QUILLARK_TEST_DATA_DIR).getChildFile ("hostile").getChildFile (name);
}

/** Dropped MIDI files whose bytes no melody can have: each is refused as
    not MIDI, its reason in the log, and never rendered. */
struct Refused
{
    const char* file;
    const char* why; ///< a piece of the reason the reader gives
};

const Refused refusedFiles[] = {
    // A note byte of 0x80 or above once indexed past the renderer's table
    // of held notes.
    { "midi-note-byte-80-channel-16.mid", "0x80" },
    { "midi-note-byte-ff-channel-16.mid", "0xFF" },
    { "midi-all-high-note-bytes-channel-16.mid", "0x80" },
    // No tick would have a length: every note time came out as NaN.
    { "midi-smpte-zero-ticks-per-frame.mid", "0 ticks a frame" },
};

TEST (HostileMidi, FilesNoMelodyCanHaveAreRefusedWithTheirReasonAndNeverRendered)
{
    WorkspaceState workspace;
    RecordingPageView view;
    testing::ScriptedFileDialogs dialogs;
    MelodyEvents events (view, workspace, [] { return 0.0; }, dialogs);

    for (const auto& refused : refusedFiles)
    {
        const auto file = hostile (refused.file);
        ASSERT_TRUE (file.existsAsFile()) << refused.file;

        juce::String whyNot;
        EXPECT_FALSE (midi_reading::read (file, &whyNot).has_value()) << refused.file;
        EXPECT_TRUE (whyNot.contains (refused.why)) << refused.file << ": " << whyNot;

        view.sent.clear();
        events.setMelody ({ file.getFullPathName() });
        ASSERT_EQ (view.sent.size(), 1u) << refused.file;
        EXPECT_EQ (view.sent[0].payload["reason"].toString(), "notMidi") << refused.file;
        EXPECT_EQ (workspace.melody.path, juce::File()) << refused.file;

        for (const bool pad : { false, true })
        {
            juce::MemoryOutputStream out;
            EXPECT_FALSE (renderMidiMelody (file, pad ? 120.0 : 0.0, 0.0, 30.0, pad, out)) << refused.file;
            EXPECT_EQ (out.getDataSize(), 0u) << refused.file;
        }
    }
}

/** 10,000 notes, all held 300 s, at the note limit: worked out note by note
    this took some 46 minutes. */
const char* const heldNotes = "melody-10000-notes-of-300s.mid";

juce::int64 samplesOf (const juce::MemoryBlock& wav)
{
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (new juce::MemoryInputStream (wav, false), true));
    return reader != nullptr ? reader->lengthInSamples : -1;
}

TEST (HostileMidi, TenThousandHeldNotesRenderToTheContextsLengthQuickly)
{
    const auto started = std::chrono::steady_clock::now();
    juce::MemoryOutputStream out;
    ASSERT_TRUE (renderMidiMelody (hostile (heldNotes), 120.0, 0.0, 10.0, true, out));
    const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();

    EXPECT_EQ (samplesOf (out.getMemoryBlock()), 441000);
    // Generous for a sanitized debug build; about a second there.
    EXPECT_LT (seconds, 30.0);
}

/** The generation events with the hostile melody in the workspace. */
struct HostileMidiGenerate : testing::GenerationPage
{
    juce::File melodyTarget() const
    {
        return exportFolder.getChildFile (generation_assembly::melodyUploadName (workspace.melody.path.getFullPathName()));
    }

    void SetUp() override
    {
        GenerationPage::SetUp();
        const auto copy = home / heldNotes;
        ASSERT_TRUE (hostile (heldNotes).copyFileTo (copy));
        workspace.melody.path = copy;
    }
};

TEST_F (HostileMidiGenerate, TheMelodyRendersOffTheMessageThreadAndTheRunGoesOnWhenItIsDone)
{
    view.dispatch ("generate", juce::JSON::parse (R"({"requestId": "req-held", "melody": true, "contextDuration": 4})"));

    // The handler came back before the melody was rendered.
    EXPECT_TRUE (submitted.empty());
    EXPECT_TRUE (events->isPreparing());

    ASSERT_TRUE (testing::pumpUntil ([this] { return ! submitted.empty(); }, 30000));
    ASSERT_EQ (submitted.size(), 1u);
    ASSERT_EQ (submitted.front().melody, melodyTarget());
    EXPECT_FALSE (events->isPreparing());

    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (melodyTarget()));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, 4 * 44100);
}

TEST_F (HostileMidiGenerate, ClosingTheWindowStopsTheRenderingPromptlyAndSendsNothing)
{
    // No context duration: the melody's own 300 s, many seconds of work.
    view.dispatch ("generate", juce::JSON::parse (R"({"requestId": "req-closed", "melody": true})"));
    ASSERT_TRUE (testing::pumpUntil ([this] { return melodyTarget().exists(); }));

    const auto started = std::chrono::steady_clock::now();
    events = nullptr;
    const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();

    EXPECT_LT (seconds, 2.0);
    EXPECT_FALSE (melodyTarget().exists()) << "a half-rendered melody is not left behind";
    testing::pumpUntil ([] { return false; }, 100); // a stray continuation would run here
    EXPECT_TRUE (submitted.empty());
}

} // namespace
} // namespace quill_ark
