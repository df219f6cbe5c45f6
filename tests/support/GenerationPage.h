#pragma once

#include "support/AudioFixtures.h"
#include "support/MessageLoop.h"
#include "support/TemporaryFolder.h"

#include "plugin/PageAudio.h"
#include "plugin/GenerationEvents.h"
#include "plugin/RecordingPageView.h"
#include "support/ScriptedFileDialogs.h"
#include "workspace/MelodyEvents.h"
#include "workspace/RangeExport.h"
#include "workspace/RegularFile.h"

#include <gtest/gtest.h>

#include <memory>

namespace quill_ark::testing
{

/** Plays the clips' addClip for a whole file probed at once: the next id,
    ready with the file's length, rate and channels when a reader opens it,
    otherwise not ready with a status. Sets the clips-changed flag as the
    real one does. */
class ClipStandIn
{
public:
    explicit ClipStandIn (WorkspaceState& w) : workspace (w) { formats.registerBasicFormats(); }

    void addClipNow (const juce::File& file, const juce::String& source, double startSeconds)
    {
        WorkspaceState::DroppedClip clip;
        clip.id = workspace.nextClipId++;
        clip.file = file;
        clip.source = source;
        clip.startSeconds = startSeconds;
        clip.inspectionAttempts = 1;

        std::unique_ptr<juce::AudioFormatReader> reader (isRegularFile (file) ? formats.createReaderFor (file) : nullptr);

        if (reader != nullptr && reader->sampleRate > 0.0)
        {
            clip.ready = true;
            clip.status = "Ready";
            clip.sampleRate = reader->sampleRate;
            clip.channels = (int) reader->numChannels;
            clip.sourceEndSample = reader->lengthInSamples;
            clip.durationSeconds = (double) reader->lengthInSamples / reader->sampleRate;
        }
        else
        {
            clip.status = "This file can't be read as audio";
        }

        workspace.clips.push_back (clip);
        workspace.clipsChanged = true;
    }

    /** The callable the generation events take. */
    auto adder()
    {
        return [this] (const juce::File& file, const juce::String& source, double startSeconds)
        {
            addClipNow (file, source, startSeconds);
        };
    }

private:
    WorkspaceState& workspace;
    juce::AudioFormatManager formats;
};

/** A mono 16-bit WAV of `samples` samples at `rate`, each sample k / 1024
    (k = 1, 2, ...), so a cut shows where it starts. */
inline juce::File writeRampWav (const juce::File& file, int samples, double rate = 48000.0, int channels = 1)
{
    juce::AudioBuffer<float> buffer (channels, samples);

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            buffer.setSample (c, i, (float) ((i % 1000) + 1) / 1024.0f);

    juce::WavAudioFormat wav;
    writeAudioFile (wav, file, buffer, rate, 16);
    return file;
}

/** A processor whose workspace holds real audio files (added through the
    stand-in addClip), and its generation events talking to a recording
    page. Range copies are recorded and written for real; "generate"
    requests are recorded instead of submitted unless makeEvents (true)
    hands them to the processor's real service. */
class GenerationPage : public ::testing::Test
{
protected:
    TemporaryFolder home;
    ScopedEnvironmentVariable homeVariable { "HOME", home.get().getFullPathName().toRawUTF8() };
    ScopedEnvironmentVariable cacheHome { "XDG_CACHE_HOME", (home / "cache").getFullPathName().toRawUTF8() };
    AudioPluginAudioProcessor processor;
    WorkspaceState& workspace = processor.workspace;
    RecordingPageView view;
    juce::AudioFormatManager formats;
    ClipStandIn clips { workspace };
    juce::File exportFolder = home / "export";
    std::vector<GenerationRequest> submitted;
    /** The generated clips handed out as a drag hands them, then the range
        copies, as "<source name> <start>..<end>"; read once the runs are
        sent on. */
    juce::StringArray exports;
    /** Runs on the preparation worker before each range copy is written. */
    std::function<void (const juce::File& source)> beforeCopy;
    std::function<void()> onSubmit;
    double melodyBpm = 120.0;
    bool refuseExportFolder = false;
    ScriptedFileDialogs dialogs;
    /** The melody's own events, told when a run was refused for a melody
        that is gone. */
    MelodyEvents melodyEvents { view, workspace, [] { return 0.0; }, dialogs };
    std::unique_ptr<GenerationEvents> events;

    void SetUp() override
    {
        formats.registerBasicFormats();
        makeEvents (false);
    }

    void makeEvents (bool realService)
    {
        GenerationEvents::Options options;
        options.addClipNow = clips.adder();
        options.audioUrlFor = [] (const WorkspaceState::DroppedClip& clip) { return "quill://clip-audio/" + juce::String (clip.id) + ".wav"; };
        options.materials.exportFolder = [this]
        {
            if (refuseExportFolder)
                return juce::File();

            exportFolder.createDirectory();
            return exportFolder;
        };
        options.materials.melodyBpm = [this] { return melodyBpm; };
        options.forgetGoneMelody = [this] { melodyEvents.forgetIfGone(); };
        options.materials.forDrag = [this] (WorkspaceState::DroppedClip& clip, const juce::String& name)
        {
            exports.add ("clip " + juce::String (clip.id) + " '" + name + "'");
            return clip.file;
        };
        options.materials.range = [this] (juce::AudioFormatManager& workerFormats, const juce::File& folder, const juce::File& source,
                                          juce::int64 start, juce::int64 end)
        {
            if (beforeCopy != nullptr)
                beforeCopy (source);

            exports.add (source.getFileName() + " " + juce::String (start) + ".." + juce::String (end));
            return range_export::copy (workerFormats, folder, source, start, end, {});
        };

        if (! realService)
            options.submit = [this] (GenerationRequest request)
            {
                if (onSubmit != nullptr)
                    onSubmit();

                submitted.push_back (std::move (request));
            };

        events = std::make_unique<GenerationEvents> (view, processor, options);
        events->registerHandlers();
    }

    /** Adds a ready context clip of a ramp WAV placed at startSeconds. */
    int addContextClip (const juce::String& name, int samples, double startSeconds)
    {
        clips.addClipNow (writeRampWav (home / (name + ".wav"), samples), "Audio file", startSeconds);
        return workspace.clips.back().id;
    }

    void addReference (int id, const juce::String& name, juce::int64 start, juce::int64 end)
    {
        WorkspaceState::AudioReference reference;
        reference.id = id;
        reference.file = writeRampWav (home / (name + ".wav"), 48000);
        reference.sampleRate = 48000.0;
        reference.sourceDurationSeconds = 1.0;
        reference.durationSeconds = 1.0;
        reference.startSample = start;
        reference.endSample = end;
        workspace.references.push_back (reference);
    }

    juce::File writeMelody() { return writeOneNoteMidi (home / "tune.mid"); }

    /** Sends "generate" and waits (pumping the message loop, 20 s at the
        most) until the run's melody is rendered and the run sent on. */
    void generate (const juce::String& json)
    {
        view.dispatch ("generate", juce::JSON::parse (json));
        EXPECT_TRUE (pumpUntil ([this] { return ! events->isPreparing(); }, 20000));
    }

    /** Where the range copy of samples [first, last) of a source at that
        rate lies in the export folder. */
    juce::File copyOf (const juce::File& source, juce::int64 first, juce::int64 last, double rate = 48000.0) const
    {
        return exportFolder.getChildFile (range_export::folderName (source, range_export::sourceState (source), first, last))
            .getChildFile (range_export::rangeName (source.getFileNameWithoutExtension(), first, last, rate) + ".wav");
    }

    juce::File wav (const juce::String& name, int samples = 4800) { return writeRampWav (home / (name + ".wav"), samples); }

    std::vector<juce::var> sent (const char* name) const { return view.sentNamed (name); }
};

} // namespace quill_ark::testing
