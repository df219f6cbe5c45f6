// The audio thread's cost: one stereo 512-frame block through processBlock,
// idle and while an audio capture records, against copying the same block.

#include "Benchmark.h"

#include "plugin/PluginProcessor.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

namespace quill_ark::bench
{
namespace
{
    constexpr double rate = 48000.0;
    constexpr int frames = 512;
    constexpr double bpm = 120.0;
    constexpr double quartersPerBlock = frames / rate * bpm / 60.0;
    constexpr int burst = 64;               // 32,768 frames: two thirds of the writer's one-second queue
    constexpr int burstsPerRound = 30;
    constexpr int rounds = 7;
    constexpr int callsPerSide = rounds * burstsPerRound * (burst + 1);

    /** A host that plays on, one block after the other, optionally in a loop. */
    struct PlayingHost final : public juce::AudioPlayHead
    {
        double ppq = 0.0;
        bool looping = false;
        double loopStart = 0.0, loopEnd = 0.0;

        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo info;
            info.setBpm (bpm);
            info.setTimeSignature (TimeSignature { 4, 4 });
            info.setPpqPosition (ppq);
            info.setTimeInSeconds (ppq * 60.0 / bpm);
            info.setIsPlaying (true);
            info.setIsLooping (looping);
            info.setLoopPoints (LoopPoints { loopStart, loopEnd });
            return info;
        }
    };

    /** Nanoseconds per call of one block's work: the median, over every
        burst of every round, of the burst's mean. The median rather than
        the best or the mean, so that neither a lucky burst nor a burst the
        machine's other work interrupted decides the figure.

        The benchmark runs far faster than real time, so the capture's writer
        thread has to catch up between bursts of blocks. Every side, the copy
        included, gets the same treatment: the same pause before each burst,
        then one untimed call, so that the caches, the branch predictors and
        the translation buffers the pause cooled are warm again for all of
        them alike; then the burst is timed as a whole. */
    struct Timer
    {
        std::vector<double> bursts;

        template <typename Work, typename Pause>
        void round (Work&& work, Pause&& pause)
        {
            for (int b = 0; b < burstsPerRound; ++b)
            {
                pause();
                work();

                const auto start = std::chrono::steady_clock::now();
                for (int i = 0; i < burst; ++i)
                    work();
                const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
                bursts.push_back (took.count() / burst);
            }
        }

        double median()
        {
            std::sort (bursts.begin(), bursts.end());
            const auto n = bursts.size();
            return n % 2 == 1 ? bursts[n / 2] : 0.5 * (bursts[n / 2 - 1] + bursts[n / 2]);
        }
    };

    struct Run
    {
        double memcpyNs = 0.0, idleNs = 0.0, recordingNs = 0.0, ringCopyNs = 0.0;
        juce::int64 written = 0, dropped = 0;
        bool recorded = false;
        juce::String armRefusal;
        bool overflowed = false;
        bool writerKeptUp = true;
    };

    Run measure (const juce::File& folder);

    /** Both figures come from one run. */
    const Run& measured()
    {
        static const Run run = []
        {
            const ScratchFolder scratch;
            return measure (scratch.folder);
        }();
        return run;
    }

    // Each round times the copy, the idle processor and the recording one
    // one after the other, so all three see the same machine.
    Run measure (const juce::File& folder)
    {
        AudioPluginAudioProcessor idle, recording;
        PlayingHost idleHost, recordingHost;

        for (auto* p : { &idle, &recording })
        {
            juce::AudioProcessor::BusesLayout layout;
            layout.inputBuses.add (juce::AudioChannelSet::stereo());
            layout.outputBuses.add (juce::AudioChannelSet::stereo());
            p->setBusesLayout (layout);
            p->setRateAndBufferSizeDetails (rate, frames);
            p->prepareToPlay (rate, frames);
        }

        idle.setPlayHead (&idleHost);
        recording.setPlayHead (&recordingHost);

        // A loop long enough for every block of every round. The host plays
        // from one block before its start, so the first block after arming
        // begins at the loop start: a capture armed once the start has gone
        // by waits for the next pass, which this loop never makes.
        recordingHost.looping = true;
        recordingHost.loopStart = 4.0;
        recordingHost.loopEnd = 4.0 + quartersPerBlock * (callsPerSide + 16);
        recordingHost.ppq = recordingHost.loopStart - quartersPerBlock;

        juce::AudioBuffer<float> source (2, frames), block (2, frames);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < frames; ++i)
                source.setSample (c, i, 0.5f * std::sin (0.01f * (float) (i + c)));

        block.makeCopyOf (source);
        juce::MidiBuffer midi;
        recording.processBlock (block, midi);   // the host's loop is known from here
        const auto armed = recording.captureEngine.arm (folder.getChildFile ("take.wav"), recordingHost.loopStart,
                                                        recordingHost.loopEnd);

        // The part of recording no capture can avoid: the copy of the block
        // into a queue that holds a second, whose lines are cold by the time
        // the copy comes back round to them.
        const int ringFrames = (int) rate;
        std::vector<float> ring ((size_t) (2 * ringFrames), 0.0f);
        int ringStart = 0;

        Timer copying, idling, recordingTimer, ringCopying;
        Run run;
        int recordingBlocks = 0;

        // A short rest, then until the writer thread has emptied the queue.
        const auto pause = [&]
        {
            juce::Thread::sleep (5);

            for (int waited = 0; recording.captureEngine.getQueuedFrames() > 0; ++waited)
            {
                if (waited == 2000)
                {
                    run.writerKeptUp = false;
                    break;
                }

                juce::Thread::sleep (1);
            }
        };

        for (int r = 0; r < rounds; ++r)
        {
            copying.round ([&]
            {
                for (int c = 0; c < 2; ++c)
                    std::memcpy (block.getWritePointer (c), source.getReadPointer (c), sizeof (float) * frames);
                // Keep the copy from being optimised away.
                asm volatile ("" : : "r" (block.getReadPointer (0)) : "memory");
            }, pause);

            idling.round ([&]
            {
                idleHost.ppq += quartersPerBlock;
                idle.processBlock (block, midi);
            }, pause);

            ringCopying.round ([&]
            {
                for (int c = 0; c < 2; ++c)
                    std::memcpy (ring.data() + c * ringFrames + ringStart, source.getReadPointer (c), sizeof (float) * frames);
                asm volatile ("" : : "r" (ring.data()) : "memory");
                ringStart = ringStart + 2 * frames <= ringFrames ? ringStart + frames : 0;
            }, pause);

            recordingTimer.round ([&]
            {
                // Counted from the loop start rather than summed, so the first
                // block begins exactly there.
                recordingHost.ppq = recordingHost.loopStart + recordingBlocks++ * quartersPerBlock;
                recording.processBlock (block, midi);
            }, pause);
        }

        run.memcpyNs = copying.median();
        run.idleNs = idling.median();
        run.recordingNs = recordingTimer.median();
        run.ringCopyNs = ringCopying.median();
        run.recorded = armed.isEmpty() && recording.captureEngine.getState() == CaptureEngine::capturing;
        run.armRefusal = armed;
        run.overflowed = recording.captureEngine.hasOverflowed();
        run.written = recording.captureEngine.getSamplesWritten();
        run.dropped = recording.captureEngine.getFramesDropped();
        recording.captureEngine.cancel();
        return run;
    }

    Figure ratioFigure (double ns, double memcpyNs, double goal, const juce::String& extra)
    {
        Figure f;
        f.unit = "x";
        f.value = ns / memcpyNs;
        f.baseline = 1.0;
        f.baselineName = "memcpy of the block (" + juce::String (memcpyNs, 1) + " ns)";
        f.goal = "at most " + juce::String (goal, 0) + "x the copy";
        f.met = f.value <= goal;
        f.note = juce::String (ns, 1) + " ns a block" + extra;
        return f;
    }
} // namespace

Measurement processBlockIdle()
{
    return { "process_idle", "processBlock of a stereo 512-frame block while the host plays, no capture armed, "
                             "as a multiple of copying the block", []
    {
        const auto& run = measured();
        return ratioFigure (run.idleNs, run.memcpyNs, 2.0, {});
    } };
}

Measurement processBlockRecording()
{
    return { "process_capture", "processBlock of a stereo 512-frame block while an audio capture records, "
                                "as a multiple of copying the block", []
    {
        const auto& run = measured();
        auto f = ratioFigure (run.recordingNs, run.memcpyNs, 5.0,
                              "; " + juce::String (run.written) + " frames recorded; the copy into a one-second queue alone "
                                  + juce::String (run.ringCopyNs, 1) + " ns ("
                                  + juce::String (run.ringCopyNs / run.memcpyNs, 1) + "x)");
        if (! run.recorded || run.written == 0)
        {
            f.nothingMeasured = "the capture was not recording, so the blocks timed wrote nothing"
                                + (run.armRefusal.isNotEmpty() ? " (arming: " + run.armRefusal + ")" : juce::String());
            return f;
        }

        if (run.overflowed || run.written != (juce::int64) callsPerSide * frames)
        {
            f.met = false;
            f.note << "; " << juce::String (run.dropped) << " frames dropped, so not every block was written";
        }
        if (! run.writerKeptUp)
        {
            f.met = false;
            f.note << "; the writer thread did not empty the queue between bursts";
        }
        return f;
    } };
}

} // namespace quill_ark::bench
