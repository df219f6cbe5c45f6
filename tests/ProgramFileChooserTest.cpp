#include "support/AllocationGuard.h"
#include "support/LogCapture.h"
#include "support/MessageLoop.h"
#include "support/TemporaryFolder.h"

#include "foundation/OutsidePaths.h"
#include "plugin/ProgramFileChooser.h"

#include <gtest/gtest.h>

#include <new>
#include <optional>
#include <vector>

using namespace quill_ark;
using quill_ark::testing::ScopedEnvironmentVariable;
using quill_ark::testing::TemporaryFolder;

namespace
{
/** A dialog program on PATH that runs the given shell text. */
struct FakeDialogProgram
{
    FakeDialogProgram (const char* name, const juce::String& body)
    {
        EXPECT_TRUE (quill_ark::testing::writeShellScript (bin / name, body));
    }

    TemporaryFolder bin;
    ScopedEnvironmentVariable path { "PATH", (bin.get().getFullPathName() + ":/usr/bin:/bin").toRawUTF8() };
};

const FileDialogRequest request { "Choose a melody", "*.mid;*.midi", false, "midi", juce::File ("/srv/midi") };
} // namespace

TEST (ProgramFileChooser, KdialogIsUsedInAKdeSessionOrWithoutZenity)
{
    FakeDialogProgram kdialog ("kdialog", "exit 1");
    ScopedEnvironmentVariable kde ("KDE_FULL_SESSION", "true");

    const auto invocation = ProgramFileChooser::invocationFor (request);
    EXPECT_EQ (invocation.command,
               juce::StringArray ({ "kdialog", "--title", "Choose a melody", "--getopenfilename", "/srv/midi", "(*.mid *.midi)" }));
    EXPECT_EQ (invocation.separator, "") << "one file: the whole answer is its path";

    ScopedEnvironmentVariable notKde ("KDE_FULL_SESSION", nullptr);
    ScopedEnvironmentVariable onlyThat ("PATH", kdialog.bin.get().getFullPathName().toRawUTF8());
    EXPECT_EQ (ProgramFileChooser::invocationFor (request).command[0], "kdialog");

    ScopedEnvironmentVariable nothing ("PATH", "/nonexistent");
    EXPECT_TRUE (ProgramFileChooser::invocationFor (request).command.isEmpty());
}

TEST (ProgramFileChooser, ACancelAnswersWithNothingAndAClosedDialogEndsItsProgramAtOnce)
{
    {
        FakeDialogProgram zenity ("zenity", "printf '/tmp/half.wav\\n'; exit 1");
        std::optional<juce::Array<juce::File>> chosen;
        ProgramFileChooser chooser (ProgramFileChooser::invocationFor (request), [&] (const auto& answer) { chosen = answer.chosen; });
        ASSERT_TRUE (quill_ark::testing::pumpUntil ([&] { return chosen.has_value(); }, 10000));
        EXPECT_TRUE (chosen->isEmpty());
    }

    FakeDialogProgram zenity ("zenity", "exec sleep 60");
    int answers = 0;
    auto chooser = std::make_unique<ProgramFileChooser> (ProgramFileChooser::invocationFor (request), [&] (const auto&) { ++answers; });
    quill_ark::testing::pumpUntil ([] { return false; }, 200);

    const auto closing = juce::Time::getMillisecondCounter();
    chooser.reset();
    EXPECT_LT (juce::Time::getMillisecondCounter() - closing, 2000u);

    quill_ark::testing::pumpUntil ([] { return false; }, 100);
    EXPECT_EQ (answers, 0);
}

TEST (ProgramFileChooser, AnExceptionWhileTheAnswerIsReadEndsTheDialogWithNothingChosen)
{
    const quill_ark::testing::LogCapture log (log::error);
    std::optional<juce::Array<juce::File>> chosen;

    // Out of memory for the answer, on the dialog's own thread: unfenced,
    // std::terminate would end the host.
    ProgramFileChooser chooser ({ { "zenity", "--file-selection" }, "" }, [&] (const auto& answer) { chosen = answer.chosen; },
                                [] (const juce::StringArray&, const std::atomic<bool>&, size_t) -> std::optional<launcher::ProgramOutput>
                                { throw std::bad_alloc(); });

    ASSERT_TRUE (quill_ark::testing::pumpUntil ([&] { return chosen.has_value(); }, 10000));
    EXPECT_TRUE (chosen->isEmpty());
    EXPECT_TRUE (log.contains ("reading a file dialog's answer failed: std::bad_alloc")) << log.text();
}

namespace
{
/** A zenity or kdialog on PATH that answers with the given picks: joined by
    what zenity is told to put between them (--separator), or each ended by
    a line break as kdialog's --separate-output does, and a final line
    break. The picks are bytes, as a program prints a file's name. */
struct AnsweringDialogProgram
{
    AnsweringDialogProgram (const char* name, const std::vector<std::string>& picks)
    {
        for (size_t i = 0; i < picks.size(); ++i)
            EXPECT_TRUE ((answer / ("pick." + juce::String (i))).replaceWithData (picks[i].data(), picks[i].size()));

        EXPECT_TRUE (quill_ark::testing::writeShellScript (program.bin / name, "sep='\n'\n"
                                                           "for a in \"$@\"; do case \"$a\" in --separator=*) sep=\"${a#--separator=}\";; esac; done\n"
                                                           "first=1\n"
                                                           "for f in '" + answer.get().getFullPathName() + "'/pick.*; do\n"
                                                           "  [ \"$first\" = 1 ] || printf '%s' \"$sep\"\n"
                                                           "  first=0\n"
                                                           "  cat \"$f\"\n"
                                                           "done\n"
                                                           "printf '\\n'"));
    }

    TemporaryFolder answer;
    FakeDialogProgram program { "unused", "exit 1" };
    ScopedEnvironmentVariable kde { "KDE_FULL_SESSION", nullptr };
};

/** What the chooser hands on for the picks; nothing on time-out. */
std::optional<FileDialogAnswer> choose (const char* program, bool multiple, const std::vector<std::string>& picks)
{
    AnsweringDialogProgram dialog (program, picks);
    const FileDialogRequest wanted { "Import audio", "*.wav", multiple, "audio", {} };
    const auto invocation = ProgramFileChooser::invocationFor (wanted);
    EXPECT_EQ (invocation.command[0], program);

    std::optional<FileDialogAnswer> chosen;
    ProgramFileChooser chooser (invocation, [&] (const auto& answer) { chosen = answer; });
    quill_ark::testing::pumpUntil ([&] { return chosen.has_value(); }, 20000);
    return chosen;
}
} // namespace

// A file's name may hold any byte but "/" and NUL. Each case's picks are
// what the user chose; the dialog program prints them as it does.
TEST (HostileDialogAnswers, NeverAFileTheUserDidNotPick)
{
    TemporaryFolder folder;
    const auto at = [&] (const std::string& name) { return folder.get().getFullPathName().toStdString() + "/" + name; };
    const auto file = [&] (const std::string& name) { return juce::File (juce::String::fromUTF8 (at (name).c_str())); };

    // Files a misreading would name: each is there.
    for (const auto* name : { "a", "a\nb.wav", "Take.wav", "a.wav", "dir", "end.wav\n" })
        ASSERT_TRUE (file (name).replaceWithText ("x")) << name;

    ASSERT_TRUE (file ("dir\n").createDirectory());
    ASSERT_TRUE (file ("dir\n/c.wav").replaceWithText ("x"));

    struct Case
    {
        const char* what;
        const char* program;
        bool multiple;
        std::vector<std::string> picks;
        std::vector<std::string> expected;
        const char* logged;
        /** What the window is told when nothing is taken. */
        juce::String refused = {};
    };

    const Case cases[] = {
        { "zenity: a name holding a line break, among others", "zenity", true, { at ("a\nb.wav"), at ("Take.wav") },
          { "a\nb.wav", "Take.wav" }, "" },
        { "kdialog: the same, whose line breaks cannot be told from its separator", "kdialog", true,
          { at ("a\nb.wav"), at ("Take.wav") }, {}, "refused the file dialog's answer of 3 pick(s): a pick is no absolute path",
          FileDialogs::unsafeAnswer },
        { "kdialog: a folder whose name ends in a line break", "kdialog", true, { at ("dir\n/c.wav"), at ("Take.wav") }, {},
          "a picked path followed by what separates the picks names a folder", FileDialogs::unsafeAnswer },
        { "kdialog: one file, whose whole answer is its path", "kdialog", false, { at ("a\nb.wav") }, { "a\nb.wav" }, "" },
        { "zenity: one file whose name ends in a line break", "zenity", false, { at ("end.wav\n") }, { "end.wav\n" }, "" },
        { "zenity: a NUL, which would cut a path short", "zenity", true, { at ("a.wav") + std::string ("\0.mid", 5), at ("Take.wav") }, {},
          "refused the file dialog's answer: it holds a NUL byte", FileDialogs::unsafeAnswer },
        { "zenity: a path through \"..\", which only the file system resolves", "zenity", true,
          { at ("dir/../a.wav"), at ("Take.wav") }, { "Take.wav" }, "left out a pick holding a \"..\" segment" },
        { "zenity: a path longer than the system opens", "zenity", true, { std::string (5000, '/') + at ("Take.wav"), at ("a.wav") },
          { "a.wav" }, "left out a pick of 5" },
        // juce::File takes time quadratic in a run of slashes: this never
        // finished, and closing the editor then waited on it.
        { "zenity: 16 MiB of slashes", "zenity", false, { std::string (16 * 1024 * 1024 - 1, '/') }, {}, "left out a pick of 16777215 bytes" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const quill_ark::testing::LogCapture log (log::warn);

        const auto chosen = choose (c.program, c.multiple, c.picks);

        ASSERT_TRUE (chosen.has_value());
        juce::Array<juce::File> expected;

        for (const auto& name : c.expected)
            expected.add (file (name));

        EXPECT_EQ (chosen->chosen, expected);
        EXPECT_EQ (chosen->refused, c.refused);
        EXPECT_TRUE (log.contains (c.logged)) << log.text();
    }
}

// A dialog's answer is read on the chooser's own thread; what reaches the
// message thread, and the workspace's clips after it, is bounded by count.
TEST (HostileDialogAnswers, AnAnswerOfMorePicksThanOneImportTakesIsRefusedWhole)
{
    TemporaryFolder folder;
    const auto take = folder / "take.wav";
    ASSERT_TRUE (take.replaceWithText ("x"));
    const auto most = (int) FileDialogs::maxPicks;
    const auto lines = [] (const juce::String& path, int count) { return "yes '" + path + "' | head -n " + juce::String (count); };
    const juce::String zenityJoin = " | awk 'NR > 1 { printf \"\\n//\\n\" } { printf \"%s\", $0 } END { print \"\" }'";

    struct Case
    {
        const char* what;
        std::string separator;
        juce::String answer;
        int expected;
    };

    const Case cases[] = {
        // 16 MiB of "/a" lines: 5.6 million picks, each a look-up and a clip.
        { "kdialog: 16 MiB of short picks", "\n", lines ("/a", 16 * 1024 * 1024 / 3 - 1), 0 },
        { "kdialog: one pick too many", "\n", lines (take.getFullPathName(), most + 1), 0 },
        { "kdialog: as many as one import takes", "\n", lines (take.getFullPathName(), most), most },
        { "zenity: one pick too many", "\n//\n", lines (take.getFullPathName(), most + 1) + zenityJoin, 0 },
        { "zenity: as many as one import takes", "\n//\n", lines (take.getFullPathName(), most) + zenityJoin, most },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const quill_ark::testing::LogCapture log (log::warn);
        const auto program = folder / "dialog";
        ASSERT_TRUE (quill_ark::testing::writeShellScript (program, c.answer));

        std::optional<FileDialogAnswer> chosen;
        ProgramFileChooser chooser ({ { program.getFullPathName() }, c.separator }, [&] (const auto& answer) { chosen = answer; });
        ASSERT_TRUE (quill_ark::testing::pumpUntil ([&] { return chosen.has_value(); }, 20000));

        const auto& files = chosen->chosen;
        ASSERT_EQ (files.size(), c.expected);
        EXPECT_TRUE (files.isEmpty() || (files.getFirst() == take && files.getLast() == take));
        EXPECT_EQ (log.contains ("refused the file dialog's answer: it names more than 10000 files"), c.expected == 0) << log.text();
        EXPECT_EQ (chosen->refused, c.expected == 0 ? FileDialogs::tooManyPicks : "");
    }
}

// Runs of "/" are tidied in one pass: juce::File alone copies the whole path
// for each pair it joins, and an answer of 4,000 picks of 4,095 slashes
// (16 MiB) held the dialog's thread, and an editor closing meanwhile, for
// 20 s at -O2. The work is counted, not timed: each copy is an allocation.
TEST (HostileDialogAnswers, AnAnswerOfLongRunsOfSlashesIsTidiedInOnePass)
{
    constexpr size_t picks = 4000;
    std::string answer;
    answer.reserve (picks * (outside_paths::maxBytes + 1));

    for (size_t i = 0; i < picks; ++i)
        answer.append (outside_paths::maxBytes, '/').append ("\n");

    juce::Array<juce::File> files;
    size_t allocations = 0;
    {
        const quill_ark::testing::ScopedAllocationCounter counter;
        files = ProgramFileChooser::filesFromOutput (answer, "\n").chosen;
        allocations = counter.count();
    }

    ASSERT_EQ ((size_t) files.size(), picks);
    EXPECT_EQ (files.getFirst(), juce::File ("/"));
    EXPECT_EQ (files.getLast(), juce::File ("/"));
    // A few for each pick, however long its run: pair by pair it is
    // thousands.
    EXPECT_LT (allocations, picks * 64) << allocations / picks << " a pick";
}
