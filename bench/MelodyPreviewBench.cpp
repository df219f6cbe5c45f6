// The melody preview as the page meets it: notes of one pitch held together,
// a long preview cancelled by a second press, and the message thread's share
// of a preview asked for and handed over.

#include "Benchmark.h"

#include "foundation/JobQueue.h"
#include "plugin/HelperConnection.h"
#include "plugin/MelodyPreviews.h"
#include "plugin/webview/WireFormat.h"
#include "workspace/MelodyRender.h"
#include "workspace/MelodySynth.h"
#include "workspace/WorkspaceAudioSource.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <ctime>

namespace quill_ark::bench
{
namespace
{
    constexpr double previewSeconds = 300.0;

    // `count` notes of middle C, one joining every 300 / count seconds, all
    // held to the end of the 300 s; how long that took, in seconds, or -1
    // when the rendering failed or made no sound.
    double onePitchSeconds (int count)
    {
        std::vector<melody_synth::Note> notes;

        for (int n = 0; n < count; ++n)
            notes.push_back ({ 60, previewSeconds * n / count, previewSeconds, 1 + n % 127 });

        std::vector<float> buffer ((size_t) std::ceil (previewSeconds * melody_synth::sampleRate), 0.0f);
        auto rendered = false;
        const auto ms = worstMs ([&] { rendered = melody_synth::render (notes, buffer, {}); }, 1);
        const auto sounds = std::any_of (buffer.begin(), buffer.end(), [] (float sample) { return sample != 0.0f; });
        return rendered && sounds ? ms / 1000.0 : -1.0;
    }

    // The processor time the calling thread spends on work, in
    // milliseconds: what it holds the thread for, whatever else the machine
    // runs meanwhile.
    template <typename Work>
    double threadMs (Work&& work)
    {
        const auto now = []
        {
            timespec t {};
            clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
            return (double) t.tv_sec * 1000.0 + (double) t.tv_nsec / 1.0e6;
        };

        const auto start = now();
        work();
        return now() - start;
    }

    // The longest turn of the message loop, run a millisecond at a time
    // until `done` says so, in the message thread's processor time.
    template <typename Done>
    double longestTurnMs (Done&& done)
    {
        double longest = 0.0;

        while (! done())
            longest = juce::jmax (longest, threadMs ([] { juce::MessageManager::getInstance()->runDispatchLoopUntil (1); }));

        return longest;
    }
} // namespace

Measurement onePitchMelodyRenderTime()
{
    return { "melody-pitch", "synthesising 10,000 notes of one pitch joining one by one over 300 s, all held to its end, seconds", []
    {
        Figure f;
        f.unit = "s";
        f.baseline = onePitchSeconds (2500);
        f.value = onePitchSeconds (10000);
        f.measuredOnlyIf (f.baseline >= 0.0 && f.value >= 0.0, "a rendering failed or made no sound");
        f.baselineName = "2,500 notes the same way";
        f.goal = "under 2x the baseline (a new wave at each change: about 8x)";
        f.met = f.value < 2.0 * f.baseline;
        return f;
    } };
}

Measurement melodyPreviewCancel()
{
    return { "melody-cancel", "a 300 s preview of 10,000 notes held (the note limit) cancelled after a second: from the cancel until its worker stops, ms", []
    {
        const ScratchFolder scratch;
        const auto midi = writeHeldMelody (scratch.folder);
        const auto render = [midi]
        {
            juce::MemoryOutputStream out;
            return renderMidiMelody (midi, 120.0, 0.0, previewSeconds, false, out);
        };

        Figure f;
        f.unit = "ms";
        auto renderedWhole = false;
        f.baseline = worstMs ([&] { renderedWhole = render(); }, 1);
        f.baselineName = "rendering the whole preview";
        f.measuredOnlyIf (renderedWhole, "the whole preview was not rendered");

        JobQueue jobs ("Quillark bench preview");
        std::atomic<bool> started { false }, rendered { true };
        jobs.post ([&] { started = true; rendered = render(); });

        while (! started)
            juce::Thread::sleep (1);

        juce::Thread::sleep (1000);
        // A preview that ended within the second leaves no work to cancel.
        f.measuredOnlyIf (jobs.isRunningJob(), "the preview had ended before it was cancelled");
        f.value = worstMs ([&]
        {
            jobs.cancelRunning();

            while (! jobs.isIdle())
                juce::Thread::sleep (1);
        }, 1);

        f.goal = "under 50 ms";
        f.met = f.value < 50.0 && ! rendered;
        f.note = rendered ? "the rendering did not stop" : "";
        return f;
    } };
}

Measurement melodyPreviewAnswer()
{
    return { "melody-answer", "the message thread's longest turn (its processor time) while the page asks for a 300 s preview of 10,000 notes held and is handed its WAV, framing for the web view's helper included, ms", []
    {
        const juce::ScopedJuceInitialiser_GUI gui;
        const ScratchFolder scratch;
        WorkspaceState state;
        state.melody.path = writeHeldMelody (scratch.folder);
        const WorkspaceAudioSource source (state, [] { return 120.0; });
        MelodyPreviews previews (source);

        Figure f;
        f.unit = "ms";
        const auto idleUntil = juce::Time::getMillisecondCounterHiRes() + 500.0;
        f.baseline = longestTurnMs ([&] { return juce::Time::getMillisecondCounterHiRes() > idleUntil; });
        f.baselineName = "the same loop idle for 0.5 s";

        std::optional<PageResource> handed;
        bool answered = false;
        const auto asked = threadMs ([&]
        {
            previews.answer ("/melody/1-2-b12000-s0.wav", [&] (std::optional<PageResource> resource)
            {
                answered = true;
                handed = std::move (resource);
            });
        });

        const auto askedAt = juce::Time::getMillisecondCounterHiRes();
        f.value = juce::jmax (asked, longestTurnMs ([&] { return answered || juce::Time::getMillisecondCounterHiRes() - askedAt > 600000.0; }));
        f.goal = "under 50 ms";

        if (! f.measuredOnlyIf (handed.has_value() && ! handed->data->empty(), answered ? "no WAV handed over" : "the preview was never answered"))
            return f;

        // What the web view does next, in the same turn, as it does it: the
        // WAV is handed to the queue for its helper behind a frame's head.
        std::string head;
        HelperConnection::SharedBytes body;
        const auto framing = threadMs ([&]
        {
            const auto size = handed->data->size();
            body = std::move (handed->data);
            wire::appendEncodedHead (head, wire::MessageType::resourceResponse, { "1", "200", "audio/wav" }, size, wire::maxBodyToHelper);
        });

        f.value += framing;
        f.met = f.value < 50.0;
        f.note = juce::String ((juce::int64) body->size()) + " WAV bytes; the web view's framing of them for its helper, counted in, took "
               + juce::String (framing, 1) + " ms";
        return f;
    } };
}

} // namespace quill_ark::bench
