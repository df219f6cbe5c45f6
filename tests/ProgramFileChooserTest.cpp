#include "support/MessageLoop.h"
#include "support/TemporaryFolder.h"

#include "plugin/ProgramFileChooser.h"

#include <gtest/gtest.h>

#include <optional>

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

    EXPECT_EQ (ProgramFileChooser::commandFor (request),
               juce::StringArray ({ "kdialog", "--title", "Choose a melody", "--getopenfilename", "/srv/midi", "(*.mid *.midi)" }));

    ScopedEnvironmentVariable notKde ("KDE_FULL_SESSION", nullptr);
    ScopedEnvironmentVariable onlyThat ("PATH", kdialog.bin.get().getFullPathName().toRawUTF8());
    EXPECT_EQ (ProgramFileChooser::commandFor (request)[0], "kdialog");

    ScopedEnvironmentVariable nothing ("PATH", "/nonexistent");
    EXPECT_TRUE (ProgramFileChooser::commandFor (request).isEmpty());
}

TEST (ProgramFileChooser, ACancelAnswersWithNothingAndAClosedDialogEndsItsProgramAtOnce)
{
    {
        FakeDialogProgram zenity ("zenity", "printf '/tmp/half.wav\\n'; exit 1");
        std::optional<juce::Array<juce::File>> chosen;
        ProgramFileChooser chooser (ProgramFileChooser::commandFor (request), [&] (const auto& files) { chosen = files; });
        ASSERT_TRUE (quill_ark::testing::pumpUntil ([&] { return chosen.has_value(); }, 10000));
        EXPECT_TRUE (chosen->isEmpty());
    }

    FakeDialogProgram zenity ("zenity", "exec sleep 60");
    int answers = 0;
    auto chooser = std::make_unique<ProgramFileChooser> (ProgramFileChooser::commandFor (request), [&] (const auto&) { ++answers; });
    quill_ark::testing::pumpUntil ([] { return false; }, 200);

    const auto closing = juce::Time::getMillisecondCounter();
    chooser.reset();
    EXPECT_LT (juce::Time::getMillisecondCounter() - closing, 2000u);

    quill_ark::testing::pumpUntil ([] { return false; }, 100);
    EXPECT_EQ (answers, 0);
}
