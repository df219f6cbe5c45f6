// The audio thread's cost: one stereo 512-frame block through processBlock,
// idle and while an audio capture records, against copying the same block.

#include "Benchmark.h"

#include "plugin/PluginProcessor.h"

#include <chrono>
#include <cstring>

namespace quill_ark::bench
{
namespace
{
    constexpr double rate = 48000.0;
    constexpr int frames = 512;
    constexpr double bpm = 120.0;
    constexpr double quartersPerBlock = frames / rate * bpm / 60.0;
    constexpr int burst = 32;               // 0.34 s of audio, a third of the writer's one-second queue
    constexpr int burstsPerRound = 60;
    constexpr int blocksPerRound = burst * burstsPerRound;
    constexpr int rounds = 5;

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

    /** Nanoseconds per call of one block's work, the best round of several.
        A round runs in bursts; between bursts (untimed) the capture's writer
        thread empties its queue, as it does between a real host's blocks. */
    struct Timer
    {
        double best = 1.0e18;

        template <typename Work>
        void round (Work&& work, bool pauseBetweenBursts)
        {
            double total = 0.0;

            for (int b = 0; b < burstsPerRound; ++b)
            {
                const auto start = std::chrono::steady_clock::now();
                for (int i = 0; i < burst; ++i)
                    work();
                const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
                total += took.count();

                if (pauseBetweenBursts)
                    juce::Thread::sleep (40);
            }

            best = std::min (best, total / blocksPerRound);
        }
    };

    struct Run
    {
        double memcpyNs = 0.0, idleNs = 0.0, recordingNs = 0.0;
        juce::int64 written = 0;
        bool recorded = false;
        bool overflowed = false;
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

        // A loop long enough for every block of every round, started at once.
        recordingHost.looping = true;
        recordingHost.loopStart = 4.0;
        recordingHost.loopEnd = 4.0 + quartersPerBlock * (blocksPerRound * rounds + 16);
        recordingHost.ppq = 3.999;

        juce::AudioBuffer<float> source (2, frames), block (2, frames);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < frames; ++i)
                source.setSample (c, i, 0.5f * std::sin (0.01f * (float) (i + c)));

        block.makeCopyOf (source);
        juce::MidiBuffer midi;
        recording.processBlock (block, midi);   // the host's loop is known from here
        const auto armed = recording.captureEngine.arm (folder.getChildFile ("take.wav"), recordingHost.loopStart,
                                                        recordingHost.loopEnd);

        Timer copying, idling, recordingTimer;

        for (int r = 0; r < rounds; ++r)
        {
            copying.round ([&]
            {
                for (int c = 0; c < 2; ++c)
                    std::memcpy (block.getWritePointer (c), source.getReadPointer (c), sizeof (float) * frames);
                // Keep the copy from being optimised away.
                asm volatile ("" : : "r" (block.getReadPointer (0)) : "memory");
            }, false);

            idling.round ([&]
            {
                idleHost.ppq += quartersPerBlock;
                idle.processBlock (block, midi);
            }, false);

            recordingTimer.round ([&]
            {
                recordingHost.ppq += quartersPerBlock;
                recording.processBlock (block, midi);
            }, true);
        }

        Run run;
        run.memcpyNs = copying.best;
        run.idleNs = idling.best;
        run.recordingNs = recordingTimer.best;
        run.recorded = armed.isEmpty() && recording.captureEngine.getState() == CaptureEngine::capturing;
        run.overflowed = recording.captureEngine.hasOverflowed();
        run.written = recording.captureEngine.getSamplesWritten();
        recording.captureEngine.cancel();
        return run;
    }

    Figure ratioFigure (double ns, double memcpyNs, double goal, const juce::String& extra)
    {
        Figure f;
        f.unit = "x";
        f.value = ns / memcpyNs;
        f.baseline = 1.0;
        f.baselineName = "memcpy of the block (" + juce::String (memcpyNs, 0) + " ns)";
        f.goal = "at most " + juce::String (goal, 0) + "x the copy";
        f.met = f.value <= goal;
        f.note = juce::String (ns, 0) + " ns a block" + extra;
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
                              "; " + juce::String (run.written) + " frames recorded");
        if (! run.recorded)
        {
            f.met = false;
            f.note << "; the capture was not recording";
        }
        if (run.overflowed)
        {
            f.met = false;
            f.note << "; the writer's queue overflowed, so some blocks were not written";
        }
        return f;
    } };
}

} // namespace quill_ark::bench
