#include "services/KeptDownloads.h"
#include "services/KeptIndexFile.h"
#include "services/KeptIndexStore.h"
#include "services/KeptJournal.h"
#include "support/AllocationGuard.h"
#include "support/KeptHome.h"
#include "support/LogCapture.h"
#include "support/MessageLoop.h"
#include "support/SpawnedProcess.h"
#include "support/StoppedKeptWriter.h"
#include "support/TemporaryFolder.h"
#include "support/ThreadStarts.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <thread>

using namespace quill_ark;
using quill_ark::testing::LogCapture;
using quill_ark::testing::pumpUntil;
using quill_ark::testing::ScopedEnvironmentVariable;
using quill_ark::testing::SpawnedProcess;
using quill_ark::testing::StoppedKeptWriter;
using quill_ark::testing::TemporaryFolder;

namespace
{
/** Generous: a Debug build on a busy two-core machine reads, merges and
    writes a full index in seconds. */
constexpr int deadlineMs = 120000;

class KeptDownloadsInMemory : public quill_ark::testing::KeptHome
{
protected:
    /** An index file of count entries "stem://<i>" -> kept, written as
        another program would. */
    void writeIndex (int count) const
    {
        KeptIndex written;

        for (int i = 0; i < count; ++i)
            written.set ("stem://" + juce::String (i), kept.getFullPathName());

        ASSERT_TRUE (kept_index_file::write (index(), written).has_value());
    }

    /** The snapshot whenCurrent gives, once it gave one. */
    std::optional<KeptIndexSnapshot> currentSnapshot()
    {
        std::optional<KeptIndexSnapshot> given;
        KeptDownloads::whenCurrent ([&] (const KeptIndexSnapshot& snapshot) { given = snapshot; });
        pumpUntil ([&] { return given.has_value(); }, deadlineMs);
        return given;
    }
};
} // namespace

TEST_F (KeptDownloadsInMemory, AnUnchangedIndexIsReadOnceAndLookedUpAtOnce)
{
    writeIndex (1000);
    const LogCapture captured (log::debug);
    const KeptDownloads::Holder holder;
    ASSERT_TRUE (currentSnapshot().has_value());

    // Every later look-up, of every kind, answers before it returns.
    for (int i = 0; i < 3; ++i)
    {
        bool answered = false;
        KeptDownloads::whenCurrent ([&] (const KeptIndexSnapshot& snapshot)
        {
            answered = true;
            EXPECT_EQ (KeptDownloads::findIn (snapshot, "stem://999"), kept);
        });
        EXPECT_TRUE (answered);
        EXPECT_EQ (KeptDownloads::findIn (KeptDownloads::known(), "stem://" + juce::String (i)), kept);
        EXPECT_EQ (KeptDownloads::load().size(), 1000);
    }

    EXPECT_EQ (captured.count ("read 1000 entries of " + index().getFullPathName()), 1) << captured.text();
}

TEST_F (KeptDownloadsInMemory, WithoutAThreadToReadOnTheReadersWaitingGoOnWithTheIndexAsKnown)
{
    writeIndex (10);
    std::optional<KeptDownloads::Holder> holder;

    {
        const quill_ark::testing::ScopedThreadStartsFail noThreads;
        holder.emplace();
        std::optional<KeptIndexSnapshot> given;
        KeptDownloads::whenCurrent ([&] (const KeptIndexSnapshot& snapshot) { given = snapshot; });
        ASSERT_TRUE (pumpUntil ([&] { return given.has_value(); }, deadlineMs));
    }

    // With a thread again, the index is read.
    writeIndex (20);
    const auto snapshot = currentSnapshot();
    ASSERT_TRUE (snapshot.has_value());
    EXPECT_EQ (KeptDownloads::findIn (*snapshot, "stem://19"), kept);
}

TEST_F (KeptDownloadsInMemory, AnIndexChangedOutsideIsReadAgainBeforeItIsLookedUp)
{
    writeIndex (10);
    const KeptDownloads::Holder holder;
    ASSERT_TRUE (currentSnapshot().has_value());

    struct Change
    {
        const char* what;
        std::function<void()> make;
        const char* uri;
    };

    const Change changes[] = {
        { "another process keeps a stem", [&]
          {
              // Folded before the call returns, as that process would: no
              // fold of it is left to this process's worker to race the
              // user's edit below.
              const auto otherProcess = std::make_shared<KeptIndexStore> (index());
              otherProcess->change ({ "stem://theirs", otherKept.getFullPathName() }, KeptIndexStore::Fold::now);
          }, "stem://theirs" },
        { "the user edits the file in place", [&]
          {
              auto text = index().loadFileAsString();
              text = text.replace ("\"stem://0\"", "\"stem://edited\"");
              std::ofstream (index().getFullPathName().toStdString(), std::ios::binary | std::ios::trunc) << text.toStdString();
          }, "stem://edited" },
    };

    for (const auto& change : changes)
    {
        SCOPED_TRACE (change.what);
        EXPECT_EQ (KeptDownloads::findIn (KeptDownloads::known(), change.uri), juce::File());
        change.make();

        const auto snapshot = currentSnapshot();
        ASSERT_TRUE (snapshot.has_value());
        EXPECT_NE (KeptDownloads::findIn (*snapshot, change.uri), juce::File());

        // A look-up that cannot wait has it once the worker read it.
        EXPECT_TRUE (pumpUntil ([&] { return KeptDownloads::known().contains (change.uri); }, deadlineMs));
    }
}

TEST_F (KeptDownloadsInMemory, TheLastSnapshotOfAnIndexARewriteReplacedIsNotFreedWhereItGoes)
{
    writeIndex (10000);
    const KeptDownloads::Holder holder;

    // A drag (or a library page) holds a snapshot on the message thread...
    auto held = currentSnapshot();
    ASSERT_TRUE (held.has_value());
    ASSERT_TRUE (held->contains ("stem://9999"));

    // ... while another process rewrites the index and the worker reads it
    // again: the old index's last holder is the snapshot.
    std::make_shared<KeptIndexStore> (index())->change ({ "stem://theirs", otherKept.getFullPathName() }, KeptIndexStore::Fold::now);
    const auto now = currentSnapshot();
    ASSERT_TRUE (now.has_value() && now->contains ("stem://theirs"));

    // Letting go of it hands the 10,000 entries to the worker.
    const quill_ark::testing::ScopedAllocationCounter counter;
    held.reset();
    EXPECT_LT (counter.freed(), 100u);
}

TEST_F (KeptDownloadsInMemory, ARememberShowsAtOnceAndTheLastHolderGoingWaitsForNothing)
{
    std::optional<KeptDownloads::Holder> holder;
    holder.emplace();
    ASSERT_TRUE (currentSnapshot().has_value());

    // Another process writing the index holds its lock: no fold of this one
    // can begin, and no remember waits for it.
    std::optional<kept_index_file::WriteLock> otherProcess;
    otherProcess.emplace (index());
    ASSERT_TRUE (otherProcess->isHeld());

    for (const auto* uri : { "stem://a", "stem://b", "stem://c" })
        KeptDownloads::remember (uri, kept);

    KeptDownloads::forget ("stem://b");

    const auto known = KeptDownloads::known();
    EXPECT_EQ (KeptDownloads::findIn (known, "stem://a"), kept);
    EXPECT_EQ (KeptDownloads::findIn (known, "stem://b"), juce::File());
    EXPECT_EQ (KeptDownloads::findIn (known, "stem://c"), kept);

    // The last holder goes while the lock is still held: the index is not
    // written without it, and every process reads the changes all the same.
    holder.reset();
    EXPECT_FALSE (index().exists());

    const auto read = readByAnotherProcess().toIndex();
    EXPECT_EQ (read.size(), 2);
    EXPECT_EQ (KeptDownloads::findIn (read, "stem://a"), kept);
    EXPECT_EQ (KeptDownloads::findIn (read, "stem://c"), kept);

    // Once the other process is done, the worker folds them into the index.
    otherProcess.reset();
    ASSERT_TRUE (pumpUntil ([&] { return onDisk().size() == 2; }, deadlineMs));
    const auto written = onDisk();
    EXPECT_EQ (KeptDownloads::findIn (written, "stem://a"), kept);
    EXPECT_EQ (KeptDownloads::findIn (written, "stem://c"), kept);
    EXPECT_TRUE (pumpUntil ([&] { return kept_journal::list (index()).empty(); }, deadlineMs));
}

TEST_F (KeptDownloadsInMemory, AFullIndexMakesRoomOnTheWorkerNotInTheCaller)
{
    writeIndex (KeptIndex::maxEntries);
    const KeptDownloads::Holder holder;
    ASSERT_TRUE (currentSnapshot().has_value());
    LogCapture captured (log::warn);

    std::optional<kept_index_file::WriteLock> otherProcess;
    otherProcess.emplace (index());
    KeptDownloads::remember ("stem://new", otherKept);

    EXPECT_EQ (KeptDownloads::findIn (KeptDownloads::known(), "stem://new"), otherKept);
    EXPECT_FALSE (captured.contains ("the index is full")) << "room was made before remember returned";

    otherProcess.reset();
    ASSERT_TRUE (pumpUntil ([&] { return captured.contains ("the index is full"); }, deadlineMs));
    KeptDownloads::flush();

    EXPECT_TRUE (captured.contains ("[kept index] the index is full: forgetting the oldest 1 entries, stem://0")) << captured.text();
    const auto written = onDisk();
    EXPECT_EQ (written.size(), KeptIndex::maxEntries);
    EXPECT_FALSE (written.contains ("stem://0"));
    EXPECT_EQ (KeptDownloads::findIn (written, "stem://new"), otherKept);
}

TEST_F (KeptDownloadsInMemory, TwoStoresWritingAtOnceLoseNothing)
{
    // As two processes would: each store reads, merges and writes on its own.
    writeIndex (50);
    constexpr int perWriter = 150;

    const auto keepMany = [this] (const juce::String& prefix)
    {
        const auto store = std::make_shared<KeptIndexStore> (index());

        for (int i = 0; i < perWriter; ++i)
        {
            store->change ({ prefix + juce::String (i), kept.getFullPathName() });

            if (i % 10 == 0)
                store->flush();
        }

        if (prefix == "stem://one/")
            store->change ({ "stem://7", {} });

        // The process's last write, before it ends.
        store->flush();
    };

    std::thread one (keepMany, juce::String ("stem://one/"));
    std::thread two (keepMany, juce::String ("stem://two/"));
    one.join();
    two.join();

    const auto written = onDisk();
    EXPECT_EQ (written.size(), 50 - 1 + 2 * perWriter);
    EXPECT_FALSE (written.contains ("stem://7"));

    for (const auto* prefix : { "stem://one/", "stem://two/" })
        for (int i = 0; i < perWriter; ++i)
            ASSERT_TRUE (written.contains (prefix + juce::String (i))) << prefix << i;
}

TEST_F (KeptDownloadsInMemory, AChangeThatCouldNotBeWrittenIsWrittenWithTheNext)
{
    // The index's folder is out of reach for a while: a file holds its name.
    const auto folder = home / "reach";
    const auto file = folder.getChildFile ("kept-downloads.json");
    ASSERT_TRUE (folder.replaceWithText ("in the way"));
    const auto store = std::make_shared<KeptIndexStore> (file);

    store->change ({ "stem://early", kept.getFullPathName() });
    store->flush();
    EXPECT_FALSE (file.exists());
    EXPECT_TRUE (store->known().contains ("stem://early"));

    ASSERT_TRUE (folder.deleteFile());
    store->change ({ "stem://late", kept.getFullPathName() });
    store->flush();

    const auto written = kept_index_file::read (file).index.value_or (KeptIndex());
    EXPECT_TRUE (written.contains ("stem://early"));
    EXPECT_TRUE (written.contains ("stem://late"));
}

TEST_F (KeptDownloadsInMemory, TwoProcessesKeepingStemsAtOnceLoseNothing)
{
    writeIndex (50);
    constexpr int perProcess = 100;
    juce::ChildProcess writers[2];

    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE (writers[i].start (juce::StringArray { QUILLARK_TEST_KEPT_WRITER, "stem://process-" + juce::String (i) + "/",
                                                           juce::String (perProcess), kept.getFullPathName() }, 0));

    // This process keeps its own meanwhile, through its holder.
    {
        const KeptDownloads::Holder holder;

        for (int i = 0; i < perProcess; ++i)
        {
            KeptDownloads::remember ("stem://here/" + juce::String (i), otherKept);
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        }
    }

    for (auto& writer : writers)
    {
        ASSERT_TRUE (writer.waitForProcessToFinish (deadlineMs));
        EXPECT_EQ (writer.getExitCode(), 0u);
    }

    // Every process reads them all at once; the index holds them once this
    // process's worker has folded its last ones.
    const auto expected = 50 + 3 * perProcess;
    const auto read = readByAnotherProcess().toIndex();
    EXPECT_EQ (read.size(), expected);
    EXPECT_TRUE (pumpUntil ([&] { return onDisk().size() == expected; }, deadlineMs));
    const auto written = onDisk();

    for (const auto* prefix : { "stem://process-0/", "stem://process-1/", "stem://here/" })
        for (int i = 0; i < perProcess; ++i)
            ASSERT_TRUE (read.contains (prefix + juce::String (i)) && written.contains (prefix + juce::String (i))) << prefix << i;
}

TEST_F (KeptDownloadsInMemory, AProcessEndingWhileAStoppedProcessHoldsTheLockLosesNothing)
{
    writeIndex (10);

    // A writer of another host read the index, took its lock and was
    // stopped (a debugger, SIGSTOP) before it wrote.
    StoppedKeptWriter stopped (home.get(), "stem://stopped", otherKept, deadlineMs);
    ASSERT_TRUE (stopped.isStopped());

    // A host keeps a stem and exits with its instance still there.
    SpawnedProcess ending ({ QUILLARK_TEST_KEPT_WRITER, "--exit-holding", "stem://ended", kept.getFullPathName() });
    ASSERT_TRUE (ending.started());
    ASSERT_EQ (ending.waitForExit (deadlineMs), 0);

    // It wrote nothing without the lock, and every process reads its stem.
    EXPECT_EQ (onDisk().size(), 10);
    EXPECT_TRUE (readByAnotherProcess().contains ("stem://ended"));

    // The stopped writer goes on and writes the index as it read it, with
    // its own stem: nobody's stem is lost.
    ASSERT_TRUE (stopped.finish (deadlineMs));

    const auto read = readByAnotherProcess();
    EXPECT_EQ (KeptDownloads::findIn (read, "stem://ended"), kept);
    EXPECT_EQ (KeptDownloads::findIn (read, "stem://stopped"), otherKept);

    // The next writer folds the stem left in the journal into the index.
    KeptDownloads::remember ("stem://next", kept);
    const auto written = onDisk();
    EXPECT_EQ (written.size(), 13);
    EXPECT_EQ (KeptDownloads::findIn (written, "stem://ended"), kept);
    EXPECT_EQ (KeptDownloads::findIn (written, "stem://stopped"), otherKept);
    EXPECT_TRUE (kept_journal::list (index()).empty());
}

TEST_F (KeptDownloadsInMemory, AnIndexRewrittenInPlaceWithItsSizeAndTimeKeptIsReadAgain)
{
    writeIndex (10);
    const KeptDownloads::Holder holder;
    ASSERT_TRUE (currentSnapshot().has_value());

    // Another program changes one uri in place, to one as long, and puts the
    // modification time back: inode, size and time are as they were.
    const auto path = index().getFullPathName().toStdString();
    const auto before = kept_index_file::stampOf (index());
    const auto text = index().loadFileAsString().replace ("\"stem://0\"", "\"stem://X\"").toStdString();

    const auto changeTime = [&]
    {
        struct stat info {};
        ::lstat (path.c_str(), &info);
        return std::make_pair (info.st_ctim.tv_sec, info.st_ctim.tv_nsec);
    };
    const auto changedBefore = changeTime();

    for (const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) deadlineMs; changeTime() == changedBefore;)
    {
        // The system's clock moves in ticks: the edit may land in the same
        // tick as the write before it, and is made again until it does not.
        ASSERT_LT (juce::Time::getMillisecondCounter(), end);
        std::fstream (path, std::ios::binary | std::ios::in | std::ios::out) << text;
        const timespec times[2] = { { 0, UTIME_OMIT }, before.modified };
        ASSERT_EQ (::utimensat (AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    }

    const auto after = kept_index_file::stampOf (index());
    ASSERT_EQ (after.inode, before.inode);
    ASSERT_EQ (after.size, before.size);
    ASSERT_EQ (after.modified.tv_sec, before.modified.tv_sec);
    ASSERT_EQ (after.modified.tv_nsec, before.modified.tv_nsec);

    const auto snapshot = currentSnapshot();
    ASSERT_TRUE (snapshot.has_value());
    EXPECT_TRUE (snapshot->contains ("stem://X"));
    EXPECT_FALSE (snapshot->contains ("stem://0"));

    // This process's next write keeps the other program's change.
    KeptDownloads::remember ("stem://ours", otherKept);
    KeptDownloads::flush();
    const auto written = onDisk();
    EXPECT_TRUE (written.contains ("stem://X"));
    EXPECT_FALSE (written.contains ("stem://0"));
    EXPECT_TRUE (written.contains ("stem://ours"));
}

TEST_F (KeptDownloadsInMemory, IndexesWrittenOnTwoThreadsAtOnceNameTheirTemporariesApart)
{
    // Two stores of two files, each on a thread of its own, as two instances
    // with homes of their own would: nothing they share is raced for.
    constexpr int writes = 40;
    const juce::File files[] = { home / "one/kept-downloads.json", home / "two/kept-downloads.json" };
    int failed[2] = { 0, 0 };

    const auto writeMany = [&] (int which)
    {
        KeptIndex written;

        for (int i = 0; i < writes; ++i)
        {
            written.set ("stem://" + juce::String (i), kept.getFullPathName());

            if (! kept_index_file::write (files[which], written).has_value())
                ++failed[which];
        }
    };

    std::thread one (writeMany, 0);
    std::thread two (writeMany, 1);
    one.join();
    two.join();

    for (int which = 0; which < 2; ++which)
    {
        EXPECT_EQ (failed[which], 0);
        EXPECT_EQ (kept_index_file::read (files[which]).index.value_or (KeptIndex()).size(), writes);
        EXPECT_TRUE (files[which].getParentDirectory().findChildFiles (juce::File::findFiles, false, "*.tmp").isEmpty());
    }
}

TEST_F (KeptDownloadsInMemory, AHostUnloadingThePlugInsLibraryWhileAStoppedProcessHoldsTheLockLosesNothing)
{
    writeIndex (10);
    StoppedKeptWriter stopped (home.get(), "stem://stopped", otherKept, deadlineMs);
    ASSERT_TRUE (stopped.isStopped());

    // A host keeps a stem in an instance, removes it and unloads the library
    // at once: the worker, waiting for the lock, is ended with it.
    const auto output = home / "host.txt";
    SpawnedProcess host ({ QUILLARK_TEST_KEPT_HOST, QUILLARK_TEST_KEPT_MODULE, "unload", "stem://unloaded", kept.getFullPathName(), "0" }, output);
    ASSERT_TRUE (host.started());
    ASSERT_EQ (host.waitForExit (deadlineMs), 0) << output.loadFileAsString();
    EXPECT_TRUE (output.loadFileAsString().contains ("unloaded 1")) << output.loadFileAsString();

    EXPECT_EQ (onDisk().size(), 10);
    EXPECT_TRUE (readByAnotherProcess().contains ("stem://unloaded"));
    ASSERT_TRUE (stopped.finish (deadlineMs));

    const auto read = readByAnotherProcess();
    EXPECT_EQ (KeptDownloads::findIn (read, "stem://unloaded"), kept);
    EXPECT_EQ (KeptDownloads::findIn (read, "stem://stopped"), otherKept);
}
