/*
 * Moves real files inside a temporary folder, once by rename and once by copy and delete, and
 * checks what is left on disk. The fixture stages a source file and an empty "kept" folder before
 * each test. A test then picks a target, calls a move, and looks at the result, the source and the
 * target together, since a reported success alone would not show lost bytes. A copy works through
 * a temporary file, so the tests also look for stray "*.part" files.
 */
#include "support/TemporaryFolder.h"
#include "workspace/FileMove.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace quill_ark;
using quill_ark::testing::TemporaryFolder;

namespace
{
class FileMove : public ::testing::Test
{
protected:
    // A failed assertion here keeps the test body from running, so a move is not blamed for a
    // folder or source that could not be made.
    void SetUp() override
    {
        ASSERT_TRUE (source.replaceWithText ("stem bytes"));
        ASSERT_TRUE ((folder / "kept").createDirectory());
    }

    // Looks only at the direct children of "kept", which is where the targets are. The count must
    // be zero after a refused move as well as after a good one.
    int leftovers() const
    {
        return (folder / "kept").findChildFiles (juce::File::findFiles, false, "*.part").size();
    }

    // Must stay declared before the source: members are initialised in this order, and the
    // source's path is built from the folder.
    TemporaryFolder folder;
    juce::File source { folder / "staged.wav" };
};

using Move = juce::Result (*) (const juce::File&, const juce::File&);
} // namespace

TEST_F (FileMove, RenameAndCopyBothMoveTheBytesAndRemoveTheSource)
{
    for (const auto& [what, move] : { std::pair<const char*, Move> ("rename", file_move::moveWithoutReplacing),
                                      std::pair<const char*, Move> ("copy across file systems", file_move::copyThenDelete) })
    {
        SCOPED_TRACE (what);
        // The first pass takes the source away, so the second needs it written again.
        ASSERT_TRUE (source.replaceWithText ("stem bytes"));
        // The label becomes the file name, as in "kept/rename.wav", so the second pass does not
        // run into the file the first one left.
        const auto target = folder / ("kept/" + juce::String (what) + ".wav");

        EXPECT_TRUE (move (source, target).wasOk());
        EXPECT_FALSE (source.exists());
        EXPECT_EQ (target.loadFileAsString(), "stem bytes");
        EXPECT_EQ (leftovers(), 0);
    }
}

TEST_F (FileMove, AnythingAtTheTargetOrAFailedCopyKeepsTheSourceAndLeavesNothingBehind)
{
    const auto taken = folder / "kept/Bass.wav";
    ASSERT_TRUE (taken.replaceWithText ("the user's file"));
    // A plain file stands where the target's folder would be. A path that leads through a file
    // fails for every user, which a folder without write permission would not.
    const auto blocked = folder / "blocked";
    ASSERT_TRUE (blocked.replaceWithText ("a file, not a folder"));

    struct Case { const char* what; Move move; juce::File target; };
    const Case cases[] = {
        { "rename onto a file", file_move::moveWithoutReplacing, taken },
        { "copy onto a file", file_move::copyThenDelete, taken },
        { "rename into no folder", file_move::moveWithoutReplacing, blocked.getChildFile ("x.wav") },
        { "copy into no folder", file_move::copyThenDelete, blocked.getChildFile ("x.wav") },
    };

    // The source is not written again between cases: each refused move has to leave it whole for
    // the next.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_TRUE (c.move (source, c.target).failed());
        EXPECT_EQ (source.loadFileAsString(), "stem bytes");
        EXPECT_EQ (taken.loadFileAsString(), "the user's file");
        EXPECT_EQ (leftovers(), 0);
    }
}

TEST_F (FileMove, ACaseTwinIsAnotherFileAndStaysAsItWas)
{
    // This needs a file system that tells upper from lower case. Elsewhere "bass.wav" and
    // "Bass.wav" would be one file, and the move below would find its target taken.
    const auto twin = folder / "kept/bass.wav";
    ASSERT_TRUE (twin.replaceWithText ("twin"));

    EXPECT_TRUE (file_move::moveWithoutReplacing (source, folder / "kept/Bass.wav").wasOk());
    EXPECT_EQ (twin.loadFileAsString(), "twin");
    EXPECT_EQ ((folder / "kept/Bass.wav").loadFileAsString(), "stem bytes");
}

TEST_F (FileMove, ACopyToTheLongestNameAFolderTakesGoesThroughATemporaryThatFits)
{
    // File names are limited to 255 bytes, not characters. The three come to 251 + 4 = 255, 83 * 3
    // + 4 = 253 and 62 * 4 + 4 = 252 bytes. Adding ".part" to any of them would pass the limit,
    // and so would one more character.
    struct Case { const char* what; juce::String name; };
    const Case cases[] = {
        { "255 Latin letters", juce::String::repeatedString ("a", 251) + ".wav" },
        { "83 Korean characters", juce::String::repeatedString (juce::CharPointer_UTF8 ("\xea\xb0\x80"), 83) + ".wav" },
        { "62 emoji", juce::String::repeatedString (juce::CharPointer_UTF8 ("\xf0\x9f\x8e\xb8"), 62) + ".wav" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (source.replaceWithText ("stem bytes"));
        const auto target = folder / ("kept/" + c.name);

        EXPECT_TRUE (file_move::copyThenDelete (source, target).wasOk());
        EXPECT_FALSE (source.exists());
        EXPECT_EQ (target.loadFileAsString(), "stem bytes");
        EXPECT_EQ (leftovers(), 0);
    }
}

TEST_F (FileMove, CopiesOnSeveralThreadsAtOnceEachUseATemporaryOfTheirOwn)
{
    // The temporaries' names are drawn on each thread, without a shared
    // generator (checked under ThreadSanitizer).
    constexpr int threads = 4, copiesEach = 25;
    std::vector<std::thread> copiers;
    // Threads only count here, and the check waits until they have been joined. A file that could
    // not be written also lowers the count.
    std::atomic<int> moved { 0 };

    for (int t = 0; t < threads; ++t)
        copiers.emplace_back ([this, t, &moved]
        {
            for (int i = 0; i < copiesEach; ++i)
            {
                // Thread and index make the name unique, from "0-0" to "3-24". It is the file's
                // content too, so a copy that picked up another thread's bytes would show.
                const auto name = juce::String (t) + "-" + juce::String (i);
                const auto from = folder / ("staged-" + name + ".wav");
                const auto to = folder / ("kept/" + name + ".wav");

                // Written directly: JUCE's replaceWithText draws from the shared generator itself.
                bool written = false;
                {
                    // The inner scope closes the stream, and so flushes it, before the file is
                    // copied.
                    juce::FileOutputStream out (from);
                    written = out.openedOk() && out.writeText (name, false, false, nullptr);
                }

                if (written && file_move::copyThenDelete (from, to).wasOk() && to.loadFileAsString() == name)
                    ++moved;
            }
        });

    // Joined before the counter is read, and because destroying a thread that is still joinable
    // ends the program.
    for (auto& copier : copiers)
        copier.join();

    EXPECT_EQ (moved.load(), threads * copiesEach);
    EXPECT_EQ (leftovers(), 0);
}
