/*
 * Checks which paths PrivateFileOutputStream agrees to open and how it writes to them. The first
 * test plants something at the log's path, opens a stream there, writes a line, and then looks at
 * both the log and a neighbouring victim file that must not change. The second follows an existing
 * file through a continued, buffered write and checks position, content and permissions.
 */
#include "foundation/PrivateFileOutputStream.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace quill_ark;
using quill_ark::testing::TemporaryFolder;

namespace
{
using Existing = PrivateFileOutputStream::Existing;

// Uses lstat, so a symbolic link is not followed. Gives the nine permission bits, or 0 when there
// is nothing at the path.
unsigned int modeOf (const juce::File& file)
{
    struct stat info {};
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 ? (unsigned int) (info.st_mode & 0777) : 0u;
}
} // namespace

TEST (PrivateFileOutputStream, OpensOnlyNewFilesOrPlainFilesOfTheUsersOwn)
{
    struct Case
    {
        const char* what;
        std::function<void (const juce::File& file, const juce::File& victim)> plant;
        Existing existing;
        bool opens;
        const char* contentAfter; // of the file's name, when it opens
    };

    const auto plainFile = [] (const juce::File& file, const juce::File&) { file.replaceWithText ("old\n", false, false, "\n"); };
    const auto symlink = [] (const juce::File& file, const juce::File& victim)
    { ASSERT_EQ (::symlink (victim.getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8()), 0); };
    // The target does not exist, so a plain open with O_CREAT would follow the link and create
    // victim.txt.new. The test checks that this name stays free.
    const auto danglingLink = [] (const juce::File& file, const juce::File& victim)
    { ASSERT_EQ (::symlink ((victim.getFullPathName() + ".new").toRawUTF8(), file.getFullPathName().toRawUTF8()), 0); };
    // A hard link looks like a plain file of the same owner; its link count of 2 is what gives it
    // away.
    const auto hardLink = [] (const juce::File& file, const juce::File& victim)
    { ASSERT_EQ (::link (victim.getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8()), 0); };
    const auto nothing = [] (const juce::File&, const juce::File&) {};

    const Case cases[] = {
        { "a new file",                     nothing,      Existing::refuse, true,  "line\n" },
        { "a new file, appending",          nothing,      Existing::append, true,  "line\n" },
        { "an existing file, refused",      plainFile,    Existing::refuse, false, nullptr },
        { "an existing file, continued",    plainFile,    Existing::append, true,  "old\nline\n" },
        { "a link to another file",         symlink,      Existing::append, false, nullptr },
        { "a link to another file, new",    symlink,      Existing::refuse, false, nullptr },
        { "a link to no file yet",          danglingLink, Existing::append, false, nullptr },
        { "a second name of another file",  hardLink,     Existing::append, false, nullptr },
    };

    for (const auto& c : cases)
    {
        TemporaryFolder folder;
        const auto file = folder / "Quillark-1.log";
        const auto victim = folder / "victim.txt";
        ASSERT_TRUE (victim.replaceWithText ("precious\n", false, false, "\n"));
        c.plant (file, victim);

        {
            // The inner scope destroys the stream before the files are read, so buffered text has
            // been written by then. The line is also written to streams that did not open, where
            // it must go nowhere.
            PrivateFileOutputStream out (file, c.existing);
            EXPECT_EQ (out.openedOk(), c.opens) << c.what;
            EXPECT_EQ (out.getStatus().wasOk(), c.opens) << c.what;
            out << "line\n";
        }

        EXPECT_EQ (victim.loadFileAsString(), "precious\n") << c.what;
        EXPECT_FALSE ((folder / "victim.txt.new").exists()) << c.what;

        if (c.opens)
        {
            EXPECT_EQ (file.loadFileAsString(), c.contentAfter) << c.what;
            EXPECT_EQ (modeOf (file), 0600u) << c.what;
        }
    }
}

TEST (PrivateFileOutputStream, AContinuedFileIsNarrowedAndCountsFromItsEnd)
{
    TemporaryFolder folder;
    const auto file = folder / "wide.log";
    ASSERT_TRUE (file.replaceWithText ("12345"));
    // Set explicitly so that the starting mode does not depend on the umask, and the 0600 at the
    // end can only come from the stream.
    ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), 0644), 0);

    // The buffer holds 4 bytes. "ab" fits, while the 6 bytes of "cdefgh" do not and must still
    // land after it. Positions count from the 5 bytes already there: 5 + 2 + 6 + 1 = 14.
    PrivateFileOutputStream out (file, Existing::append, 4);
    ASSERT_TRUE (out.openedOk());
    EXPECT_EQ (out.getPosition(), 5);

    // Writes larger and smaller than the buffer keep their order.
    out << "ab";
    out << "cdefgh";
    out << "i";
    EXPECT_EQ (out.getPosition(), 14);
    // The stream is still open when the file is read back, so the last bytes have to be pushed out
    // first.
    out.flush();

    EXPECT_EQ (file.loadFileAsString(), "12345abcdefghi");
    EXPECT_EQ (modeOf (file), 0600u);
}
