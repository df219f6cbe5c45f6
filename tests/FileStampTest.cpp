/*
 * Checks that a file's stamp tells one version of the file from another, even when size and
 * modification time agree. Stamps are taken from real files and links, compared directly, and then
 * compared again through their text and token forms. A stamp for something that is not there
 * carries an error instead, and both forms have a fixed value for it.
 */
#include "foundation/FileStamp.h"
#include "support/RewriteKeepingTimes.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cerrno>

#include <unistd.h>

namespace quill_ark
{
namespace
{
using testing::TemporaryFolder;

TEST (FileStamp, AFileWrittenOverWithItsSizeAndTimesPutBackIsAnotherVersion)
{
    TemporaryFolder folder;
    const auto file = folder / "take.wav";
    const struct { const char* how; testing::Rewrite rewrite; bool sameInode; } cases[] = {
        { "in place (a tagger, cp -p)", testing::Rewrite::inPlace, true },
        { "a new file renamed over it (an editor's save)", testing::Rewrite::byRename, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.how);
        // "first take" and "other take" both have ten bytes, so the rewrite leaves the size as it
        // was.
        ASSERT_TRUE (file.replaceWithText ("first take"));
        const auto before = file_stamp::of (file);
        ASSERT_TRUE (before.found());
        EXPECT_EQ (file_stamp::of (file), before) << "the same file, looked at again";

        ASSERT_TRUE (testing::rewriteKeepingTimes (file, "other take", c.rewrite));
        const auto after = file_stamp::of (file);

        // With size and modification time equal, the difference has to come from elsewhere. A
        // rename brings another inode, but a rewrite in place keeps it, which leaves the change
        // time: the system sets that itself, and programs cannot put it back.
        EXPECT_EQ (after.size, before.size);
        EXPECT_EQ (after.modified.tv_sec, before.modified.tv_sec);
        EXPECT_EQ (after.modified.tv_nsec, before.modified.tv_nsec);
        EXPECT_EQ (after.inode == before.inode, c.sameInode);
        EXPECT_NE (after, before);
        // Both forms have to carry the difference too, or two versions would look alike to whoever
        // compares only those.
        EXPECT_NE (file_stamp::text (after), file_stamp::text (before));
        EXPECT_NE (file_stamp::token (after), file_stamp::token (before));
    }
}

TEST (FileStamp, ALinkIsFollowedUnlessAskedNotToAndNothingThereIsAnError)
{
    TemporaryFolder folder;
    const auto target = folder / "take.wav";
    const auto link = folder / "link.wav";
    const auto dangling = folder / "dangling.wav";
    ASSERT_TRUE (target.replaceWithText ("audio"));
    ASSERT_EQ (::symlink (target.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
    // A link can be made to a name that does not exist, so this succeeds.
    ASSERT_EQ (::symlink ((folder / "none.wav").getFullPathName().toRawUTF8(), dangling.getFullPathName().toRawUTF8()), 0);

    using file_stamp::Links;
    EXPECT_EQ (file_stamp::of (link), file_stamp::of (target));
    // Not followed, the link is a file of its own with its own inode.
    EXPECT_NE (file_stamp::of (link, Links::notFollowed), file_stamp::of (target));
    EXPECT_TRUE (file_stamp::of (link, Links::notFollowed).found());

    struct Case { const char* what; FileStamp stamp; };
    const Case missing[] = {
        { "no file", file_stamp::of (folder / "none.wav") },
        { "a link to nothing, followed", file_stamp::of (dangling) },
        { "no path at all", file_stamp::of (juce::File()) },
    };

    for (const auto& c : missing)
    {
        SCOPED_TRACE (c.what);
        EXPECT_FALSE (c.stamp.found());
        // The three cases give the same error, the empty path included, so a caller needs only one
        // test for absence.
        EXPECT_EQ (c.stamp.error, ENOENT);
        EXPECT_EQ (file_stamp::text (c.stamp), "");
        // A real token has 16 digits, so "0" cannot be mistaken for one.
        EXPECT_EQ (file_stamp::token (c.stamp), "0");
    }

    // The link is there even though what it points to is not.
    EXPECT_TRUE (file_stamp::of (dangling, Links::notFollowed).found());
}

TEST (FileStamp, ItsTextSaysEveryPartInFull)
{
    // Filled by hand, so the exact text can be compared without a disk.
    FileStamp stamp;
    stamp.device = 2049;
    stamp.inode = 1311;
    stamp.size = 4096;
    stamp.modified = { 1700000000, 1 };
    stamp.changed = { 1700000000, 250000000 };

    // The order is size, modified, changed, then device and inode. Nanoseconds are padded to nine
    // digits: unpadded, 1 would read as a tenth of a second.
    EXPECT_EQ (file_stamp::text (stamp), "4096 1700000000.000000001 1700000000.250000000 2049:1311");
    EXPECT_EQ (file_stamp::token (stamp).length(), 16);
    EXPECT_TRUE (file_stamp::token (stamp).containsOnly ("0123456789abcdef"));

    auto later = stamp;
    // One nanosecond in one field is enough to change the token.
    later.changed.tv_nsec += 1;
    EXPECT_NE (file_stamp::token (later), file_stamp::token (stamp));
}

} // namespace
} // namespace quill_ark
