#include "support/TemporaryFolder.h"
#include "workspace/ExportFolders.h"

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
    EXPECT_EQ (modeOf (home / "cache/Quillark"), 0700);
}

TEST_F (ExportFolders, ALinkedOrForeignFolderIsRefusedAndNothingIsWrittenThrough)
{
    const auto elsewhere = home / "elsewhere";
    ASSERT_TRUE (elsewhere.createDirectory());
    ASSERT_TRUE ((home / "cache/Quillark").createDirectory());
    ASSERT_TRUE (elsewhere.createSymbolicLink (home / "cache/Quillark/drag-export", false));

    EXPECT_EQ (export_folders::dragExportFolder(), juce::File());
    EXPECT_EQ (elsewhere.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

TEST_F (ExportFolders, TheMusicFolderComesFromUserDirsElseHomeMusic)
{
    const juce::File fakeHome ("/home/ada");
    struct Case { const char* text; juce::String expected; };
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
        EXPECT_EQ (export_folders::musicFolderFromUserDirs (c.text, fakeHome), c.expected) << c.text;
}

TEST_F (ExportFolders, KeptStemsGoUnderQuillarkInTheConfiguredMusicFolder)
{
    ASSERT_TRUE ((home / "config").createDirectory());
    ASSERT_TRUE ((home / "config/user-dirs.dirs").replaceWithText ("XDG_MUSIC_DIR=\"" + (home / "Sounds").getFullPathName() + "\"\n"));

    EXPECT_EQ (export_folders::keptStemsRoot(), home / "Sounds/Quillark");

    ASSERT_TRUE ((home / "config/user-dirs.dirs").deleteFile());
    EXPECT_EQ (export_folders::keptStemsRoot(),
               juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("Music/Quillark"));
}
