/*
 * Feeds file names that are not well-formed UTF-8, or that start with "~", through folder
 * listings, clean-ups, file dialogs and the functions that repair and shorten names. The helpers
 * build such names as raw bytes and hand them straight to POSIX calls, because a juce::String or
 * juce::File could change them on the way. The fixture points the cache at a temporary folder, so
 * the sweeps run on files the tests planted. The dialog tests give the same bytes as portal URIs
 * and as a dialog program's output, and the last test works on strings alone.
 */
#include "support/MessageLoop.h"
#include "support/TemporaryFolder.h"

#include "foundation/FileNames.h"
#include "foundation/FolderEntries.h"
#include "foundation/NameBudget.h"
#include "foundation/StaleEntries.h"
#include "foundation/Utf8Text.h"
#include "plugin/CaptureFolders.h"
#include "plugin/DesktopFileDialogs.h"
#include "plugin/PortalFileChooser.h"
#include "services/StemFolders.h"
#include "workspace/InstanceExportFolder.h"

#include <gtest/gtest.h>

#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

using namespace quill_ark;
using quill_ark::testing::ScopedEnvironmentVariable;
using quill_ark::testing::TemporaryFolder;

namespace
{
/** "A" fourteen times in overlong two-byte form, then ".wav": read as
    UTF-8 without a check, its string is shorter than its bytes. */
std::string hostileName()
{
    std::string name;

    // The pair decodes to (1 << 6) | 1 = 0x41, which is "A". One byte could hold that, so strict
    // UTF-8 forbids the pair. The whole name is 28 + 4 = 32 bytes on disk, but only 18 characters
    // when decoded without a check.
    for (int i = 0; i < 14; ++i)
        name += "\xc1\x81";

    return name + ".wav";
}

// Joins as bytes, so the name is neither decoded nor searched for a leading "~". Only the folder
// passes through JUCE, so its own path has to be well-formed.
std::string bytePath (const juce::File& folder, const std::string& name)
{
    return folder.getFullPathName().toStdString() + "/" + name;
}

/** Writes a file under a name given as bytes, past juce::String. */
bool createByName (const juce::File& folder, const std::string& name)
{
    // The name may contain a slash, as in "~/inside.wav", but open makes no parent folders, so the
    // folder part has to exist first.
    const auto descriptor = ::open (bytePath (folder, name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    return descriptor >= 0 && ::write (descriptor, "RIFF", 4) == 4 && ::close (descriptor) == 0;
}

bool existsByName (const juce::File& folder, const std::string& name)
{
    // lstat looks at the entry itself, so a symbolic link counts as existing even when its target
    // is gone.
    struct stat info {};
    return ::lstat (bytePath (folder, name).c_str(), &info) == 0;
}

/** Dates a path thirty days back, past every clean-up's age. */
bool makeOld (const std::string& path)
{
    // File times are in seconds and JUCE's clock is in milliseconds, hence the division. Call this
    // after filling a folder: adding an entry sets the folder's modification time back to now.
    const auto longAgo = (time_t) (juce::Time::currentTimeMillis() / 1000 - 30 * 24 * 60 * 60);
    const timeval times[2] { { longAgo, 0 }, { longAgo, 0 } };
    return ::lutimes (path.c_str(), times) == 0;
}

class HostileFileNames : public ::testing::Test
{
protected:
    // What a test leaves of such names would trouble JUCE's own removal.
    void TearDown() override { folder_entries::removeTree (home.get()); }

    // Has to stay the first member: the two below are built from its path, and members are
    // initialised in the order they are declared.
    TemporaryFolder home;
    ScopedEnvironmentVariable cacheHome { "XDG_CACHE_HOME", (home / "cache").getFullPathName().toRawUTF8() };
    juce::File cache = home / "cache/Quillark";
};
} // namespace

TEST_F (HostileFileNames, ListingsLeaveAnIllFormedNameOutButCountIt)
{
    const auto folder = home / "listed";
    ASSERT_TRUE (folder.createDirectory());
    ASSERT_TRUE (createByName (folder, hostileName()));
    // Without the check on its bytes this name would match "Quillark-*" by its start, which is
    // what the last filesMatching call below rules out.
    ASSERT_TRUE (createByName (folder, "Quillark-" + hostileName()));
    ASSERT_TRUE (folder.getChildFile ("Take.wav").replaceWithText ("x"));
    // A well-formed two-byte character, to show that names are left out for broken bytes and not
    // for being outside ASCII.
    const juce::String accented (juce::CharPointer_UTF8 ("Ch\xc5\x93ur.wav"));
    ASSERT_TRUE (folder.getChildFile (accented).replaceWithText ("x"));

    juce::StringArray names;

    for (const auto& entry : folder_entries::list (folder))
        names.add (entry.name);

    // A folder is listed in no promised order, so the names are sorted before comparing. The
    // filesMatching result below is compared as it comes, which holds that function to name order.
    names.sort (false);
    EXPECT_EQ (names, juce::StringArray (accented, "Take.wav"));
    // Two ill-formed names and two readable ones: count includes what list leaves out.
    EXPECT_EQ (folder_entries::count (folder, true), 4);
    EXPECT_EQ (folder_entries::filesMatching (folder, "*.wav"),
               juce::Array<juce::File> ({ folder.getChildFile (accented), folder.getChildFile ("Take.wav") }));
    EXPECT_TRUE (folder_entries::filesMatching (folder, "Quillark-*").isEmpty());

    // What cannot be named is still removed with its folder.
    EXPECT_TRUE (folder_entries::removeTree (folder));
    EXPECT_FALSE (folder.exists());
}

TEST_F (HostileFileNames, EveryCacheFolderSweepGetsThroughSuchANameUnharmed)
{
    struct Case
    {
        const char* what;
        juce::File root;
        juce::String staleFolder;
        std::function<void()> sweep;
    };

    const auto now = juce::Time::currentTimeMillis();
    const Case cases[] = {
        { "drag export", cache.getChildFile ("drag-export"), "0a1b2c3d-0000-4000-8000-000000000000",
          [] { InstanceExportFolder().removeStaleOnce(); } },
        { "stems", cache.getChildFile ("stems"), "session-1",
          [&] { stems::removeOldSessionFolders (cache.getChildFile ("stems"), {}, now - 1000); } },
        { "captures", cache.getChildFile ("captures"), "1f8e7c3a-1b2d-4e5f-8a9b-0c1d2e3f4a5b",
          [&] { capture_folders::cleanUp ({}, now); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto stale = c.root.getChildFile (c.staleFolder);
        // Also creates c.root above it, which the later createByName call needs.
        ASSERT_TRUE (stale.createDirectory());
        ASSERT_TRUE (createByName (stale, hostileName()));
        ASSERT_TRUE (createByName (c.root, hostileName()));
        // Both entries get the same age, so age cannot be why one is swept and the other stays.
        ASSERT_TRUE (makeOld (stale.getFullPathName().toStdString()));
        ASSERT_TRUE (makeOld (bytePath (c.root, hostileName())));

        c.sweep();

        EXPECT_FALSE (stale.exists()) << "a stale folder goes whatever it holds";
        EXPECT_TRUE (existsByName (c.root, hostileName())) << "a name this program never gives is not its to remove";
    }
}

// JUCE reads a path starting with "~" as a home folder: "~" is $HOME, and
// "~name" of no user stays relative to the working folder.
TEST_F (HostileFileNames, TheSweepRemovesAnEntryWhereItLiesWhateverItsNameStartsWith)
{
    const auto fakeHome = home / "home";
    const auto canary = fakeHome.getChildFile ("keep.txt");
    ASSERT_TRUE (fakeHome.createDirectory());
    ASSERT_TRUE (canary.replaceWithText ("the user's own"));
    ScopedEnvironmentVariable homeVariable ("HOME", fakeHome.getFullPathName().toRawUTF8());

    struct Row { const char* name; bool folder; };
    const Row rows[] = {
        { "~", true },
        { "~", false },
        { "~quillark-no-such-user", true },
        { "~quillark-no-such-user", false },
        { "session-1", true },
        { ".Take.wav", false },
    };

    int index = 0;

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.name) + (row.folder ? " (folder)" : " (file)"));
        // A new root for each row, swept-1 to swept-6, because "~" occurs both as a folder and as
        // a file, and so that the count of removed entries covers one row only.
        const auto root = home / ("swept-" + juce::String (++index));
        ASSERT_TRUE (root.createDirectory());
        const auto path = bytePath (root, row.name);

        if (row.folder)
        {
            // getChildFile would take a leading "~" for an absolute path and leave the root, so
            // the folder is made by its bytes.
            ASSERT_EQ (::mkdir (path.c_str(), 0700), 0);
            ASSERT_TRUE (createByName (root, std::string (row.name) + "/inside.wav"));
        }
        else
        {
            ASSERT_TRUE (createByName (root, row.name));
        }

        ASSERT_TRUE (makeOld (path));

        // The predicate accepts every entry, which leaves the age limit of one second ago to
        // decide; the entry is thirty days old.
        const auto removed = stale_entries::remove (root, juce::Time::currentTimeMillis() - 1000,
                                                    [] (const folder_entries::Entry&) { return true; });

        ASSERT_EQ (removed.size(), 1);
        EXPECT_EQ (removed[0].getFullPathName(), juce::String (path));
        EXPECT_FALSE (existsByName (root, row.name));
        EXPECT_TRUE (canary.existsAsFile()) << "the home folder is not the entry";
    }
}

TEST_F (HostileFileNames, AnInstanceFolderHoldingSuchANameStillGoesWithItsInstance)
{
    // Declared outside the block so the path can still be checked once the instance's destructor
    // has run.
    juce::File folder;

    {
        InstanceExportFolder instance;
        folder = instance.get();
        ASSERT_TRUE (folder.isDirectory());
        ASSERT_TRUE (createByName (folder, hostileName()));
    }

    EXPECT_FALSE (folder.exists());
}

TEST (HostileFileNamesFromDialogs, APortalAnswerNamingSuchAFileComesBackRepaired)
{
    std::string escaped = "file:///tmp/";

    for (int i = 0; i < 14; ++i)
        escaped += "%C1%81";

    escaped += ".wav";
    const char* uris[] = { escaped.c_str(), "file:///tmp/Take.wav" };

    const auto files = PortalFileChooser::filesFromUris (uris, 2).chosen;

    ASSERT_EQ (files.size(), 2);
    const auto repaired = files[0].getFullPathName();
    EXPECT_TRUE (repaired.startsWith (juce::CharPointer_UTF8 ("/tmp/\xef\xbf\xbd")));
    EXPECT_TRUE (repaired.endsWith (".wav"));
    // "/tmp/" is 5 characters, the fourteen pairs are 28 bytes and ".wav" is 4, so 37 characters
    // in all.
    EXPECT_EQ (repaired.length(), 5 + 28 + 4) << "one U+FFFD for each byte that cannot start or continue a character";
    EXPECT_EQ (files[1], juce::File ("/tmp/Take.wav"));
}

// Without a portal the desktop's dialog program answers; its output is the
// bytes of whatever file the user picked.
TEST (HostileFileNamesFromDialogs, WithoutAPortalADialogProgramsAnswerIsReadAsBytesAndRepaired)
{
    if (std::getenv ("QUILLARK_IN_TEST_SESSION") == nullptr)
        GTEST_SKIP() << "needs the test session's own bus, where no portal answers (run through scripts/test-session)";

    TemporaryFolder bin;
    const auto arguments = bin / "arguments";
    std::string answer = "/tmp/";

    // Octal escapes for the script's printf: 301 is 0xC1 and 201 is 0x81. The script text stays
    // plain ASCII, and the bad bytes first appear in the program's output.
    for (int i = 0; i < 14; ++i)
        answer += "\\301\\201";

    // Two picks, joined by what zenity is told to put between them.
    ASSERT_TRUE (quill_ark::testing::writeShellScript (bin / "zenity", "for a in \"$@\"; do printf '[%s]' \"$a\"; case \"$a\" in --separator=*) sep=\"${a#--separator=}\";; esac; done > '"
                                                           + arguments.getFullPathName() + "'\nprintf '" + juce::String (answer) + ".wav'\n"
                                                           "printf '%s' \"$sep\"\nprintf '/tmp/Take.wav\\n'"));
    // The folder with the fake zenity comes first, so it is found before an installed one.
    ScopedEnvironmentVariable path ("PATH", (bin.get().getFullPathName() + ":/usr/bin:/bin").toRawUTF8());
    ScopedEnvironmentVariable kde ("KDE_FULL_SESSION", nullptr);

    const FileDialogRequest request { "Add audio references", "*.wav;*.mp3", true, "audio", juce::File ("/srv/Music/loops") };
    // Empty until the callback runs, which tells "no answer yet" from an answer without files.
    // Declared before the dialogs, so it outlives the callback that writes to it.
    std::optional<juce::Array<juce::File>> chosen;
    DesktopFileDialogs dialogs;
    const auto dialog = dialogs.open (request, [&chosen] (const FileDialogAnswer& picked) { chosen = picked.chosen; });
    ASSERT_TRUE (quill_ark::testing::pumpUntil ([&] { return chosen.has_value(); }, 10000));

    ASSERT_EQ (chosen->size(), 2);
    const auto repaired = (*chosen)[0].getFullPathName();
    EXPECT_TRUE (repaired.startsWith (juce::CharPointer_UTF8 ("/tmp/\xef\xbf\xbd")));
    EXPECT_EQ (repaired.length(), 5 + 28 + 4);
    // The script ends its output with a newline, which must not become part of the last name.
    EXPECT_EQ ((*chosen)[1], juce::File ("/tmp/Take.wav"));
    // The script records each argument in brackets. A file name may hold a newline but never a
    // slash, so a separator with "//" between newlines cannot be mistaken for part of a name.
    EXPECT_EQ (arguments.loadFileAsString(),
               "[--file-selection][--title=Add audio references][--multiple][--separator=\n//\n]"
               "[--filename=/srv/Music/loops/][--file-filter=*.wav *.mp3]");
}

// A juce::String whose bytes end in a sequence cut short: stepping over it
// steps past the text's end, so every function that walks a name's
// characters must stop at its end. (This suite runs under AddressSanitizer,
// which sees any read past it.)
TEST (HostileFileNamesCutShort, NamesEndingInASequenceCutShortAreReadToTheirEndOnly)
{
    const auto replacement = juce::String (juce::CharPointer_UTF8 ("\xef\xbf\xbd"));

    struct Case { const char* what; std::string start, cutShort; };
    const Case cases[] = {
        { "a four-byte lead alone", "abcd", "\xf0" },
        { "a four-byte sequence missing its last byte", "ab", "\xf0\x9f\x8e" },
        { "a three-byte sequence missing one", "abc", "\xe1\x84" },
        { "a two-byte lead alone", "abcd", "\xc3" },
        { "Korean past the name budget, then a lead alone", juce::String::repeatedString (juce::CharPointer_UTF8 ("\xea\xb0\x80"), 100).toStdString(), "\xf0" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A lead of 0xF0 announces four bytes. When only the terminating zero follows, a step of
        // that length lands three bytes beyond the zero.
        const auto bytes = c.start + c.cutShort;
        const auto text = juce::String (juce::CharPointer_UTF8 (bytes.c_str()));
        const auto start = juce::String (juce::CharPointer_UTF8 (c.start.c_str()));
        // One U+FFFD replaces the whole cut sequence, however many bytes are left of it: "ab" with
        // F0 9F 8E becomes three characters. The overlong pairs above get one for each byte, since
        // 0xC1 can never start a character.
        const auto repaired = start + replacement;

        ASSERT_EQ (std::string (text.toRawUTF8()), bytes) << "the String holds the bytes cut short";
        EXPECT_EQ (name_budget::bytesOf (text), (int) bytes.size());
        EXPECT_EQ (file_names::readable (text), repaired);
        // Cleaning repairs but does not shorten: the Korean case, 300 bytes and a lead, keeps all
        // its characters.
        EXPECT_EQ (file_names::cleaned (text), repaired);
        EXPECT_TRUE (file_names::isSafeSegment (text));

        // Fitted whole, and cut to a budget that ends in the bad sequence.
        for (const auto budget : { name_budget::mostBytes, name_budget::bytesOf (start) + 1 })
        {
            const auto name = name_budget::fitted (text, {}, budget);
            EXPECT_TRUE (utf8::isWellFormed (name.toStdString())) << budget;
            EXPECT_LE (name_budget::bytesOf (name), budget);
            // Only 40 characters are compared because the hundred Korean ones, at three bytes
            // each, cannot all fit the smaller budget. The short starts are compared whole.
            EXPECT_TRUE (name.startsWith (start.substring (0, 40))) << budget;
        }

        // The budget can be smaller than the tail itself: "ab" leaves 2 bytes for a ".wav" of 4.
        // So only the limit and the well-formedness are checked, not which characters remain.
        const auto cutBeforeItsTail = name_budget::fitted (text, ".wav", name_budget::bytesOf (start));
        EXPECT_TRUE (utf8::isWellFormed (cutBeforeItsTail.toStdString()));
        EXPECT_LE (name_budget::bytesOf (cutBeforeItsTail), name_budget::bytesOf (start));
    }
}
