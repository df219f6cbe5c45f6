/*
 * Checks where exported audio is put: a private drag-export folder in the user's cache, with a
 * subfolder for each plugin instance, and a Quillark folder in the user's music folder for kept
 * stems. The XDG variables point into a temporary folder while a test runs. An instance's
 * subfolder goes with its object, and a marker file in it shows other instances whether its
 * process still runs. What ended processes left behind is removed by age and name.
 */
#include "foundation/UserFolders.h"
#include "services/StemFolders.h"
#include "support/TemporaryFolder.h"
#include "workspace/ExportFolders.h"
#include "workspace/InstanceExportFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace quill_ark;
using quill_ark::testing::ScopedEnvironmentVariable;
using quill_ark::testing::TemporaryFolder;
using quill_ark::testing::modeOf;

namespace
{
class ExportFolders : public ::testing::Test
{
protected:
    // Comes first because the two variables below are built from its path.
    TemporaryFolder home;
    ScopedEnvironmentVariable cacheHome { "XDG_CACHE_HOME", (home / "cache").getFullPathName().toRawUTF8() };
    ScopedEnvironmentVariable configHome { "XDG_CONFIG_HOME", (home / "config").getFullPathName().toRawUTF8() };
};
} // namespace

TEST_F (ExportFolders, TheDragExportFolderIsCreatedPrivateInTheUsersCache)
{
    const auto folder = export_folders::dragExportFolder();

    EXPECT_EQ (folder, home / "cache/Quillark/drag-export");
    EXPECT_EQ (export_folders::dragExportFolderLocation(), folder);
    EXPECT_TRUE (folder.isDirectory());
    EXPECT_EQ (modeOf (folder), 0700);
    // The parent is created on the way and must be closed to other users as well.
    EXPECT_EQ (modeOf (home / "cache/Quillark"), 0700);
}

TEST_F (ExportFolders, ALinkedOrForeignFolderIsRefusedAndNothingIsWrittenThrough)
{
    const auto elsewhere = home / "elsewhere";
    ASSERT_TRUE (elsewhere.createDirectory());
    ASSERT_TRUE ((home / "cache/Quillark").createDirectory());
    // The link leads to a folder that exists and can be written, so simply following it would
    // succeed. Only a look at the link itself can refuse it.
    ASSERT_TRUE (elsewhere.createSymbolicLink (home / "cache/Quillark/drag-export", false));

    // An empty File is how a refusal is returned, so callers must check for it before they write.
    EXPECT_EQ (export_folders::dragExportFolder(), juce::File());
    EXPECT_EQ (elsewhere.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

TEST_F (ExportFolders, TheMusicFolderComesFromUserDirsElseHomeMusic)
{
    const juce::File fakeHome ("/home/ada");
    struct Case { const char* text; juce::String expected; };
    // $HOME is replaced only as a whole name, so "$HOME/Musik" becomes /home/ada/Musik while
    // "$HOMEWORK/x" is rejected. Relative paths, commented lines and longer keys such as
    // XDG_MUSIC_DIR_X give an empty string too, and escaped quotes are unescaped.
    const Case cases[] = {
        { "XDG_MUSIC_DIR=\"$HOME/Musik\"\n", "/home/ada/Musik" },
        { "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_MUSIC_DIR=\"/srv/audio/my \\\"tunes\\\"\"\n", "/srv/audio/my \"tunes\"" },
        { "XDG_MUSIC_DIR=\"$HOME\"\n", "/home/ada" },
        { "XDG_MUSIC_DIR=\"relative/Music\"\n", "" },
        { "XDG_MUSIC_DIR_X=\"/x\"\n#XDG_MUSIC_DIR=\"/y\"\n", "" },
        { "XDG_MUSIC_DIR=\"$HOMEWORK/x\"\n", "" },
        { "", "" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (user_folders::fromUserDirs (c.text, "XDG_MUSIC_DIR", fakeHome), c.expected) << c.text;
}

TEST_F (ExportFolders, KeptStemsGoUnderQuillarkInTheConfiguredMusicFolder)
{
    ASSERT_TRUE ((home / "config").createDirectory());
    ASSERT_TRUE ((home / "config/user-dirs.dirs").replaceWithText ("XDG_MUSIC_DIR=\"" + (home / "Sounds").getFullPathName() + "\"\n"));

    EXPECT_EQ (export_folders::keptStemsRoot(), home / "Sounds/Quillark");

    // The answer changes as soon as the file is gone, so the setting is read on each call and not
    // remembered. Music in the home folder is the fallback.
    ASSERT_TRUE ((home / "config/user-dirs.dirs").deleteFile());
    EXPECT_EQ (export_folders::keptStemsRoot(),
               juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("Music/Quillark"));
}

TEST_F (ExportFolders, AnInstanceWritesIntoAFolderOfItsOwnThatGoesWithIt)
{
    juce::File written;
    juce::String marker;

    {
        // The inner scope ends this object's life, so the checks after it see what its destructor
        // left.
        InstanceExportFolder instance;
        const auto folder = instance.get();

        ASSERT_EQ (folder, (home / "cache/Quillark/drag-export").getChildFile (instance.getInstanceId()));
        EXPECT_EQ (modeOf (folder), 0700);
        marker = stems::markerName (instance.getInstanceId());
        EXPECT_TRUE (folder.getChildFile (marker).existsAsFile()) << "other instances' clean-ups leave it alone";

        written = folder.getChildFile ("context-mixdown-r1.wav");
        ASSERT_TRUE (written.replaceWithText ("mix"));
        // A subfolder as well as a file, so the removal has to take in everything below the
        // instance's folder.
        ASSERT_TRUE (folder.getChildFile ("Take_0_10_1").createDirectory());
        // Asking again gives the same folder, so paths handed out earlier stay good.
        EXPECT_EQ (instance.get(), folder);
    }

    EXPECT_FALSE (written.exists());
    EXPECT_FALSE (written.getParentDirectory().exists());
    // Only the instance's own folder goes, as other instances share this one.
    EXPECT_TRUE ((home / "cache/Quillark/drag-export").isDirectory());
}

TEST_F (ExportFolders, TheFirstUseRemovesWhatOnlyGoneInstancesUsedButNeverARangeExport)
{
    const auto root = home / "cache/Quillark/drag-export";
    ASSERT_TRUE (root.createDirectory());
    const auto now = juce::Time::getCurrentTime();
    // Eight days is old enough to be removed and six is not; the limit lies between them.
    const auto eightDaysAgo = now - juce::RelativeTime::days (8);
    const auto sixDaysAgo = now - juce::RelativeTime::days (6);

    const auto makeFolder = [&] (const juce::String& name, juce::Time modified, const juce::String& markerFile = {})
    {
        const auto folder = root.getChildFile (name);
        EXPECT_TRUE (folder.createDirectory());
        folder.getChildFile ("file.wav").replaceWithText ("audio");

        if (markerFile.isNotEmpty())
            folder.getChildFile (markerFile).create();

        // Set last, because adding files to a folder renews its modification time.
        folder.setLastModificationTime (modified);
        return folder;
    };

    const auto makeFile = [&] (const juce::String& name, juce::Time modified)
    {
        const auto file = root.getChildFile (name);
        file.replaceWithText ("audio");
        file.setLastModificationTime (modified);
        return file;
    };

    // A process that has ended, and its id, which nothing uses now.
    const auto goneProcess = ".instance-2147483646-0a1b2c3d-0000-4000-8000-000000000000";
    // The marker carries this process's id, so the folder counts as in use although no such
    // instance was made.
    const auto liveProcess = stems::markerName ("another-instance-of-this-process");

    // Old and left by an ended process, so this one goes. The next two each miss one of those
    // conditions and stay, and the range export has no marker at all.
    const auto goneInstance = makeFolder ("0a1b2c3d-0000-4000-8000-000000000000", eightDaysAgo, goneProcess);
    const auto liveButOld = makeFolder ("0a1b2c3d-0000-4000-8000-000000000001", eightDaysAgo, liveProcess);
    const auto recentInstance = makeFolder ("0a1b2c3d-0000-4000-8000-000000000002", sixDaysAgo, goneProcess);
    const auto oldRangeExport = makeFolder ("Take_0_100_-42", eightDaysAgo);
    // Loose files have no marker and are judged by name and age. The mixdown and melody names go
    // once old, while Take.wav stays at the same age.
    const auto oldMix = makeFile ("context-mixdown-req-1.wav", eightDaysAgo);
    const auto oldMelody = makeFile ("melody-1f-upload.wav", eightDaysAgo);
    const auto recentMix = makeFile ("context-mixdown-req-2.wav", sixDaysAgo);
    const auto oldOtherFile = makeFile ("Take.wav", eightDaysAgo);

    const auto elsewhere = home / "elsewhere";
    ASSERT_TRUE (elsewhere.createDirectory());
    elsewhere.getChildFile ("keep.wav").replaceWithText ("not ours to delete");
    // A link inside the root could lead the clean-up out of it, so both the link and the file
    // behind it must survive.
    ASSERT_TRUE (elsewhere.createSymbolicLink (root.getChildFile ("linked"), false));

    InstanceExportFolder instance;
    instance.removeStaleOnce();
    EXPECT_FALSE (root.getChildFile (instance.getInstanceId()).exists()) << "cleaning makes no folder";

    EXPECT_FALSE (goneInstance.exists());
    EXPECT_TRUE (oldRangeExport.getChildFile ("file.wav").existsAsFile()) << "a host may use a dropped file in place";
    EXPECT_TRUE (oldOtherFile.existsAsFile()) << "only the files an instance wrote for itself go";
    EXPECT_FALSE (oldMix.exists());
    EXPECT_FALSE (oldMelody.exists());
    EXPECT_TRUE (liveButOld.isDirectory()) << "a running process still uses it";
    EXPECT_TRUE (recentInstance.isDirectory());
    EXPECT_TRUE (recentMix.existsAsFile());
    EXPECT_TRUE (elsewhere.getChildFile ("keep.wav").existsAsFile());
    EXPECT_TRUE (root.getChildFile ("linked").isSymbolicLink());

    // An instance whose first use is a write cleans up first too.
    const auto laterMix = makeFile ("context-mixdown-req-3.wav", eightDaysAgo);
    // A new object, because the first has already used up its one clean-up. The once counts for
    // each instance and not for the process, or laterMix would stay.
    InstanceExportFolder writer;
    ASSERT_NE (writer.get(), juce::File());
    EXPECT_FALSE (laterMix.exists());
}
