#include "foundation/UserCacheFolder.h"
#include "support/LogCapture.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace quill_ark;
using quill_ark::testing::ScopedEnvironmentVariable;
using quill_ark::testing::TemporaryFolder;
using quill_ark::testing::modeOf;

namespace
{
class UserCacheFolder : public ::testing::Test
{
protected:
    TemporaryFolder home;
    ScopedEnvironmentVariable cacheHome { "XDG_CACHE_HOME", (home / "cache").getFullPathName().toRawUTF8() };
};
} // namespace

TEST_F (UserCacheFolder, EveryLevelIsCreatedPrivate)
{
    juce::File folder;
    ASSERT_TRUE (cache::openFolder ("stems/inner", folder).wasOk());

    EXPECT_EQ (folder, home / "cache/Quillark/stems/inner");
    EXPECT_TRUE (folder.isDirectory());

    for (const auto& level : { home / "cache/Quillark", home / "cache/Quillark/stems", folder })
        EXPECT_EQ (modeOf (level), 0700) << level.getFullPathName();
}

TEST_F (UserCacheFolder, AFolderOthersCanReadIsNarrowed)
{
    const auto stems = home / "cache/Quillark/stems";
    ASSERT_TRUE (stems.createDirectory());
    ::chmod (stems.getFullPathName().toRawUTF8(), 0755);

    juce::File folder;
    ASSERT_TRUE (cache::openFolder ("stems", folder).wasOk());
    EXPECT_EQ (modeOf (stems), 0700);
}

TEST_F (UserCacheFolder, ALinkOrAFileAtAnyLevelIsRefused)
{
    struct Case { const char* name; const char* replaced; bool asLink; };
    const Case cases[] = {
        { "the base is a link", "cache/Quillark", true },
        { "the folder is a link", "cache/Quillark/stems", true },
        { "the folder is a file", "cache/Quillark/stems", false },
    };

    for (const auto& c : cases)
    {
        (home / "cache").deleteRecursively();
        const auto elsewhere = home / "elsewhere";
        elsewhere.deleteRecursively();
        ASSERT_TRUE (elsewhere.createDirectory());
        ::chmod (elsewhere.getFullPathName().toRawUTF8(), 0755);

        const auto replaced = home / c.replaced;
        replaced.getParentDirectory().createDirectory();

        if (c.asLink)
            ASSERT_TRUE (elsewhere.createSymbolicLink (replaced, true)) << c.name;
        else
            ASSERT_TRUE (replaced.replaceWithText ("not a folder")) << c.name;

        quill_ark::testing::LogCapture captured;
        juce::File folder (juce::File ("/should/be/cleared"));
        const auto result = cache::openFolder ("stems/inner", folder);

        EXPECT_TRUE (result.failed()) << c.name;
        EXPECT_TRUE (result.getErrorMessage().contains (replaced.getFullPathName())) << c.name;
        EXPECT_EQ (folder, juce::File()) << c.name;
        EXPECT_TRUE (captured.contains ("refusing " + replaced.getFullPathName())) << c.name;
        // Nothing was made or narrowed through the link.
        EXPECT_FALSE (elsewhere.getChildFile ("stems").exists()) << c.name;
        EXPECT_FALSE (elsewhere.getChildFile ("inner").exists()) << c.name;
        EXPECT_EQ (modeOf (elsewhere), 0755) << c.name;
    }
}

TEST_F (UserCacheFolder, AFolderOfAnotherUserIsRefused)
{
    const auto stems = home / "cache/Quillark/stems";
    ASSERT_TRUE (stems.createDirectory());

    // Root hands the folder to "nobody"; anyone else finds their temporary
    // folder's parent owned by root.
    const auto foreign = ::geteuid() == 0 ? stems : juce::File ("/tmp");

    if (::geteuid() == 0)
    {
        ASSERT_EQ (::chown (stems.getFullPathName().toRawUTF8(), 65534, 65534), 0);
    }

    juce::File folder;
    const auto result = ::geteuid() == 0 ? cache::openFolder ("stems/inner", folder)
                                         : cache::openFolderInside (juce::File ("/"), foreign);

    EXPECT_TRUE (result.failed());
    EXPECT_TRUE (result.getErrorMessage().contains (foreign.getFullPathName() + " belongs to another user")) << result.getErrorMessage();
    EXPECT_FALSE (stems.getChildFile ("inner").exists());
}

TEST_F (UserCacheFolder, ARelativeCacheHomeIsIgnoredAndNamesCannotClimbOut)
{
    {
        ScopedEnvironmentVariable relative ("XDG_CACHE_HOME", "relative/cache");
        ScopedEnvironmentVariable homeVariable ("HOME", home.get().getFullPathName().toRawUTF8());
        EXPECT_EQ (cache::baseFolder(), home / ".cache/Quillark");
    }

    juce::File folder;
    EXPECT_TRUE (cache::openFolder ("../escape", folder).failed());
    EXPECT_TRUE (cache::openFolder ("", folder).failed());

    // A name JUCE reads as someone's home folder is a relative path when no
    // such user exists: it lies inside nothing.
    const auto tilde = "~" + juce::String::repeatedString ("a", 80);
    EXPECT_TRUE (cache::openFolder (tilde, folder).failed());
    juce::File stems;
    ASSERT_TRUE (cache::openFolder ("stems", stems).wasOk());
    EXPECT_TRUE (cache::openFolderInside (stems, stems.getChildFile (tilde).getChildFile ("r")).failed());
    EXPECT_FALSE ((home / "cache/escape").exists());
}
