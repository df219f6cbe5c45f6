// A thousand files imported through the dialog, wired as the editor wires
// them: each becomes a clip, is probed and warmed in the background, and the
// page is told the clip list. The figure is the longest turn of the message
// loop from the dialog's answer until the page holds every clip ready and
// warm. The baseline sends the whole list once per clip, as every probe's
// and every warm-up's answer once did (1,000 files froze the window for
// half a minute in a debug build).

#include "Benchmark.h"

#include "plugin/AudioWarmUp.h"
#include "support/AudioFixtures.h"
#include "workspace/AudioImport.h"
#include "workspace/ContextClips.h"

#include <algorithm>
#include <optional>

namespace quill_ark::bench
{
namespace
{
    constexpr int fileCount = 1000;
    constexpr double runLimitMs = 600000.0;

    /** A page view that turns each event into JSON text, as the web view does
        before it hands an event to the page. */
    class SerialisingPageView final : public PageView
    {
    public:
        int clipsSent = 0;
        juce::var lastClips;

        bool isPageVisible() const override { return true; }

    protected:
        void deliverToPage (const juce::String& eventName, const juce::var& payload) override
        {
            bytes += juce::JSON::toString (payload, true).length();

            if (eventName == "clips")
            {
                ++clipsSent;
                lastClips = payload["clips"];
            }
        }

    private:
        juce::int64 bytes = 0;
    };

    /** Answers every dialog at once, on the next turn of the loop, with the files. */
    class AnsweringDialogs final : public FileDialogs
    {
    public:
        explicit AnsweringDialogs (juce::Array<juce::File> f) : files (std::move (f)) {}

        std::unique_ptr<Dialog> open (const FileDialogRequest&, Done done) override
        {
            juce::MessageManager::callAsync ([done = std::move (done), chosen = files] { done ({ chosen, {} }); });
            return std::make_unique<Dialog>();
        }

    private:
        juce::Array<juce::File> files;
    };

    bool everyClipShownReadyAndWarm (const juce::var& listed)
    {
        if (listed.size() != fileCount)
            return false;

        for (const auto& clip : *listed.getArray())
            if (! (bool) clip["ready"] || clip["audioUrl"].toString().isEmpty())
                return false;

        return true;
    }

    double millisecondsSince (double start) { return juce::Time::getMillisecondCounterHiRes() - start; }
} // namespace

Measurement thousandFilesImport()
{
    return { "import_1000", "1,000 files imported through the dialog: the longest turn of the message loop until all are shown ready, ms", []
    {
        Figure f;
        f.unit = "ms";
        f.baselineName = "the list sent once per clip";
        f.goal = "under 50 ms";

        const ScratchFolder scratch;
        juce::Array<juce::File> files;
        juce::WavAudioFormat wav;
        const auto sine = testing::makeSine (2, 4800, 48000.0);

        for (int i = 0; i < fileCount; ++i)
        {
            const auto file = scratch.folder.getChildFile ("take-" + juce::String (i) + ".wav");

            if (! testing::writeAudioFile (wav, file, sine, 48000.0, 24))
                return Figure::nothing ("could not write the files");

            files.add (file);
        }

        const juce::ScopedJuceInitialiser_GUI gui;
        SerialisingPageView view;
        WorkspaceState workspace;
        AudioCache cache;
        AnsweringDialogs dialogs (files);

        std::optional<ContextClips> clips;
        AudioWarmUp::Announcers announcers;
        announcers.clips = [&clips] { clips->sendClipsSoon(); };
        AudioWarmUp warmUp (workspace.clips, cache, announcers);

        ContextClips::Options options;
        options.warmAudio = [&warmUp] (const WorkspaceState::DroppedClip& clip) { warmUp.warmAudio (clip); };
        options.audioUrlFor = [&warmUp] (const WorkspaceState::DroppedClip& clip) { return warmUp.audioUrlFor (clip); };
        clips.emplace (view, workspace, cache, options);

        AudioImport::Targets targets;
        targets.addClip = [&clips] (const juce::File& file, double startSeconds)
        {
            clips->addClip (file, 0, -1, "Imported", startSeconds, ContextClips::Inspection::Background);
        };
        targets.sendClips = [&clips] { clips->sendClipsSoon(); };
        AudioImport import (view, workspace, dialogs, targets);

        const auto start = juce::Time::getMillisecondCounterHiRes();
        import.importFiles();
        double longestTurn = 0.0;

        while (! everyClipShownReadyAndWarm (view.lastClips) && millisecondsSince (start) < runLimitMs)
        {
            const auto turn = juce::Time::getMillisecondCounterHiRes();
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
            longestTurn = std::max (longestTurn, millisecondsSince (turn) - 1.0);
        }

        const auto totalMs = millisecondsSince (start);
        const auto allShown = everyClipShownReadyAndWarm (view.lastClips);
        const auto sends = view.clipsSent;

        // The baseline: the whole list once per clip, the cost each probe's
        // answer once had.
        const auto baselineStart = juce::Time::getMillisecondCounterHiRes();
        for (int i = 0; i < fileCount; ++i)
            clips->sendClips();
        f.baseline = millisecondsSince (baselineStart);

        f.value = longestTurn;
        f.measuredOnlyIf (allShown, "not every clip was shown ready and warm within "
                                        + juce::String (juce::roundToInt (runLimitMs / 1000.0)) + " s");
        f.met = f.value < 50.0;
        f.note = juce::String (sends) + " lists sent in " + juce::String (totalMs / 1000.0, 1) + " s"
                 + (allShown ? " until all " + juce::String (fileCount) + " were ready and warm" : juce::String());

        clips.reset();
        return f;
    } };
}

} // namespace quill_ark::bench
