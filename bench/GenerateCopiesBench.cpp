// What Generate costs the message thread when a run uploads range copies:
// a minute trimmed out of a 30-minute FLAC clip and a cropped reference of
// it. The copies are written on the run's preparation worker.

#include "Benchmark.h"

#include "foundation/AudioFormats.h"
#include "plugin/GenerationEvents.h"
#include "plugin/RecordingPageView.h"
#include "workspace/RangeExport.h"

#include <cmath>

namespace quill_ark::bench
{
namespace
{
constexpr double rate = 44100.0;
constexpr double sourceSeconds = 30.0 * 60.0;
constexpr double clipStart = 25.0 * 60.0, clipSeconds = 60.0;
constexpr double referenceStart = 10.0 * 60.0, referenceSeconds = 30.0;

juce::int64 samplesOf (double seconds) { return (juce::int64) std::llround (seconds * rate); }

/** 30 minutes of a stereo 16-bit tone as FLAC, its length in its header. */
bool writeLongFlac (const juce::File& file)
{
    juce::FlacAudioFormat flac;
    std::unique_ptr<juce::AudioFormatWriter> writer (flac.createWriterFor (new juce::FileOutputStream (file), rate, 2, 16, {}, 0));

    if (writer == nullptr)
        return false;

    constexpr int block = 65536;
    juce::AudioBuffer<float> tone (2, block);
    const auto total = samplesOf (sourceSeconds);

    for (juce::int64 written = 0; written < total; written += block)
    {
        const auto count = (int) juce::jmin<juce::int64> (block, total - written);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < count; ++i)
                tone.setSample (c, i, 0.3f * (float) std::sin (0.02 * (c + 1) * (double) (written + i)));

        if (! writer->writeFromAudioSampleBuffer (tone, 0, count))
            return false;
    }

    return true;
}

/** A clip of the source trimmed to one minute, and a reference of it cropped
    to 30 s, as the workspace holds them. */
void fillWorkspace (WorkspaceState& workspace, const juce::File& source)
{
    WorkspaceState::DroppedClip clip;
    clip.id = workspace.nextClipId++;
    clip.file = source;
    clip.source = "Audio file";
    clip.ready = true;
    clip.sampleRate = rate;
    clip.channels = 2;
    clip.sourceEndSample = samplesOf (sourceSeconds);
    clip.startSample = samplesOf (clipStart);
    clip.endSample = samplesOf (clipStart + clipSeconds);
    clip.durationSeconds = clipSeconds;
    workspace.clips.push_back (clip);

    WorkspaceState::AudioReference reference;
    reference.id = workspace.nextReferenceId++;
    reference.file = source;
    reference.sampleRate = rate;
    reference.sourceDurationSeconds = sourceSeconds;
    reference.startSample = samplesOf (referenceStart);
    reference.endSample = samplesOf (referenceStart + referenceSeconds);
    reference.durationSeconds = referenceSeconds;
    workspace.references.push_back (reference);
}

/** The two copies written on the calling thread, as "generate" wrote them
    before; whether both were written. */
bool copyOnCallingThread (const juce::File& source, const juce::File& folder)
{
    juce::AudioFormatManager formats;
    registerAudioFormats (formats);
    folder.createDirectory();
    const auto clip = range_export::materialise (formats, folder, source, samplesOf (clipStart), samplesOf (clipStart + clipSeconds), {});
    const auto reference = range_export::materialise (formats, folder, source, samplesOf (referenceStart),
                                                      samplesOf (referenceStart + referenceSeconds), {});
    return clip.existsAsFile() && reference.existsAsFile();
}
} // namespace

Measurement generateCopies()
{
    return { "generate_copies", "Generate's time on the message thread with a 60 s range of a 30-minute FLAC clip and a 30 s reference crop of it, ms", []
    {
        Figure f;
        f.unit = "ms";
        f.baselineName = "the two copies on the calling thread";
        f.goal = "under 50 ms on the message thread";

        const ScratchFolder scratch;
        const auto source = scratch.folder.getChildFile ("thirty-minutes.flac");

        if (! writeLongFlac (source))
        {
            f.note = "could not write the source";
            return f;
        }

        const juce::ScopedJuceInitialiser_GUI gui;
        constexpr int runs = 3;

        // Baseline: the copies written where the handler runs, each run into
        // a folder of its own so that none is reused.
        auto copied = true;
        int baselineRun = 0;
        f.baseline = bestMs ([&]
        {
            copied = copyOnCallingThread (source, scratch.folder.getChildFile ("before-" + juce::String (baselineRun++))) && copied;
        }, runs);

        AudioPluginAudioProcessor processor;
        fillWorkspace (processor.workspace, source);
        RecordingPageView view;
        std::vector<GenerationRequest> submitted;
        auto folder = scratch.folder.getChildFile ("after-0");

        GenerationEvents::Options options;
        options.addClipNow = [] (const juce::File&, const juce::String&, double) {};
        options.materials.forDrag = [] (WorkspaceState::DroppedClip& clip, const juce::String&) { return clip.file; };
        options.materials.exportFolder = [&folder]
        {
            folder.createDirectory();
            return folder;
        };
        options.materials.melodyBpm = [] { return 120.0; };
        options.submit = [&submitted] (GenerationRequest request) { submitted.push_back (std::move (request)); };

        GenerationEvents events (view, processor, options);
        events.registerHandlers();
        const auto payload = juce::JSON::parse (R"({"requestId": "bench", "contextDuration": 60, "context": [{"id": 1, "startTime": 0}],
                                                    "references": [{"id": 1}]})");

        // Each run into a folder of its own, timed to the handler's return
        // (the slowest of the runs is the figure); the run is then waited for.
        auto sentOn = true;
        double slowestRunMs = 0.0;

        for (int run = 0; run < runs; ++run)
        {
            folder = scratch.folder.getChildFile ("after-" + juce::String (run));
            const auto start = juce::Time::getMillisecondCounterHiRes();
            view.dispatch ("generate", payload);
            const auto handledMs = juce::Time::getMillisecondCounterHiRes() - start;
            f.value = juce::jmax (f.value, handledMs);

            while (events.isPreparing() && juce::Time::getMillisecondCounterHiRes() - start < 120000.0)
                juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

            slowestRunMs = juce::jmax (slowestRunMs, juce::Time::getMillisecondCounterHiRes() - start);
            sentOn = sentOn && ! events.isPreparing();
        }

        auto everyRunWhole = sentOn && submitted.size() == (size_t) runs;

        for (const auto& request : submitted)
            everyRunWhole = everyRunWhole && request.context.size() == 1 && request.references.size() == 1
                            && request.context[0].file.isAChildOf (scratch.folder) && request.references[0].isAChildOf (scratch.folder);

        f.met = everyRunWhole && copied && f.value < 50.0;
        f.note = "each run sent on within " + juce::String (juce::roundToInt (slowestRunMs)) + " ms"
                 + (everyRunWhole ? juce::String() : juce::String ("; a run lacked its copies"))
                 + (copied ? juce::String() : juce::String ("; the baseline's copies were not written"));
        return f;
    } };
}

} // namespace quill_ark::bench
