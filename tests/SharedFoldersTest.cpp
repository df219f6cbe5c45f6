#include "foundation/SharedFolders.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace quill_ark
{
namespace
{
using testing::TemporaryFolder;

// Several writers save into a new home at once: each makes the same
// missing folders, parents and all, and each must find them made.
TEST (SharedFolders, WritersMakingTheSameNewFoldersAtOnceEachSucceed)
{
    constexpr int rounds = 300, writers = 4;
    const TemporaryFolder home;
    std::atomic<int> failures { 0 };

    for (int round = 0; round < rounds; ++round)
    {
        const auto folder = home / ("round-" + juce::String (round) + "/.config/Quillark/presets");
        std::atomic<int> ready { 0 };
        std::vector<std::thread> threads;

        for (int w = 0; w < writers; ++w)
            threads.emplace_back ([&]
            {
                // Start together, so the writers meet at each level.
                ++ready;
                while (ready < writers)
                    std::this_thread::yield();

                if (! shared_folders::make (folder))
                    ++failures;
            });

        for (auto& t : threads)
            t.join();

        ASSERT_TRUE (folder.isDirectory());
    }

    EXPECT_EQ (failures, 0);
}

TEST (SharedFolders, AFileInTheWayIsNoFolder)
{
    const TemporaryFolder home;
    ASSERT_TRUE ((home / "taken").replaceWithText ("a file"));

    EXPECT_FALSE (shared_folders::make (home / "taken"));
    EXPECT_FALSE (shared_folders::make (home / "taken/below"));
    EXPECT_TRUE (shared_folders::make (home / "free/below"));
    EXPECT_TRUE (shared_folders::make (home / "free/below"));
    EXPECT_TRUE ((home / "free/below").isDirectory());
}

} // namespace
} // namespace quill_ark
