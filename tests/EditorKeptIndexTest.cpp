// Closing the window never waits for a write of the kept-downloads index:
// once an editor has opened, the instance holds the index until it ends;
// and removing the instance waits for nothing either.

#include "services/KeptDownloads.h"
#include "services/KeptIndexFile.h"
#include "support/EditorFixture.h"
#include "support/KeptHome.h"
#include "support/MessageLoop.h"
#include "support/StoppedKeptWriter.h"

#include <gtest/gtest.h>

#include <optional>

namespace quill_ark
{
namespace
{
struct AtHome : ::testing::Test
{
    testing::TemporaryFolder home;
    testing::ScopedEnvironmentVariable homeVariable { "HOME", home.get().getFullPathName().toRawUTF8() };
    testing::ScopedEnvironmentVariable configHome { "XDG_CONFIG_HOME", nullptr };
};

using EditorKeptIndex = testing::EditorOver<AtHome>;

bool indexNames (const juce::String& uri)
{
    return kept_index_file::read (KeptDownloads::indexFile()).index.value_or (KeptIndex()).contains (uri);
}

TEST_F (EditorKeptIndex, ClosingTheWindowLeavesAPendingWriteToTheInstance)
{
    const auto kept = home / "kept.wav";
    ASSERT_TRUE (kept.replaceWithText ("audio"));
    ASSERT_TRUE (KeptDownloads::indexFile().getParentDirectory().createDirectory());

    open();

    // Another process is writing the index: no write of ours can begin.
    std::optional<kept_index_file::WriteLock> otherProcess;
    otherProcess.emplace (KeptDownloads::indexFile());
    KeptDownloads::remember ("stem://a", kept);

    // The window goes without writing (a last holder would have waited for
    // the lock, then written).
    editor.reset();
    EXPECT_FALSE (indexNames ("stem://a"));
    EXPECT_TRUE (KeptDownloads::findIn (KeptDownloads::known(), "stem://a") == kept);

    // Once the other process is done, the instance's worker writes it.
    otherProcess.reset();
    EXPECT_TRUE (testing::pumpUntil ([] { return indexNames ("stem://a"); }, 60000));
}

using InstanceRemoval = testing::KeptHome;

TEST_F (InstanceRemoval, AStemKeptJustBeforeIsLostByNoProcessWhateverAStoppedOneDoes)
{
    KeptDownloads::remember ("stem://earlier", kept);

    // A writer of another host read the index and took its lock, and was
    // stopped before it wrote (a debugger, SIGSTOP).
    testing::StoppedKeptWriter stopped (home.get(), "stem://theirs", otherKept, 60000);
    ASSERT_TRUE (stopped.isStopped());

    // An instance whose window was open keeps a stem, and is removed at once.
    {
        AudioPluginAudioProcessor instance;
        instance.keptDownloads.emplace();
        KeptDownloads::remember ("stem://ours", kept);
    }

    // Its stem is on disk for every process, and the index was not written
    // behind the stopped writer's back.
    EXPECT_EQ (KeptDownloads::findIn (readByAnotherProcess(), "stem://ours"), kept);
    EXPECT_FALSE (indexNames ("stem://ours"));

    // The stopped writer goes on and writes what it read, with its own stem.
    ASSERT_TRUE (stopped.finish (60000));

    for (const auto* uri : { "stem://earlier", "stem://ours", "stem://theirs" })
        EXPECT_TRUE (readByAnotherProcess().contains (uri)) << uri;

    // The worker, which outlived the instance, folds the stem into the index.
    EXPECT_TRUE (testing::pumpUntil ([] { return indexNames ("stem://ours") && indexNames ("stem://theirs"); }, 60000));
}

} // namespace
} // namespace quill_ark
