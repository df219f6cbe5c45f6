// Closing the window never waits for a write of the kept-downloads index:
// once an editor has opened, the instance holds the index until it ends.

#include "services/KeptDownloads.h"
#include "services/KeptIndexFile.h"
#include "support/EditorFixture.h"
#include "support/MessageLoop.h"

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

} // namespace
} // namespace quill_ark
