// How long closing the window waits for the audio warm-up under way: the
// editor's close waits for its warm-up worker, which must stop within one
// block of the encode however long the clip is.

#include "Benchmark.h"

#include "plugin/AudioWarmUp.h"
#include "support/AudioFixtures.h"

#include <optional>

namespace quill_ark::bench
{
namespace
{
    constexpr double clipSeconds = 600.0;
    constexpr int sampleRate = 48000;
    constexpr int channels = 2;

    WorkspaceState::DroppedClip readyClip (const juce::File& file)
    {
        WorkspaceState::DroppedClip clip;
        clip.id = 1;
        clip.file = file;
        clip.ready = true;
        clip.sampleRate = sampleRate;
        clip.channels = channels;
        clip.endSample = clip.sourceEndSample = (juce::int64) (clipSeconds * sampleRate);
        return clip;
    }

    double millisecondsSince (double start) { return juce::Time::getMillisecondCounterHiRes() - start; }

    void pump (int milliseconds)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
    }
} // namespace

Measurement warmUpClose()
{
    return { "warmup_close", "closing the window a third of the way into the warm-up of a 10-minute stereo clip, ms", []
    {
        Figure f;
        f.unit = "ms";
        f.baselineName = "the same warm-up left to finish";
        f.goal = "under 200 ms and a quarter of the warm-up left";

        const ScratchFolder scratch;
        const auto file = scratch.folder.getChildFile ("ten-minutes.wav");

        if (! testing::writeSparseSilentWav (file, clipSeconds, sampleRate, channels))
        {
            f.nothingMeasured = "could not write the clip";
            return f;
        }

        const juce::ScopedJuceInitialiser_GUI gui;
        AudioCache cache;
        const std::vector<WorkspaceState::DroppedClip> clips { readyClip (file) };

        // Baseline: the warm-up runs to its end and its audio is cached.
        bool finished = false;

        {
            AudioWarmUp warmUp (clips, cache, {});
            const auto start = juce::Time::getMillisecondCounterHiRes();
            warmUp.warmAudio (clips[0]);

            while (! cache.isWarmed (1) && millisecondsSince (start) < 600000.0)
                pump (5);

            f.baseline = millisecondsSince (start);
            finished = cache.isWarmed (1);
        }

        cache.forgetCachedAudio (1);

        std::optional<AudioWarmUp> warmUp;
        warmUp.emplace (clips, cache, AudioWarmUp::Announcers {});
        warmUp->warmAudio (clips[0]);

        // Closed while it is surely under way: a fixed moment would come
        // after the end on a fast computer.
        const auto closedAt = juce::jmax (1, juce::roundToInt (f.baseline / 3.0));
        pump (closedAt);

        // A warm-up already over when the window closes leaves nothing to stop.
        const auto underWay = ! cache.isWarmed (1);
        const auto start = juce::Time::getMillisecondCounterHiRes();
        warmUp.reset();
        f.value = millisecondsSince (start);
        // A close that let the warm-up run on waits for the rest of it,
        // which a fast computer may get through within 200 ms.
        f.met = f.value < 200.0 && f.value < (f.baseline - closedAt) / 4.0;

        if (! finished)
            f.nothingMeasured = "the baseline warm-up never finished";
        else if (! underWay)
            f.nothingMeasured = "the warm-up had ended before the window closed";

        return f;
    } };
}

} // namespace quill_ark::bench
