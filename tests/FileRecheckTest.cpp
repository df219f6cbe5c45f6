#include "foundation/FileRecheck.h"

#include "support/Rechecks.h"
#include "support/RewriteKeepingTimes.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

namespace quill_ark
{
namespace
{
using Entry = FileRecheck::Entry;

/** An owner that holds the files it is given and notes what it is told. */
struct Holder : FileRecheck::Owner
{
    std::vector<Entry> files;
    std::vector<std::pair<Entry, FileStamp>> told;
    bool toldElsewhere = false;

    void hold (int id, const juce::File& file) { files.push_back ({ id, file, file_stamp::of (file) }); }

    void addFilesToRecheck (std::vector<Entry>& out) const override { out.insert (out.end(), files.begin(), files.end()); }

    void fileChanged (const Entry& was, const FileStamp& now) override
    {
        toldElsewhere |= ! juce::MessageManager::getInstance()->isThisTheMessageThread();
        told.push_back ({ was, now });
    }

    std::vector<int> toldIds() const
    {
        std::vector<int> ids;
        for (const auto& [was, now] : told)
            ids.push_back (was.id);
        return ids;
    }
};

struct FileRechecks : ::testing::Test
{
    testing::TemporaryFolder folder;
};

TEST_F (FileRechecks, EachOwnerIsToldOfItsFilesThatChangedAndOfNoOther)
{
    const auto shared = folder / "shared.wav", gone = folder / "gone.wav", still = folder / "still.wav",
               late = folder / "late.wav";

    for (const auto& file : { shared, gone, still })
        ASSERT_TRUE (file.replaceWithText ("first"));

    Holder one, two;
    one.hold (1, shared);
    one.hold (2, gone);
    one.hold (3, still);
    two.hold (7, shared);
    two.hold (8, late); // not there yet
    FileRecheck recheck ({ &one, &two }, 0);

    // Nothing changed: nobody is told.
    ASSERT_TRUE (testing::recheckOnce (recheck));
    EXPECT_TRUE (one.told.empty());
    EXPECT_TRUE (two.told.empty());

    // Written over with its size and times put back, deleted, and made.
    ASSERT_TRUE (testing::rewriteKeepingTimes (shared, juce::String ("other")));
    ASSERT_TRUE (gone.deleteFile());
    ASSERT_TRUE (late.replaceWithText ("here"));

    ASSERT_TRUE (testing::recheckOnce (recheck));
    EXPECT_EQ (one.toldIds(), (std::vector<int> { 1, 2 }));
    EXPECT_EQ (two.toldIds(), (std::vector<int> { 7, 8 }));
    EXPECT_FALSE (one.toldElsewhere || two.toldElsewhere);

    // Each is told what it held and what the file is now.
    EXPECT_EQ (one.told[0].first.seen, one.files[0].seen);
    EXPECT_EQ (one.told[0].second, file_stamp::of (shared));
    EXPECT_EQ (two.told[0].second, file_stamp::of (shared));
    EXPECT_FALSE (one.told[1].second.found());
    EXPECT_EQ (two.told[1].second, file_stamp::of (late));
}

TEST_F (FileRechecks, ALookStartsAtMostOncePerIntervalAndNeverBesideAnother)
{
    const auto file = folder / "a.wav";
    ASSERT_TRUE (file.replaceWithText ("first"));
    Holder holder;
    holder.hold (1, file);
    ASSERT_TRUE (testing::rewriteKeepingTimes (file, juce::String ("other")));

    // Asked again while its look is under way: still one look, one answer.
    FileRecheck often ({ &holder }, 0);
    often.recheck();
    often.recheck();
    ASSERT_TRUE (testing::pumpUntil ([&] { return ! often.isRechecking(); }, 30000));
    EXPECT_EQ (holder.toldIds(), std::vector<int> { 1 });

    // Once a minute: asked again at once, it does not look.
    FileRecheck seldom ({ &holder }, 60000);
    ASSERT_TRUE (testing::recheckOnce (seldom));
    EXPECT_EQ (holder.told.size(), 2u);
    seldom.recheck();
    EXPECT_FALSE (seldom.isRechecking());

    // With no file to look at, no look starts.
    Holder empty;
    FileRecheck idle ({ &empty }, 0);
    idle.recheck();
    EXPECT_FALSE (idle.isRechecking());
}

TEST_F (FileRechecks, GoingDuringALookStopsItAndTellsNobodyAfterwards)
{
    Holder holder;

    for (int i = 0; i < 20000; ++i)
        holder.files.push_back ({ i, folder / ("none-" + juce::String (i) + ".wav"), {} });

    auto recheck = std::make_unique<FileRecheck> (std::vector<FileRecheck::Owner*> { &holder }, 0);
    recheck->recheck();
    ASSERT_TRUE (recheck->isRechecking());
    recheck.reset();

    // Anything the look had posted goes nowhere.
    auto done = std::make_shared<bool> (false);
    juce::MessageManager::callAsync ([done] { *done = true; });
    ASSERT_TRUE (testing::pumpUntil ([done] { return *done; }, 30000));
    EXPECT_TRUE (holder.told.empty());
}

} // namespace
} // namespace quill_ark
