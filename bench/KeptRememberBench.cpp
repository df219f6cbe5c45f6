// A drag's remember (the record of a stem kept) on the message thread of an
// open window, with 50,000 stems kept and one drag every 300 ms: alone,
// beside two other editors keeping stems, and with 6,000 records waiting in
// the journal while another process holds the index's lock (the worker
// reading them all meanwhile). The figure is the longest remember; the
// baseline is the stem folded into the whole index on the calling thread,
// what a remember did before the journal. Every stem must be read back by a
// process of its own afterwards, or the figure measured nothing.

#include "KeptBench.h"

#include "services/KeptIndexFile.h"
#include "services/KeptIndexStore.h"
#include "services/KeptJournal.h"
#include "support/SpawnedProcess.h"

#include <memory>
#include <optional>

namespace quill_ark::bench
{
using namespace kept;

namespace
{
    constexpr int keptEntries = 50000;
    constexpr int drags = 10;
    constexpr int dragEveryMs = 300;
    constexpr int waitingRecords = 6000;
    constexpr double rememberGoalMs = 5.0;

    juce::String draggedUri (const juce::String& what, int i)
    {
        return "s3://quillark-stems/runs/" + what + "/stems/stem-" + juce::String (i) + ".wav";
    }

    /** A home whose index holds 50,000 stems, as the process's, with the
        message loop. The stems' files are not made: an index below its
        bound never looks at them. */
    struct HalfFullHome
    {
        ScratchFolder scratch;
        testing::ScopedEnvironmentVariable home { "HOME", scratch.folder.getFullPathName().toRawUTF8() };
        testing::ScopedEnvironmentVariable config { "XDG_CONFIG_HOME", nullptr };
        testing::ScopedEnvironmentVariable cache { "XDG_CACHE_HOME", nullptr };
        const juce::ScopedJuceInitialiser_GUI gui;
        const juce::File kept { scratch.folder.getChildFile ("Music/Quillark/Dragged/Bass.wav") };
        bool made = false;

        HalfFullHome()
        {
            KeptIndex index;

            for (int i = 0; i < keptEntries; ++i)
                index.set (uriOf (i), scratch.folder.getChildFile ("Music/Quillark/Set " + juce::String (i / 1000) + "/Stem "
                                                                   + juce::String (i) + ".wav").getFullPathName());

            made = kept_index_file::write (KeptDownloads::indexFile(), index).has_value() && kept.create().wasOk();
        }
    };

    /** An editor of another host keeping a stem every 50 ms. */
    testing::SpawnedProcess otherEditor (const HalfFullHome& home, int which)
    {
        return testing::SpawnedProcess ({ QUILLARK_BENCH_KEPT_WRITER, "--editor",
                                          "s3://quillark-stems/runs/editor-" + juce::String (which) + "/stems/", "100000",
                                          home.kept.getFullPathName(), "50" });
    }

    /** The longest of the drags' remembers, one every 300 ms, the message
        loop running between them. */
    double longestRemember (const HalfFullHome& home, const juce::String& what)
    {
        double longest = 0.0;

        for (int i = 0; i < drags; ++i)
        {
            const auto start = juce::Time::getMillisecondCounterHiRes();
            KeptDownloads::remember (draggedUri (what, i), home.kept);
            longest = juce::jmax (longest, millisecondsSince (start));
            juce::MessageManager::getInstance()->runDispatchLoopUntil (dragEveryMs);
        }

        return longest;
    }

    /** How many of a phase's stems a process of its own reads now. */
    int readBack (const juce::String& what)
    {
        const auto read = std::make_shared<KeptIndexStore> (KeptDownloads::indexFile())->current();
        auto found = 0;

        for (int i = 0; i < drags; ++i)
            found += read.contains (draggedUri (what, i)) ? 1 : 0;

        return found;
    }
} // namespace

Measurement keptRemember()
{
    return { "kept-remember", "a drag's remember on the message thread, 50,000 stems kept, one drag every 300 ms, beside two other editors, ms", []
    {
        const HalfFullHome home;
        Figure f;
        f.unit = "ms";
        f.goal = "under 5 ms on the message thread";
        f.baselineName = "the stem folded into the whole index";

        if (! f.measuredOnlyIf (home.made, "the index of 50,000 stems could not be written"))
            return f;

        f.baseline = worstMs ([&, run = 0]() mutable
        {
            const auto store = std::make_shared<KeptIndexStore> (KeptDownloads::indexFile());
            store->current();
            store->change ({ draggedUri ("baseline", run++), home.kept.getFullPathName() }, KeptIndexStore::Fold::now);
        }, 2);

        double alone = 0.0, besideEditors = 0.0, withRecordsWaiting = 0.0;
        auto found = 0;

        {
            const KeptDownloads::Holder holder;
            f.measuredOnlyIf (runWhenCurrent ([] (const KeptIndexSnapshot&) {}), "the index was never read");
            alone = longestRemember (home, "alone");
            found += readBack ("alone");
        }

        {
            auto one = otherEditor (home, 1);
            auto two = otherEditor (home, 2);
            const auto journal = kept_journal::folderOf (KeptDownloads::indexFile());
            const auto before = kept_index_file::stampOf (journal);
            const KeptDownloads::Holder holder;
            f.measuredOnlyIf (runWhenCurrent ([] (const KeptIndexSnapshot&) {}), "the index was never read");
            f.measuredOnlyIf (pumpUntil ([&] { return kept_index_file::stampOf (journal) != before || ! one.isRunning(); }) && one.isRunning()
                                  && two.isRunning(),
                              "the other editors did not keep stems");
            besideEditors = longestRemember (home, "beside-editors");
            f.measuredOnlyIf (one.isRunning() && two.isRunning(), "the other editors stopped keeping stems");
            found += readBack ("beside-editors");
        }

        {
            // Another process holds the lock while the journal fills up:
            // this window's worker reads every record as the drags go on.
            std::optional<kept_index_file::WriteLock> otherProcess;
            otherProcess.emplace (KeptDownloads::indexFile());
            f.measuredOnlyIf (otherProcess->isHeld(), "the lock could not be had");

            for (int i = 0; i < waitingRecords; ++i)
                kept_journal::append (KeptDownloads::indexFile(), { { draggedUri ("waiting", i), home.kept.getFullPathName() } },
                                      kept_index_file::Durability::inMemory);

            const KeptDownloads::Holder holder;
            withRecordsWaiting = longestRemember (home, "records-waiting");
            otherProcess.reset();
            found += readBack ("records-waiting");
            KeptDownloads::flush();
        }

        f.value = juce::jmax (alone, besideEditors, withRecordsWaiting);
        f.measuredOnlyIf (found == 3 * drags, juce::String (found) + " of the " + juce::String (3 * drags) + " stems kept were read back");
        f.met = f.value < rememberGoalMs;
        f.note = juce::String (drags) + " drags each: alone " + juce::String (alone, 2) + " ms, beside two other editors keeping a stem every 50 ms "
                 + juce::String (besideEditors, 2) + " ms, with " + juce::String (waitingRecords) + " records waiting behind another process's lock "
                 + juce::String (withRecordsWaiting, 2) + " ms; every stem read back by another process";
        return f;
    } };
}

} // namespace quill_ark::bench
