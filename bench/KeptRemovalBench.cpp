// A host's own moments with a stem just kept and 100,000 stems kept: an
// instance's removal (kept-removal, and kept-removal-busy while another
// process writes the index over and over), the library's unload
// (kept-unload) and the host's exit (kept-exit), the last two in a host of
// the plug-in's code in a library (quillark_kept_host), at moments from
// the removal on across the worker's fold of the stem into the index:
// alone, while another process writes the index, and beside a busy disk
// (a thread writing 64 MB and waiting for the disk, over and over, so that
// every wait of the fold for the disk is long). Each is the worst of its runs,
// beside the same stem folded into the whole index on the host's thread,
// which is what the removal did before. Every stem kept must be read back
// by a process of its own afterwards, or the figure measured nothing.

#include "KeptBench.h"

#include "foundation/Launcher.h"
#include "plugin/PluginProcessor.h"
#include "services/KeptIndexFile.h"
#include "services/KeptIndexStore.h"
#include "support/SpawnedProcess.h"

#include <atomic>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace quill_ark::bench
{
using namespace kept;

namespace
{
    constexpr int removals = 5;
    /** From the removal to the unload or the exit: at once, and at moments
        across the worker's fold of the stem into a full index. */
    constexpr int waitsMs[] = { 0, 30, 100, 250, 500, 1000, 2000 };

    juce::String keptUri (const juce::String& what, int i)
    {
        return "s3://quillark-stems/runs/" + what + "/stems/stem-" + juce::String (i) + ".wav";
    }

    /** What a process of its own reads now: the index and its journal. */
    KeptIndexSnapshot readByAnotherProcess (const juce::File& indexFile)
    {
        return std::make_shared<KeptIndexStore> (indexFile)->current();
    }

    /** The removal's old cost: a stem folded into the whole index (read when
        changed, merged, room made, written) on the calling thread. */
    double wholeIndexFoldMs (const HeavyUser& user, const juce::String& uri)
    {
        const auto store = std::make_shared<KeptIndexStore> (user.indexFile());
        store->current();
        const auto start = juce::Time::getMillisecondCounterHiRes();
        store->change ({ uri, user.keptFileOf (1).getFullPathName() }, KeptIndexStore::Fold::now);
        return millisecondsSince (start);
    }

    /** Another host keeping stems in the same index over and over, each
        folded into the whole index before the next. */
    struct BusyWriter
    {
        explicit BusyWriter (const HeavyUser& user)
            : child ({ QUILLARK_BENCH_KEPT_WRITER, "s3://quillark-stems/runs/other-host/stems/", "1000000", user.keptFileOf (2).getFullPathName() }),
              index (user.indexFile())
        {
            // Measured once it has written.
            const auto before = kept_index_file::stampOf (index);
            writing = child.started() && pumpUntil ([&] { return kept_index_file::stampOf (index) != before || ! child.isRunning(); })
                      && child.isRunning();
        }

        /** Whether it still wrote the whole time: running, and the index
            changed since `since`. */
        bool wroteSince (const FileStamp& since) { return writing && child.isRunning() && kept_index_file::stampOf (index) != since; }

        testing::SpawnedProcess child;
        juce::File index;
        bool writing = false;
    };

    /** Another program filling the disk with writes it waits for, over and
        over, beside the index: a fold's own waits for the disk take long. */
    struct BusyDisk
    {
        explicit BusyDisk (const juce::File& folder)
            : file (folder.getChildFile ("busy-disk.bin")), thread ([this] { fill(); })
        {
        }

        ~BusyDisk()
        {
            stopping = true;
            thread.join();
            file.deleteFile();
        }

        void fill()
        {
            const std::vector<char> block (4 << 20, 'x');
            const auto descriptor = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);

            while (descriptor >= 0 && ! stopping)
            {
                for (int i = 0; i < 16 && ! stopping; ++i)
                    if (::write (descriptor, block.data(), block.size()) < 0)
                        stopping = true;

                ::fdatasync (descriptor);
                ++rounds;

                if (::ftruncate (descriptor, 0) != 0 || ::lseek (descriptor, 0, SEEK_SET) != 0)
                    stopping = true;
            }

            if (descriptor >= 0)
                ::close (descriptor);
        }

        juce::File file;
        std::atomic<bool> stopping { false };
        std::atomic<int> rounds { 0 };
        std::thread thread;
    };

    juce::int64 nanosecondsNow()
    {
        timespec now {};
        clock_gettime (CLOCK_MONOTONIC, &now);
        return (juce::int64) now.tv_sec * 1000000000LL + now.tv_nsec;
    }

    /** The value after "<key> " in a host's output; nullopt when it is not
        there. */
    std::optional<double> valueOf (const juce::String& output, const juce::String& key)
    {
        for (const auto& line : juce::StringArray::fromLines (output))
            if (line.startsWith (key + " "))
                return line.fromFirstOccurrenceOf (" ", false, false).getDoubleValue();

        return std::nullopt;
    }

    /** An instance's removal with a stem just kept, on this thread, as a
        host removes it: the instance whose window was open (holding the
        index) keeps a stem and goes. */
    Figure removalFigure (bool busy)
    {
        const InHeavyUsersHome home;
        Figure f;
        f.unit = "ms";
        f.goal = "under 50 ms on the host's thread";
        f.baselineName = busy ? "the stem folded into the index (waits)" : "the stem folded into the whole index";

        std::optional<BusyWriter> other;

        if (busy && ! (other.emplace (home.user), other->writing))
        {
            f.nothingMeasured = "the other process did not write the index";
            return f;
        }

        const auto since = kept_index_file::stampOf (home.user.indexFile());
        const auto what = juce::String (busy ? "removed-busy" : "removed");
        double foldedMs = 0.0;
        auto read = true, folded = true;

        double idleMs = 0.0;

        for (int i = 0; i < removals; ++i)
        {
            auto instance = std::make_unique<AudioPluginAudioProcessor>();
            instance->keptDownloads.emplace();
            read = read && runWhenCurrent ([] (const KeptIndexSnapshot&) {});
            KeptDownloads::remember (keptUri (what, i), home.user.keptFileOf (100 + i));

            const auto start = juce::Time::getMillisecondCounterHiRes();
            instance.reset();
            f.value = juce::jmax (f.value, millisecondsSince (start));

            // The worker, which outlived the instance, folds the stem in. The
            // whole index is read again only once the file changed, so the
            // wait leaves the machine to the fold it times.
            std::optional<FileStamp> looked;
            folded = folded && pumpUntil ([&]
            {
                const auto now = kept_index_file::stampOf (home.user.indexFile());

                if (looked == now)
                    return false;

                looked = now;
                return kept_index_file::read (home.user.indexFile()).index.value_or (KeptIndex()).contains (keptUri (what, i));
            });
            foldedMs = juce::jmax (foldedMs, millisecondsSince (start));

            // An instance that only looked stems up: the last holder of the
            // index in memory goes with it.
            instance = std::make_unique<AudioPluginAudioProcessor>();
            instance->keptDownloads.emplace();
            read = read && runWhenCurrent ([] (const KeptIndexSnapshot&) {});
            idleMs = juce::jmax (idleMs, worstMs ([&] { instance.reset(); }, 1));
        }

        f.value = juce::jmax (f.value, idleMs);

        f.baseline = worstMs ([&, run = 0]() mutable { wholeIndexFoldMs (home.user, keptUri (what + "-baseline", run++)); }, 2);
        const auto stillWriting = ! busy || other->wroteSince (since);
        const auto afterwards = readByAnotherProcess (home.user.indexFile());
        auto found = 0;

        for (int i = 0; i < removals; ++i)
            found += afterwards.contains (keptUri (what, i)) ? 1 : 0;

        if (! read || found != removals || ! stillWriting)
            f.nothingMeasured = ! read ? "the instances never read the index"
                                : ! stillWriting ? "the other process stopped writing the index"
                                                 : juce::String (found) + " of the " + juce::String (removals) + " stems kept were read back";

        f.met = f.value < goalMs && folded;
        f.note = juce::String (removals) + " removals with a stem just kept and " + juce::String (removals) + " of instances that only looked "
                 + "stems up (up to " + juce::String (idleMs, 1) + " ms); every stem read back by another process at once, and in the index file "
                 + (folded ? "within " + juce::String (juce::roundToInt (foldedMs)) + " ms (the worker's fold)" : juce::String ("NEVER"));
        return f;
    }

    /** The host's runs of one moment: the figure is the worst of them. */
    Figure hostFigure (const juce::String& mode)
    {
        const InHeavyUsersHome home;
        Figure f;
        f.unit = "ms";
        f.goal = "under 50 ms on the host's thread";
        f.baselineName = "the stem folded into the whole index";
        f.baseline = worstMs ([&, run = 0]() mutable { wholeIndexFoldMs (home.user, keptUri (mode + "-baseline", run++)); }, 2);

        enum class Beside
        {
            nothing,
            anotherWriter,
            aBusyDisk
        };

        double removalMs = 0.0;
        auto runs = 0, found = 0, conditions = 0;
        juce::String failure, worstAt, moments;

        for (const auto beside : { Beside::nothing, Beside::anotherWriter, Beside::aBusyDisk })
        {
            const auto busy = beside == Beside::anotherWriter;
            const juce::String besideWhat = busy                           ? ", another process writing"
                                            : beside == Beside::aBusyDisk ? ", beside a busy disk"
                                                                          : "";
            std::optional<BusyWriter> other;
            std::optional<BusyDisk> disk;
            ++conditions;

            if (busy && ! (other.emplace (home.user), other->writing))
            {
                failure = "the other process did not write the index";
                break;
            }

            if (beside == Beside::aBusyDisk)
            {
                disk.emplace (home.user.scratch.folder);

                if (! pumpUntil ([&] { return disk->rounds.load() > 0 || disk->stopping; }) || disk->stopping)
                {
                    failure = "the disk was never kept busy";
                    break;
                }
            }

            const auto since = kept_index_file::stampOf (home.user.indexFile());

            for (const auto waitMs : waitsMs)
            {
                const auto uri = keptUri (mode + (busy ? "-busy" : beside == Beside::aBusyDisk ? "-disk" : ""), waitMs);
                const std::atomic<bool> never { false };
                const auto ran = launcher::runForOutput ({ QUILLARK_BENCH_KEPT_HOST, QUILLARK_BENCH_KEPT_MODULE, mode, uri,
                                                           home.user.keptFileOf (200 + runs).getFullPathName(), juce::String (waitMs) },
                                                         never, 1 << 16);
                const auto reaped = ran.has_value() && ran->exitCode == std::optional<int> (0) ? nanosecondsNow() : 0;
                const auto output = ran.has_value() ? juce::String::fromUTF8 (ran->output.data(), (int) ran->output.size()) : juce::String();
                const auto entries = valueOf (output, "entries");
                const auto removal = valueOf (output, "removal_ms");
                const auto moment = mode == "exit" ? valueOf (output, "exiting").has_value() ? std::optional<double> ((double) (reaped - (juce::int64) *valueOf (output, "exiting")) / 1.0e6)
                                                                                               : std::nullopt
                                                   : valueOf (output, "unload_ms");

                if (mode == "unload" && valueOf (output, "unloaded") != std::optional<double> (1.0))
                {
                    failure = "the host's dlclose left the library loaded";
                    break;
                }

                if (reaped == 0 || ! entries.has_value() || (int) *entries < keptStems || ! removal.has_value() || ! moment.has_value())
                {
                    failure = "the host's run " + juce::String (runs + 1) + " ended without its figures: " + output.trim().replace ("\n", ", ");
                    break;
                }

                ++runs;
                removalMs = juce::jmax (removalMs, *removal);
                if (*moment >= f.value)
                    worstAt = juce::String (waitMs) + " ms after the removal" + besideWhat;

                f.value = juce::jmax (f.value, *moment);
                moments << (waitMs == waitsMs[0] && beside != Beside::nothing ? "; " : waitMs == waitsMs[0] ? "" : " ") << juce::String (*moment, 1);
                found += readByAnotherProcess (home.user.indexFile()).contains (uri) ? 1 : 0;
            }

            if (busy && failure.isEmpty() && ! other->wroteSince (since))
                failure = "the other process stopped writing the index";

            if (beside == Beside::aBusyDisk && failure.isEmpty() && disk->stopping)
                failure = "the busy disk stopped writing";

            if (failure.isNotEmpty())
                break;
        }

        const auto expected = conditions * (int) std::size (waitsMs);

        if (failure.isEmpty() && found != expected)
            failure = juce::String (found) + " of the " + juce::String (expected) + " stems kept before the " + mode + " were read back";

        f.nothingMeasured = failure;
        f.met = f.value < goalMs && removalMs < goalMs;
        f.note = juce::String (runs) + " hosts at " + juce::String ((int) std::size (waitsMs)) + " moments from the removal on, alone, with another "
                 + "process writing the index and beside a busy disk (ms: " + moments + "), the worst " + worstAt
                 + "; each stem read back by another process; "
                 + "the instance's removal in them took up to " + juce::String (removalMs, 1) + " ms";
        return f;
    }
} // namespace

Measurement keptRemoval()
{
    return { "kept-removal", "removing an instance just after a stem was kept in it, 100,000 stems kept: the host's thread, ms", []
    {
        return removalFigure (false);
    } };
}

Measurement keptRemovalBusy()
{
    return { "kept-removal-busy", "the same while another process writes the index over and over, ms", []
    {
        return removalFigure (true);
    } };
}

Measurement keptUnload()
{
    return { "kept-unload", "a host unloading the plug-in's library after removing an instance with a stem just kept, 100,000 kept, ms", []
    {
        return hostFigure ("unload");
    } };
}

Measurement keptExit()
{
    return { "kept-exit", "a host exiting with the plug-in's library loaded after removing an instance with a stem just kept, ms", []
    {
        return hostFigure ("exit");
    } };
}

} // namespace quill_ark::bench
