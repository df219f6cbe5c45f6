#include "services/KeptDownloads.h"
#include "services/KeptIndexFile.h"
#include "services/KeptIndexStore.h"
#include "support/LogCapture.h"
#include "support/MessageLoop.h"
#include "support/TemporaryFolder.h"
#include "support/ThreadStarts.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <thread>

using namespace quill_ark;
using quill_ark::testing::LogCapture;
using quill_ark::testing::pumpUntil;
using quill_ark::testing::ScopedEnvironmentVariable;
using quill_ark::testing::TemporaryFolder;

namespace
{
/** Generous: a Debug build on a busy two-core machine reads, merges and
    writes a full index in seconds. */
constexpr int deadlineMs = 120000;

class KeptDownloadsInMemory : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ (index(), home / ".config/Quillark/kept-downloads.json");
        ASSERT_TRUE (kept.replaceWithText ("audio"));
        ASSERT_TRUE (otherKept.replaceWithText ("audio"));
    }

    juce::File index() const { return KeptDownloads::indexFile(); }

    /** An index file of count entries "stem://<i>" -> kept, written as
        another program would. */
    void writeIndex (int count) const
    {
        KeptIndex written;

        for (int i = 0; i < count; ++i)
            written.set ("stem://" + juce::String (i), kept.getFullPathName());

        ASSERT_TRUE (kept_index_file::write (index(), written).has_value());
    }

    /** What the file holds, read apart from any store. */
    KeptIndex onDisk() const { return kept_index_file::read (index()).index.value_or (KeptIndex()); }

    /** The snapshot whenCurrent gives, once it gave one. */
    std::optional<KeptIndexSnapshot> currentSnapshot()
    {
        std::optional<KeptIndexSnapshot> given;
        KeptDownloads::whenCurrent ([&] (const KeptIndexSnapshot& snapshot) { given = snapshot; });
        pumpUntil ([&] { return given.has_value(); }, deadlineMs);
        return given;
    }

    TemporaryFolder home;
    ScopedEnvironmentVariable homeVariable { "HOME", home.get().getFullPathName().toRawUTF8() };
    ScopedEnvironmentVariable configHome { "XDG_CONFIG_HOME", nullptr };
    juce::File kept { home / "kept.wav" };
    juce::File otherKept { home / "other.wav" };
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
              const auto otherProcess = std::make_shared<KeptIndexStore> (index());
              otherProcess->change ({ "stem://theirs", otherKept.getFullPathName() });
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

TEST_F (KeptDownloadsInMemory, ARememberShowsAtOnceAndTheLastHolderWritesItBeforeItGoes)
{
    std::optional<KeptDownloads::Holder> holder;
    holder.emplace();
    ASSERT_TRUE (currentSnapshot().has_value());

    // Another process writing the index holds its lock: no write of this one
    // can begin, and no remember waits for it.
    std::optional<kept_index_file::WriteLock> otherProcess;
    otherProcess.emplace (index());

    for (const auto* uri : { "stem://a", "stem://b", "stem://c" })
        KeptDownloads::remember (uri, kept);

    KeptDownloads::forget ("stem://b");

    const auto known = KeptDownloads::known();
    EXPECT_EQ (KeptDownloads::findIn (known, "stem://a"), kept);
    EXPECT_EQ (KeptDownloads::findIn (known, "stem://b"), juce::File());
    EXPECT_EQ (KeptDownloads::findIn (known, "stem://c"), kept);
    EXPECT_FALSE (index().exists());

    otherProcess.reset();
    holder.reset();

    const auto written = onDisk();
    EXPECT_EQ (written.size(), 2);
    EXPECT_EQ (KeptDownloads::findIn (written, "stem://a"), kept);
    EXPECT_EQ (KeptDownloads::findIn (written, "stem://c"), kept);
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

    const auto written = onDisk();
    EXPECT_EQ (written.size(), 50 + 3 * perProcess);

    for (const auto* prefix : { "stem://process-0/", "stem://process-1/", "stem://here/" })
        for (int i = 0; i < perProcess; ++i)
            ASSERT_TRUE (written.contains (prefix + juce::String (i))) << prefix << i;
}
