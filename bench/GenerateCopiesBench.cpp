// What Generate costs the message thread when a run uploads range copies:
// a minute trimmed out of a 30-minute FLAC clip and a cropped reference of
// it. The copies are written on the run's preparation worker.

#include "Benchmark.h"

#include "foundation/AudioFormats.h"
#include "plugin/GenerationEvents.h"
#include "plugin/RecordingPageView.h"
#include "workspace/RangeExport.h"

#include <cmath>
#include <utility>
#include <vector>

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

/** Whether `count` frames from `copyAt` in the copy are the source's from
    `sourceAt`, sample for sample (the 16-bit source fits the copy's bits
    whole). */
bool sameFrames (juce::AudioFormatReader& copy, juce::int64 copyAt, juce::AudioFormatReader& source, juce::int64 sourceAt, int count)
{
    juce::AudioBuffer<float> fromCopy (2, count), fromSource (2, count);

    if (! copy.read (&fromCopy, 0, count, copyAt, true, true) || ! source.read (&fromSource, 0, count, sourceAt, true, true))
        return false;

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < count; ++i)
            if (std::abs (fromCopy.getSample (c, i) - fromSource.getSample (c, i)) > 1.0e-6f)
                return false;

    return true;
}

/** Whether `file` is a copy written into `folder` (not the source, which
    lies beside that folder) of the source's `seconds` from `start`: its
    length, and its first and last frames those of the range. */
bool isCopy (juce::AudioFormatManager& formats, const juce::File& file, const juce::File& folder, const juce::File& source, double start,
             double seconds)
{
    const std::unique_ptr<juce::AudioFormatReader> reader (file.isAChildOf (folder) ? formats.createReaderFor (file) : nullptr);
    const std::unique_ptr<juce::AudioFormatReader> original (formats.createReaderFor (source));
    constexpr int edge = 4096;
    const auto first = samplesOf (start), length = samplesOf (seconds);

    return reader != nullptr && original != nullptr && reader->lengthInSamples == length && reader->sampleRate == rate
           && sameFrames (*reader, 0, *original, first, edge)
           && sameFrames (*reader, length - edge, *original, first + length - edge, edge);
}

/** The two copies written on the calling thread into `folder`, as
    "generate" wrote them before. */
std::pair<juce::File, juce::File> copyOnCallingThread (juce::AudioFormatManager& formats, const juce::File& source, const juce::File& folder)
{
    folder.createDirectory();
    return { range_export::materialise (formats, folder, source, samplesOf (clipStart), samplesOf (clipStart + clipSeconds), {}),
             range_export::materialise (formats, folder, source, samplesOf (referenceStart), samplesOf (referenceStart + referenceSeconds), {}) };
}

/** Whether the clip's and the reference's files are copies of their ranges
    of `source` written into `folder`. */
bool areCopies (juce::AudioFormatManager& formats, const juce::File& clip, const juce::File& reference, const juce::File& folder,
                const juce::File& source)
{
    return isCopy (formats, clip, folder, source, clipStart, clipSeconds)
           && isCopy (formats, reference, folder, source, referenceStart, referenceSeconds);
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
            return Figure::nothing ("could not write the source");

        const juce::ScopedJuceInitialiser_GUI gui;
        juce::AudioFormatManager formats;
        registerAudioFormats (formats);
        constexpr int runs = 3;
        const auto runFolder = [&scratch] (const char* kind, int run) { return scratch.folder.getChildFile (kind + juce::String (run)); };

        // Baseline: the copies written where the handler runs, each run into
        // a folder of its own so that none is reused.
        std::vector<std::pair<juce::File, juce::File>> copies;
        f.baseline = worstMs ([&] { copies.push_back (copyOnCallingThread (formats, source, runFolder ("before-", (int) copies.size()))); }, runs);
        auto copied = true;

        for (size_t run = 0; run < copies.size(); ++run)
            copied = copied && areCopies (formats, copies[run].first, copies[run].second, runFolder ("before-", (int) run), source);

        f.measuredOnlyIf (copied, "the baseline's copies were not written whole");

        AudioPluginAudioProcessor processor;
        fillWorkspace (processor.workspace, source);
        RecordingPageView view;
        std::vector<GenerationRequest> submitted;
        auto folder = runFolder ("after-", 0);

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
            folder = runFolder ("after-", run);
            const auto start = juce::Time::getMillisecondCounterHiRes();
            view.dispatch ("generate", payload);
            const auto handledMs = juce::Time::getMillisecondCounterHiRes() - start;
            f.value = juce::jmax (f.value, handledMs);

            while (events.isPreparing() && juce::Time::getMillisecondCounterHiRes() - start < 120000.0)
                juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

            slowestRunMs = juce::jmax (slowestRunMs, juce::Time::getMillisecondCounterHiRes() - start);
            sentOn = sentOn && ! events.isPreparing();
        }

        // Each run uploads copies of its ranges written into its own
        // folder, not the whole source nor another stretch of it.
        auto everyRunCopied = sentOn && submitted.size() == (size_t) runs;

        for (size_t run = 0; everyRunCopied && run < submitted.size(); ++run)
        {
            const auto& request = submitted[run];
            everyRunCopied = request.context.size() == 1 && request.references.size() == 1
                             && areCopies (formats, request.context[0].file, request.references[0], runFolder ("after-", (int) run), source);
        }

        f.measuredOnlyIf (everyRunCopied, "a run was not sent on with copies of its ranges");
        f.met = f.value < 50.0;
        f.note = "each run sent on within " + juce::String (juce::roundToInt (slowestRunMs)) + " ms";
        return f;
    } };
}

} // namespace quill_ark::bench
