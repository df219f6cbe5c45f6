// A thousand files imported through the dialog, wired as the editor wires
// them: each becomes a clip, is probed and warmed in the background, and the
// page is told the clip list. The figure is the longest turn of the message
// loop from the dialog's answer until the page holds every clip ready and
// warm. The baseline sends the whole list once per clip, as every probe's
// and every warm-up's answer once did (1,000 files froze the window for
// half a minute in a debug build).
//
// The same thousand clips then have their files written over at another
// length while they are looked at once a second, as an open window looks:
// the figure is the longest turn until the page holds every clip anew (and
// while nothing changed), beside one look and probe of each file on the
// message thread.

#include "Benchmark.h"

#include "foundation/AudioFormats.h"
#include "foundation/FileRecheck.h"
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

    /** Every clip listed ready and warm, of the length given (any, when 0). */
    bool everyClipShownReadyAndWarm (const juce::var& listed, double seconds = 0.0)
    {
        if (listed.size() != fileCount)
            return false;

        for (const auto& clip : *listed.getArray())
            if (! (bool) clip["ready"] || clip["audioUrl"].toString().isEmpty()
                || (seconds > 0.0 && (double) clip["sourceDurationSeconds"] != seconds))
                return false;

        return true;
    }

    double millisecondsSince (double start) { return juce::Time::getMillisecondCounterHiRes() - start; }

    /** Writes stereo 24-bit WAVs of that many samples at 48 kHz over the files. */
    bool writeFiles (const juce::Array<juce::File>& files, int samples)
    {
        juce::WavAudioFormat wav;
        const auto sine = testing::makeSine (2, samples, 48000.0);
        return std::all_of (files.begin(), files.end(), [&] (const juce::File& file)
        {
            return testing::writeAudioFile (wav, file, sine, 48000.0, 24);
        });
    }

    /** A thousand files, and their clips wired as the editor wires them,
        imported through the dialog once `import` is called. */
    struct ImportedFiles
    {
        const ScratchFolder scratch;
        const juce::Array<juce::File> files = [this]
        {
            juce::Array<juce::File> named;

            for (int i = 0; i < fileCount; ++i)
                named.add (scratch.folder.getChildFile ("take-" + juce::String (i) + ".wav"));

            return named;
        }();
        const bool written = writeFiles (files, 4800);

        const juce::ScopedJuceInitialiser_GUI gui;
        SerialisingPageView view;
        WorkspaceState workspace;
        AudioCache cache;
        AnsweringDialogs dialogs { files };
        std::optional<ContextClips> clips;
        AudioWarmUp warmUp { workspace.clips, cache, announcers() };
        std::optional<AudioImport> import;

        ImportedFiles()
        {
            ContextClips::Options options;
            options.warmAudio = [this] (const WorkspaceState::DroppedClip& clip) { warmUp.warmAudio (clip); };
            options.audioUrlFor = [this] (const WorkspaceState::DroppedClip& clip) { return warmUp.audioUrlFor (clip); };
            clips.emplace (view, workspace, cache, options);

            AudioImport::Targets targets;
            targets.addClip = [this] (const juce::File& file, double startSeconds)
            {
                clips->addClip (file, 0, -1, "Imported", startSeconds, ContextClips::Inspection::Background);
            };
            targets.sendClips = [this] { clips->sendClipsSoon(); };
            import.emplace (view, workspace, dialogs, targets);
        }

        ~ImportedFiles()
        {
            import.reset();
            clips.reset();
        }

        AudioWarmUp::Announcers announcers()
        {
            AudioWarmUp::Announcers a;
            a.clips = [this] { clips->sendClipsSoon(); };
            return a;
        }

        /** Imports the files and turns the loop until the page shows every
            clip ready and warm, or the run's limit; the longest turn, in ms. */
        double importAll()
        {
            import->importFiles();
            return longestTurnUntil ([this] { return everyClipShownReadyAndWarm (view.lastClips); }, [] {});
        }

        /** Turns the message loop until `done` or the run's limit, calling
            `eachTurn` first on every turn; the longest turn, in ms. */
        template <typename Done, typename EachTurn>
        double longestTurnUntil (Done done, EachTurn eachTurn)
        {
            const auto start = juce::Time::getMillisecondCounterHiRes();
            double longest = 0.0;

            while (! done() && millisecondsSince (start) < runLimitMs)
            {
                const auto turn = juce::Time::getMillisecondCounterHiRes();
                eachTurn();
                juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
                longest = std::max (longest, millisecondsSince (turn) - 1.0);
            }

            return longest;
        }
    };

    const juce::String withinTheLimit = " within " + juce::String (juce::roundToInt (runLimitMs / 1000.0)) + " s";

    /** A longest turn of the loop, held to the goal of a window that never
        freezes. */
    Figure longestTurnFigure (const char* baselineName)
    {
        Figure f;
        f.unit = "ms";
        f.baselineName = baselineName;
        f.goal = "under 50 ms";
        return f;
    }
} // namespace

Measurement thousandFilesImport()
{
    return { "import_1000", "1,000 files imported through the dialog: the longest turn of the message loop until all are shown ready, ms", []
    {
        auto f = longestTurnFigure ("the list sent once per clip");
        ImportedFiles imported;

        if (! imported.written)
            return Figure::nothing ("could not write the files");

        auto& view = imported.view;
        const auto start = juce::Time::getMillisecondCounterHiRes();
        const auto longestTurn = imported.importAll();

        const auto totalMs = millisecondsSince (start);
        const auto allShown = everyClipShownReadyAndWarm (view.lastClips);
        const auto sends = view.clipsSent;

        // The baseline: the whole list once per clip, the cost each probe's
        // answer once had.
        const auto baselineStart = juce::Time::getMillisecondCounterHiRes();
        for (int i = 0; i < fileCount; ++i)
            imported.clips->sendClips();
        f.baseline = millisecondsSince (baselineStart);

        f.value = longestTurn;
        f.measuredOnlyIf (allShown, "not every clip was shown ready and warm" + withinTheLimit);
        f.met = f.value < 50.0;
        f.note = juce::String (sends) + " lists sent in " + juce::String (totalMs / 1000.0, 1) + " s"
                 + (allShown ? " until all " + juce::String (fileCount) + " were ready and warm" : juce::String());
        return f;
    } };
}

Measurement thousandFilesRewritten()
{
    return { "recheck_1000", "1,000 ready clips whose files are all written over at another length: the longest turn of the message loop, once a second looking at them, until all are shown anew, ms", []
    {
        auto f = longestTurnFigure ("one look and probe of each file on the message thread");
        ImportedFiles imported;

        if (! imported.written)
            return Figure::nothing ("could not write the files");

        auto& view = imported.view;
        imported.importAll();

        if (! everyClipShownReadyAndWarm (view.lastClips))
            return Figure::nothing ("not every clip was shown ready and warm" + withinTheLimit);

        // Looked at as the editor's timer asks, every turn here, a look
        // starting once a second.
        FileRecheck recheck ({ &*imported.clips, &imported.warmUp });
        const auto looking = [&recheck] { recheck.recheck(); };
        const auto idleStart = juce::Time::getMillisecondCounterHiRes();
        const auto idleTurn = imported.longestTurnUntil ([&] { return millisecondsSince (idleStart) > 2500.0; }, looking);

        if (! writeFiles (imported.files, 2400))
            return Figure::nothing ("could not write the files again");

        const auto start = juce::Time::getMillisecondCounterHiRes();
        const auto longestTurn = imported.longestTurnUntil ([&] { return everyClipShownReadyAndWarm (view.lastClips, 0.05); }, looking);
        const auto totalMs = millisecondsSince (start);
        const auto allShown = everyClipShownReadyAndWarm (view.lastClips, 0.05);

        // The baseline: the same look and probes on the message thread.
        juce::AudioFormatManager formats;
        registerAudioFormats (formats);
        const auto baselineStart = juce::Time::getMillisecondCounterHiRes();
        int probed = 0;
        for (const auto& clip : imported.workspace.clips)
            if (file_stamp::of (clip.file).found() && probeClip (formats, clip.file).status == ClipProbe::readable)
                ++probed;
        f.baseline = millisecondsSince (baselineStart);

        f.value = std::max (longestTurn, idleTurn);
        f.measuredOnlyIf (allShown, "not every clip was shown anew" + withinTheLimit);
        f.measuredOnlyIf (probed == fileCount, "the baseline probed " + juce::String (probed) + " files");
        f.met = f.value < 50.0;
        f.note = "all shown anew in " + juce::String (totalMs / 1000.0, 1) + " s; longest turn while nothing changed "
                 + juce::String (idleTurn, 1) + " ms";
        return f;
    } };
}

} // namespace quill_ark::bench
