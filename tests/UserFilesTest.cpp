#include "foundation/LogSink.h"
#include "foundation/UserFile.h"
#include "foundation/UserFolders.h"
#include "plugin/WindowSettings.h"
#include "services/KeptDownloads.h"
#include "services/StarterPresets.h"
#include "support/ImpostorFiles.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

using namespace quill_ark;
using namespace quill_ark::testing;

namespace
{
class UserFiles : public ::testing::Test
{
protected:
    TemporaryFolder home;
    ScopedEnvironmentVariable homeVariable { "HOME", home.get().getFullPathName().toRawUTF8() };
    ScopedEnvironmentVariable configHome { "XDG_CONFIG_HOME", nullptr };
};

class HostileUserFiles : public UserFiles
{
};

/** A file of the user's and what reading it gives when it holds nothing usable. */
struct Place { const char* name; juce::File file; std::function<bool()> readsNothing; };

/** Plants each impostor in each place in turn: every read returns at once,
    as from an empty file. */
void expectImpostorsReadAsNothing (const std::vector<Place>& places)
{
    for (const auto& place : places)
    {
        for (const auto impostor : { Impostor::fifo, Impostor::linkToZeroDevice })
        {
            ASSERT_TRUE (plant (impostor, place.file)) << place.name;
            bool readNothing = false;

            EXPECT_TRUE (returnsPromptly (place.file, [&] { readNothing = place.readsNothing(); })) << place.name << " as " << nameOf (impostor);
            EXPECT_TRUE (readNothing) << place.name << " as " << nameOf (impostor);
        }
    }
}
} // namespace

TEST_F (UserFiles, AFifoOrALinkToADeviceInPlaceOfTheIndexOrTheWindowFileIsNotWaitedFor)
{
    expectImpostorsReadAsNothing ({
        { "kept-downloads.json", KeptDownloads::indexFile(), [] { return KeptDownloads::load().isEmpty(); } },
        { "window.xml", WindowSettings::defaultFile(), [] { return WindowSettings::read (WindowSettings::defaultFile()).size() == 0; } },
    });

    // The index that stood in for nothing is replaced whole by the next entry.
    const auto kept = home / "Music/kept.wav";
    ASSERT_TRUE (kept.create().wasOk());
    KeptDownloads::remember ("stem://a", kept);
    EXPECT_FALSE (KeptDownloads::indexFile().isSymbolicLink());
    EXPECT_EQ (KeptDownloads::findIn (KeptDownloads::load(), "stem://a"), kept);
}

TEST_F (UserFiles, OnlyARegularFileWithinTheCapIsRead)
{
    const auto file = home / "settings.txt";
    juce::MemoryBlock bytes;

    EXPECT_FALSE (user_file::read (file, 100, bytes));

    ASSERT_TRUE (file.replaceWithText ("0123456789"));
    ASSERT_TRUE (user_file::read (file, 10, bytes));
    EXPECT_EQ (bytes.toString(), "0123456789");
    EXPECT_FALSE (user_file::read (file, 9, bytes));
    EXPECT_EQ (bytes.getSize(), 0u);

    // A link is not followed, even to a good file, unless asked.
    const auto link = home / "link.txt";
    ASSERT_TRUE (file.createSymbolicLink (link, true));
    EXPECT_FALSE (user_file::read (link, 100, bytes));
    EXPECT_FALSE (user_file::read (home.get(), 100, bytes));

    ASSERT_TRUE (user_file::read (link, 10, bytes, user_file::Links::follow));
    EXPECT_EQ (bytes.toString(), "0123456789");
    EXPECT_FALSE (user_file::read (link, 9, bytes, user_file::Links::follow));
    EXPECT_FALSE (user_file::read (home.get(), 100, bytes, user_file::Links::follow));
}

TEST_F (HostileUserFiles, AFifoOrALinkToADeviceInPlaceOfASettingOrTheFolderListGivesTheDefaultPromptly)
{
    const auto logs = home / "logs";
    ScopedEnvironmentVariable level ("QUILLARK_LOG_LEVEL", nullptr);

    // Each gives its default, as when it is missing.
    expectImpostorsReadAsNothing ({
        { "preset-options.xml", presets::optionsFile(), [] { return presets::loadsDefaultOnStartup(); } },
        { "log-level.txt", logs.getChildFile ("log-level.txt"), [&] { return log::Sink (logs).getLevel() == log::info; } },
        // Last: every setting's folder is found through it.
        { "user-dirs.dirs", home / ".config/user-dirs.dirs", [&]
          {
              return user_folders::music() == home / "Music" && user_folders::desktop() == home / "Desktop"
                     && user_folders::applicationData() == home / ".config";
          } },
    });
}

TEST_F (UserFiles, TheFolderListNamesTheUsersFolders)
{
    const auto list = home / ".config/user-dirs.dirs";
    ASSERT_TRUE (list.getParentDirectory().createDirectory());
    ASSERT_TRUE (list.replaceWithText ("XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\nXDG_MUSIC_DIR=\"/srv/music\"\n"));

    EXPECT_EQ (user_folders::desktop(), home / "Schreibtisch");
    EXPECT_EQ (user_folders::music(), juce::File ("/srv/music"));
    EXPECT_EQ (user_folders::applicationData(), home / ".config");
}

// Dotfile managers keep the user's settings elsewhere and link each file
// into ~/.config.
TEST_F (UserFiles, AFolderListBehindALinkIsReadWhileItLeadsToARegularFileOfASensibleSize)
{
    const auto list = home / ".config/user-dirs.dirs";
    const auto kept = home / "dotfiles/user-dirs.dirs";
    ASSERT_TRUE (kept.getParentDirectory().createDirectory());
    ASSERT_TRUE (list.getParentDirectory().createDirectory());
    ASSERT_TRUE (kept.replaceWithText ("XDG_MUSIC_DIR=\"$HOME/Musik\"\n"));

    const auto relink = [&list] (const juce::File& to)
    {
        ::unlink (list.getFullPathName().toRawUTF8());
        return ::symlink (to.getFullPathName().toRawUTF8(), list.getFullPathName().toRawUTF8()) == 0;
    };

    ASSERT_TRUE (relink (kept));
    EXPECT_EQ (user_folders::music(), home / "Musik");

    // A link to a link to the list.
    const auto hop = home / "dotfiles/current";
    ASSERT_TRUE (kept.createSymbolicLink (hop, true));
    ASSERT_TRUE (relink (hop));
    EXPECT_EQ (user_folders::music(), home / "Musik");

    // What is not a regular file, or is too large, or is gone, reads as the default.
    const auto fifo = home / "dotfiles/fifo";
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto large = home / "dotfiles/large";
    ASSERT_TRUE (large.replaceWithText ("XDG_MUSIC_DIR=\"$HOME/Musik\"\n" + juce::String::repeatedString ("#\n", 40000)));

    for (const auto& target : { fifo, large, home / "dotfiles/gone", juce::File ("/dev/zero") })
    {
        SCOPED_TRACE (target.getFullPathName());
        ASSERT_TRUE (relink (target));
        juce::File music;
        EXPECT_TRUE (returnsPromptly (fifo, [&music] { music = user_folders::music(); }));
        EXPECT_EQ (music, home / "Music");
    }
}
