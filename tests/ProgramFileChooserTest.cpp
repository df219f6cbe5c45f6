#include "support/LogCapture.h"
#include "support/MessageLoop.h"
#include "support/TemporaryFolder.h"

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
        ProgramFileChooser chooser (ProgramFileChooser::invocationFor (request), [&] (const auto& files) { chosen = files; });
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
    ProgramFileChooser chooser ({ { "zenity", "--file-selection" }, "" }, [&] (const auto& files) { chosen = files; },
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
std::optional<juce::Array<juce::File>> choose (const char* program, bool multiple, const std::vector<std::string>& picks)
{
    AnsweringDialogProgram dialog (program, picks);
    const FileDialogRequest wanted { "Import audio", "*.wav", multiple, "audio", {} };
    const auto invocation = ProgramFileChooser::invocationFor (wanted);
    EXPECT_EQ (invocation.command[0], program);

    std::optional<juce::Array<juce::File>> chosen;
    ProgramFileChooser chooser (invocation, [&] (const auto& files) { chosen = files; });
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
    };

    const Case cases[] = {
        { "zenity: a name holding a line break, among others", "zenity", true, { at ("a\nb.wav"), at ("Take.wav") },
          { "a\nb.wav", "Take.wav" }, "" },
        { "kdialog: the same, whose line breaks cannot be told from its separator", "kdialog", true,
          { at ("a\nb.wav"), at ("Take.wav") }, {}, "refused the file dialog's answer of 3 pick(s): a pick is no absolute path" },
        { "kdialog: a folder whose name ends in a line break", "kdialog", true, { at ("dir\n/c.wav"), at ("Take.wav") }, {},
          "a picked path followed by what separates the picks names a folder" },
        { "kdialog: one file, whose whole answer is its path", "kdialog", false, { at ("a\nb.wav") }, { "a\nb.wav" }, "" },
        { "zenity: one file whose name ends in a line break", "zenity", false, { at ("end.wav\n") }, { "end.wav\n" }, "" },
        { "zenity: a NUL, which would cut a path short", "zenity", true, { at ("a.wav") + std::string ("\0.mid", 5), at ("Take.wav") }, {},
          "refused the file dialog's answer: it holds a NUL byte" },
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

        EXPECT_EQ (*chosen, expected);
        EXPECT_TRUE (log.contains (c.logged)) << log.text();
    }
}
