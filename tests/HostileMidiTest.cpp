#include "plugin/RecordingPageView.h"
#include "support/ScriptedFileDialogs.h"
#include "workspace/MelodyEvents.h"
#include "workspace/MelodyRender.h"
#include "workspace/MidiFileReading.h"

#include <gtest/gtest.h>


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

} // namespace
} // namespace quill_ark
