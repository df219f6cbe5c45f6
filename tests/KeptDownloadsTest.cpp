#include "foundation/JsonParse.h"
#include "services/KeptDownloads.h"
#include "support/LogCapture.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace quill_ark;
using quill_ark::testing::LogCapture;
using quill_ark::testing::ScopedEnvironmentVariable;
using quill_ark::testing::TemporaryFolder;

namespace
{
class KeptDownloadsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ (KeptDownloads::indexFile(), home / ".config/Quillark/kept-downloads.json");
        kept.replaceWithText ("audio");
        otherKept.replaceWithText ("audio");
    }

    juce::File index() const { return KeptDownloads::indexFile(); }

    bool temporaryLeft() const
    {
        return ! index().getParentDirectory().findChildFiles (juce::File::findFiles, false, "*.tmp").isEmpty();
    }

    TemporaryFolder home;
    ScopedEnvironmentVariable homeVariable { "HOME", home.get().getFullPathName().toRawUTF8() };
    juce::File kept { home / "kept.wav" };
    juce::File otherKept { home / "other.wav" };
};
} // namespace

TEST_F (KeptDownloadsTest, RememberWritesThroughATemporaryAndFindsTheFile)
{
    EXPECT_EQ (KeptDownloads::findIn (KeptDownloads::load(), "stem://a"), juce::File());

    KeptDownloads::remember ("stem://a", kept);
    KeptDownloads::remember ("stem://b", kept);
    KeptDownloads::remember ("stem://a", otherKept);

    const auto loaded = KeptDownloads::load();
    EXPECT_EQ (KeptDownloads::findIn (loaded, "stem://a"), otherKept);
    EXPECT_EQ (KeptDownloads::findIn (loaded, "stem://b"), kept);
    EXPECT_EQ (loaded.getDynamicObject()->getProperties().size(), 2);
    EXPECT_FALSE (temporaryLeft());
    EXPECT_TRUE (index().loadFileAsString().contains ("\r\n"));
    EXPECT_FALSE (index().loadFileAsString().contains ("\r\r"));
}

TEST_F (KeptDownloadsTest, EntriesThatNameNoFileAreAbsentAndStay)
{
    const auto folder = home / "a-folder";
    folder.createDirectory();
    index().getParentDirectory().createDirectory();
    index().replaceWithText (R"({"gone":")" + (home / "gone.wav").getFullPathName() + R"(","folder":")" + folder.getFullPathName()
                             + R"(","relative":"kept.wav","number":3})");

    const auto loaded = KeptDownloads::load();

    for (const auto* uri : { "gone", "folder", "relative", "number", "", "missing" })
        EXPECT_EQ (KeptDownloads::findIn (loaded, uri), juce::File()) << uri;

    EXPECT_TRUE (KeptDownloads::load().hasProperty ("gone"));
}

TEST_F (KeptDownloadsTest, ForgetRemovesOnlyAnEntryThatIsThere)
{
    KeptDownloads::remember ("stem://a", kept);
    KeptDownloads::remember ("stem://b", otherKept);
    const auto before = index().getLastModificationTime();
    LogCapture captured;

    KeptDownloads::forget ("stem://unknown");
    EXPECT_EQ (index().getLastModificationTime(), before);
    EXPECT_FALSE (captured.contains ("forgetting"));

    KeptDownloads::forget ("stem://a");
    EXPECT_TRUE (captured.contains ("forgetting stem://a"));
    EXPECT_EQ (KeptDownloads::findIn (KeptDownloads::load(), "stem://a"), juce::File());
    EXPECT_EQ (KeptDownloads::findIn (KeptDownloads::load(), "stem://b"), otherKept);
    // The kept file itself is the user's: forgetting never deletes it.
    EXPECT_TRUE (kept.existsAsFile());
}

TEST_F (KeptDownloadsTest, AnUnreadableIndexCountsAsEmptyAndRememberSetsItAsideWhole)
{
    // Damaged, and longer than a text from outside may be: neither list is
    // ever written over.
    juce::String tooLong ("{");

    for (int i = 0; i <= json::maxKeys; ++i)
        tooLong << (i > 0 ? "," : "") << "\"stem://" << i << "\": \"/x\"";

    tooLong << "}";

    for (const auto& unreadable : { juce::String ("{\"stem://a\": \"/x\", oops"), tooLong })
    {
        index().getParentDirectory().deleteRecursively();
        index().getParentDirectory().createDirectory();
        index().replaceWithText (unreadable);

        EXPECT_EQ (KeptDownloads::findIn (KeptDownloads::load(), "stem://a"), juce::File());
        KeptDownloads::forget ("stem://a");
        EXPECT_EQ (index().loadFileAsString(), unreadable);

        KeptDownloads::remember ("stem://c", kept);
        const auto loaded = KeptDownloads::load();
        ASSERT_TRUE (loaded.isObject());
        EXPECT_EQ (loaded.getDynamicObject()->getProperties().size(), 1);
        EXPECT_EQ (KeptDownloads::findIn (loaded, "stem://c"), kept);

        const auto aside = index().getSiblingFile ("kept-downloads.json.unreadable");
        EXPECT_EQ (aside.loadFileAsString(), unreadable);
    }
}

TEST_F (KeptDownloadsTest, AnIndexNestedTooDeeplyOrNotUtf8IsReadWithoutHarm)
{
    index().getParentDirectory().createDirectory();
    LogCapture captured (log::warn);

    // Followed all the way down, this would exhaust the stack.
    index().replaceWithText ("{\"stem://a\":" + juce::String::repeatedString ("[", 200000));
    EXPECT_TRUE (KeptDownloads::load().isVoid());
    EXPECT_TRUE (captured.contains ("refused the kept-downloads index of 200012 bytes: nested more than 256 levels deep"));

    // A byte that is not UTF-8 reads as U+FFFD; the rest of the index stays.
    const auto path = kept.getFullPathName().toStdString();
    const std::string bytes = "{\"stem://\xfa\": \"" + path + "\", \"stem://b\": \"" + path + "\"}";
    ASSERT_TRUE (index().replaceWithData (bytes.data(), bytes.size()));

    const auto loaded = KeptDownloads::load();
    EXPECT_EQ (KeptDownloads::findIn (loaded, "stem://b"), kept);
    EXPECT_EQ (KeptDownloads::findIn (loaded, "stem://" + juce::String::charToString (0xfffd)), kept);
}

TEST_F (KeptDownloadsTest, NothingIsRecordedForAnEmptyUriOrAMissingFile)
{
    KeptDownloads::remember ("", kept);
    KeptDownloads::remember ("stem://a", home / "missing.wav");
    KeptDownloads::remember ("stem://b", home.get());

    EXPECT_FALSE (index().exists());
}

TEST_F (KeptDownloadsTest, AFailedWriteKeepsTheOldIndexAndLeavesNoTemporary)
{
    // Each home makes one step of the write fail, in ways no privilege
    // gets round (the tests run as root in CI).
    struct Case
    {
        const char* what;
        std::function<juce::File()> makeHome;
    };

    const auto deepHome = [this]
    {
        // The index's path fits the system's limit, the temporary's beside
        // it does not: the temporary cannot even be created.
        constexpr int pathLimit = 4095; // PATH_MAX less the terminating zero
        const juce::String tail ("/.config/Quillark/kept-downloads.json");
        auto folder = home / "deep";
        int room = pathLimit - 2 - tail.length() - folder.getFullPathName().length();

        while (room > 0)
        {
            const auto part = juce::jmin (200, room - 1);
            folder = folder.getChildFile (juce::String::repeatedString ("d", juce::jmax (1, part)));
            room -= juce::jmax (1, part) + 1;
        }

        return folder;
    };

    const Case cases[] = {
        { "the index's name is taken by a folder, so the temporary cannot be renamed",
          [this] { const auto h = home / "blocked"; h.getChildFile (".config/Quillark/kept-downloads.json").createDirectory(); return h; } },
        { "the folder's parent is a regular file, so the folder cannot be made",
          [this] { const auto h = home / "file-parent"; h.createDirectory(); h.getChildFile (".config").replaceWithText ("a file"); return h; } },
        { "the temporary's path is too long for the system", deepHome },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto caseHome = c.makeHome();
        ScopedEnvironmentVariable elsewhere ("HOME", caseHome.getFullPathName().toRawUTF8());
        const auto target = KeptDownloads::indexFile();
        const juce::String before ("{\"stem://a\": \"" + kept.getFullPathName() + "\"}");

        // An index to keep, where a folder can hold one (written as plain
        // bytes: a juce replace goes through a temporary too).
        if (target.getParentDirectory().createDirectory() && ! target.isDirectory())
        {
            std::ofstream (target.getFullPathName().toStdString(), std::ios::binary) << before.toStdString();
            ASSERT_EQ (KeptDownloads::findIn (KeptDownloads::load(), "stem://a"), kept);
        }

        LogCapture captured;
        KeptDownloads::remember ("stem://b", otherKept);

        EXPECT_EQ (captured.count ("could not write " + target.getFullPathName()), 1) << captured.text();
        EXPECT_EQ (KeptDownloads::findIn (KeptDownloads::load(), "stem://b"), juce::File());

        if (target.existsAsFile())
            EXPECT_EQ (target.loadFileAsString(), before);

        const auto folder = target.getParentDirectory();
        EXPECT_TRUE (! folder.isDirectory() || folder.findChildFiles (juce::File::findFiles, false, "*.tmp").isEmpty());
    }
}
