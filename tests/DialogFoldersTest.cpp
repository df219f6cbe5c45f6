/*
 * Checks in which folder the file dialogs open: the last one used for that kind of file, else the
 * Music folder, else home. The first test calls dialog_folders directly; the second goes through
 * the import events of the workspace with scripted dialogs, to show which of them share a folder.
 * The remembered folders outlive a test, so the fixture clears them before and after each one.
 */
#include "plugin/RecordingPageView.h"
#include "support/ScriptedFileDialogs.h"
#include "support/TemporaryFolder.h"
#include "workspace/AudioImport.h"
#include "workspace/DialogFolders.h"
#include "workspace/MelodyEvents.h"
#include "workspace/ReferenceEvents.h"

#include <gtest/gtest.h>

namespace quill_ark
{
namespace
{
using testing::ScopedEnvironmentVariable;
using testing::ScriptedFileDialogs;
using testing::TemporaryFolder;

/** A home folder of the test's own, with a user-dirs.dirs that names "Sounds"
    as the Music folder; whether that folder exists is up to each test. */
struct DialogFolders : ::testing::Test
{
    TemporaryFolder home;
    // Uses home in its initialiser, so it has to stay below it in the class; the same goes for the
    // two members that follow.
    ScopedEnvironmentVariable homeVariable { "HOME", home.get().getFullPathName().toRawUTF8() };
    ScopedEnvironmentVariable configHome { "XDG_CONFIG_HOME", (home / "config").getFullPathName().toRawUTF8() };
    juce::File music = home / "Sounds";

    void SetUp() override
    {
        dialog_folders::forgetAll();
        ASSERT_TRUE ((home / "config").createDirectory());
        // The path is written with $HOME, so reading it has to expand the variable to the test's
        // own home.
        ASSERT_TRUE ((home / "config/user-dirs.dirs").replaceWithText ("XDG_MUSIC_DIR=\"$HOME/Sounds\"\n"));
    }

    void TearDown() override { dialog_folders::forgetAll(); }

    juce::File folder (const juce::String& name)
    {
        const auto made = home / name;
        EXPECT_TRUE (made.createDirectory());
        return made;
    }
};

TEST_F (DialogFolders, StartInTheLastFolderOfTheirKindElseMusicElseHome)
{
    EXPECT_EQ (dialog_folders::startFor (dialog_folders::audio), home.get()); // no Music folder yet

    ASSERT_TRUE (music.createDirectory());
    EXPECT_EQ (dialog_folders::startFor (dialog_folders::audio), music);

    const auto loops = folder ("loops");
    // Two files from different folders: the first one decides what is remembered.
    dialog_folders::remember (dialog_folders::audio, { loops.getChildFile ("a.wav"), home / "elsewhere/b.wav" });
    dialog_folders::remember (dialog_folders::audio, {}); // a cancel keeps the folder
    EXPECT_EQ (dialog_folders::startFor (dialog_folders::audio), loops);
    // The audio folder does not carry over to the other kind.
    EXPECT_EQ (dialog_folders::startFor (dialog_folders::midi), music);

    // A remembered folder that no longer exists is passed over in favour of Music.
    ASSERT_TRUE (loops.deleteRecursively());
    EXPECT_EQ (dialog_folders::startFor (dialog_folders::audio), music);
}

TEST_F (DialogFolders, TheWorkspaceDialogsShareAFolderPerKindOfFile)
{
    ASSERT_TRUE (music.createDirectory());
    const auto loops = folder ("loops");

    WorkspaceState workspace;
    RecordingPageView view;
    ScriptedFileDialogs dialogs;
    juce::AudioFormatManager formats;
    AudioImport import { view, workspace, dialogs, AudioImport::Targets { [] (const juce::File&, double) {}, [] {} } };
    ReferenceEvents references { view, workspace, formats, dialogs };
    MelodyEvents melody { view, workspace, [] { return 120.0; }, dialogs };
    import.registerHandlers();
    references.registerHandlers();
    melody.registerHandlers();

    // Opens a dialog, notes where it starts and cancels it. Cancelling keeps the remembered
    // folder, so asking does not disturb later checks.
    const auto startOf = [&] (const char* event)
    {
        view.dispatch (event, {});
        const auto start = dialogs.requests.back().startFolder;
        EXPECT_TRUE (dialogs.answer ({}));
        return start;
    };

    EXPECT_EQ (startOf ("importFiles"), music);

    view.dispatch ("importFiles", {});
    ASSERT_TRUE (dialogs.answer ({ loops.getChildFile ("drums.wav") }));

    // Picking drums.wav moved the start folder for the two audio dialogs, while the melody dialog
    // keeps its own.
    EXPECT_EQ (startOf ("importFiles"), loops);
    EXPECT_EQ (startOf ("importReferences"), loops);
    EXPECT_EQ (startOf ("importMelody"), music);
}
} // namespace
} // namespace quill_ark
