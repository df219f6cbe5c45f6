#include "foundation/UserFile.h"
#include "plugin/WindowSettings.h"
#include "services/KeptDownloads.h"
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
} // namespace

TEST_F (UserFiles, AFifoOrALinkToADeviceInPlaceOfTheIndexOrTheWindowFileIsNotWaitedFor)
{
    struct Place { const char* name; juce::File file; std::function<bool()> readsNothing; };
    const Place places[] = {
        { "kept-downloads.json", KeptDownloads::indexFile(), [] { return KeptDownloads::load().isEmpty(); } },
        { "window.xml", WindowSettings::defaultFile(), [] { return WindowSettings::read (WindowSettings::defaultFile()).size() == 0; } },
    };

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

    // A link is not followed, even to a good file.
    const auto link = home / "link.txt";
    ASSERT_TRUE (file.createSymbolicLink (link, true));
    EXPECT_FALSE (user_file::read (link, 100, bytes));
    EXPECT_FALSE (user_file::read (home.get(), 100, bytes));
}
