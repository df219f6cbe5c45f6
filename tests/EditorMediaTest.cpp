/*
 * Sends page events through the editor's page view and reads the result straight from the
 * processor's workspace, with no page output checked. The steps build on each other: the preset
 * supplies the melody that is then adjusted and removed, and the reference is removed last.
 */
#include "plugin/PluginEditor.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

namespace quill_ark
{
namespace
{
using testing::ScopedEnvironmentVariable;
using testing::TemporaryFolder;

// The editor hands the page's melody, reference and preset events to the
// workspace it shares with the processor.
struct EditorMedia : ::testing::Test
{
    TemporaryFolder home;
    ScopedEnvironmentVariable homeVariable { "HOME", home.get().getFullPathName().toRawUTF8() };
    AudioPluginAudioProcessor processor;
    std::unique_ptr<AudioPluginAudioProcessorEditor> editor = std::make_unique<AudioPluginAudioProcessorEditor> (processor);
    WorkspaceState& workspace = processor.workspace;

    void dispatch (const char* name, const char* json) { editor->getPageView().dispatch (name, juce::JSON::parse (json)); }
};

TEST_F (EditorMedia, PresetMelodyAndReferenceEventsReachTheWorkspace)
{
    // A cached preset whose melody is a MIDI file with one note.
    const auto tune = StarterPresets::presetFolder().getChildFile ("tune.mid");
    ASSERT_TRUE (tune.getParentDirectory().createDirectory());
    {
        juce::MidiMessageSequence notes;
        notes.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 90), 0);
        notes.addEvent (juce::MidiMessage::noteOff (1, 64), 480);
        juce::MidiFile midi;
        midi.setTicksPerQuarterNote (480);
        midi.addTrack (notes);
        juce::FileOutputStream stream (tune);
        ASSERT_TRUE (midi.writeTo (stream));
    }

    dispatch ("loadPreset", R"({"melody": ["tune.mid"], "references": ["../outside.wav"]})");
    EXPECT_EQ (workspace.melody.path, tune);

    // A tempo of 1500 is stored as 999, while -3 semitones is kept as sent.
    dispatch ("setMelodySettings", R"({"adjustment": {"bpm": 1500, "semitones": -3}})");
    EXPECT_EQ (workspace.melody.bpm, 999.0);
    EXPECT_EQ (workspace.melody.semitones, -3.0);

    dispatch ("removeMelody", "null");
    EXPECT_EQ (workspace.melody.path, juce::File());

    // The numbers agree with each other: 96000 samples at 48000 Hz are 2.0 seconds.
    workspace.references.push_back ({ 4, home / "a.wav", 2.0, 2.0, 48000.0, 0, 96000 });
    dispatch ("removeReference", R"({"id": 4})");
    // Being empty also shows that the preset's "../outside.wav" left no reference behind, since
    // only id 4 was removed.
    EXPECT_TRUE (workspace.references.empty());
}
} // namespace
} // namespace quill_ark
