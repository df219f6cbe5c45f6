#include "plugin/PageEvents.h"
#include "plugin/PluginEditor.h"
#include "plugin/XErrorTrap.h"
#include "support/AccountFixture.h"
#include "support/AudioFixtures.h"
#include "support/LogCapture.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <optional>
#include <unistd.h>

namespace quill_ark
{
namespace
{
/** Whether this process holds the file open: the encode of a clip reads
    its file while it runs, and nothing else opens it meanwhile. */
bool isOpenHere (const juce::File& file)
{
    const auto path = file.getFullPathName().toStdString();
    bool open = false;

    if (auto* folder = ::opendir ("/proc/self/fd"))
    {
        while (const auto* entry = ::readdir (folder))
        {
            char target[4096];
            const auto length = ::readlinkat (::dirfd (folder), entry->d_name, target, sizeof (target));
            open = open || (length > 0 && std::string (target, (size_t) length) == path);
        }

        ::closedir (folder);
    }

    return open;
}

// The editor must build without a display (hosts build it headless to
// describe the plug-in) and, once built, answer every page event it knows.
TEST (Editor, BuildsWithoutShowingAndRegistersThePageEventsInOrder)
{
    testing::LogCapture log (log::info);
    AudioPluginAudioProcessor processor;
    juce::StringArray names;
    {
        AudioPluginAudioProcessorEditor editor (processor);
        names = editor.getPageView().getListenerNames();
    }

    // Every event of the registry, each group's own handler in the registry's
    // order (the registry's names are checked with it), and none left to a
    // placeholder.
    EXPECT_EQ (names, page_events::registryOrder());
    EXPECT_FALSE (log.contains ("has no handler"));
    EXPECT_TRUE (log.contains ("editor opened"));
    EXPECT_TRUE (log.contains ("editor closed"));
}

TEST (Editor, IsCreatedByTheProcessorForTheHost)
{
    AudioPluginAudioProcessor processor;

    // A host's wrapper tells the processor before it deletes the editor, so
    // that the processor no longer hands out the deleted one.
    const auto deleteAsAHostDoes = [&processor] (juce::AudioProcessorEditor* e)
    {
        processor.editorBeingDeleted (e);
        delete e;
    };
    std::unique_ptr<juce::AudioProcessorEditor, decltype (deleteAsAHostDoes)> editor (processor.createEditorIfNeeded(),
                                                                                       deleteAsAHostDoes);
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getWidth(), 760); // the stacked layout on a first start
    EXPECT_EQ (editor->getHeight(), 800);
    EXPECT_EQ (processor.getActiveEditor(), editor.get());
}

/** An instance with a stored session, a keychain that counts its reads and
    the stand-in service answering the billing reads. */
class EditorAccount : public testing::AccountTest
{
protected:
    void SetUp() override
    {
        AccountTest::SetUp();
        keychain::setBackendForTesting (&counting);
        seedSession();
        answerBillingReads();
    }

    testing::FlakyKeychain counting;
};

TEST_F (EditorAccount, EditorsBuiltAndDestroyedUnseenReadNoKeychainAndSendNoAccountRequest)
{
    AudioPluginAudioProcessor processor;

    // As a host that builds the editor three times while loading a session.
    for (int i = 0; i < 3; ++i)
        AudioPluginAudioProcessorEditor editor (processor);

    const juce::SharedResourcePointer<AuthService> shared;
    EXPECT_EQ (counting.reads.load(), 0);
    EXPECT_FALSE (shared->isWorkerRunningForTesting());

    // (The update check is anonymous and not the account's.)
    for (const auto& request : server.requests())
        EXPECT_FALSE (request.hasHeader ("Authorization")) << request.target;

    EXPECT_EQ (countRequests ("GET", "/users/user"), 0u);
}

TEST_F (EditorAccount, AnEditorBuiltAndDestroyedUnseenAsksNothingAndWritesNothingUnderHome)
{
    // As a host that builds an editor only to learn about it, or a project's
    // build that loads the plug-in to describe it.
    testing::TemporaryFolder home;
    const testing::ScopedEnvironmentVariable homeVariable ("HOME", home.get().getFullPathName().toRawUTF8());
    const testing::ScopedEnvironmentVariable configHome ("XDG_CONFIG_HOME", nullptr);
    const testing::ScopedEnvironmentVariable cacheHome ("XDG_CACHE_HOME", nullptr);
    const testing::ScopedEnvironmentVariable dataHome ("XDG_DATA_HOME", nullptr);
    // JUCE asks GSettings for the desktop's theme, and dconf then keeps a
    // file of its own under the home folder: not ours to judge here.
    const testing::ScopedEnvironmentVariable gsettings ("GSETTINGS_BACKEND", "memory");

    {
        AudioPluginAudioProcessor processor;
        AudioPluginAudioProcessorEditor editor (processor);
    }

    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    EXPECT_EQ (server.requestCount(), 0u);
    EXPECT_EQ (home.get().getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*")
                   + home.get().getNumberOfChildFiles (juce::File::findFilesAndDirectories, ".*"),
               0);
}

TEST_F (EditorAccount, ClosingTheWindowKeepsTheAccountServiceAndItsQueue)
{
    AudioPluginAudioProcessor processor;

    {
        AudioPluginAudioProcessorEditor editor (processor);
        const juce::SharedResourcePointer<AuthService> shared;
        shared->pauseWorkerForTesting (true);
        ASSERT_TRUE (shared->enqueue (AuthService::Job::signIn));
    }

    const juce::SharedResourcePointer<AuthService> afterClosing;
    ASSERT_EQ (afterClosing->getQueueForTesting().size(), 1u);
    EXPECT_EQ (afterClosing->getQueueForTesting().front().job, AuthService::Job::signIn);
}

TEST_F (EditorAccount, TheAccountStartsWhenTheEditorIsFirstShown)
{
    if (const auto* display = std::getenv ("DISPLAY"); display == nullptr || *display == 0)
        GTEST_SKIP() << "no display (run through scripts/test-session)";

    // Hosts keep an X error handler that survives JUCE's questions about
    // window-manager atoms a bare X server lacks; so does this one.
    juce::Desktop::getInstance().getDisplays();
    const ScopedXErrorTrap hostErrorHandler;

    AudioPluginAudioProcessor processor;
    AudioPluginAudioProcessorEditor editor (processor);
    EXPECT_EQ (counting.reads.load(), 0);

    editor.addToDesktop (0);
    editor.setVisible (true);

    ASSERT_TRUE (waitUntil ([this] { return countRequests ("GET", "/users/user") >= 1; }));
    const juce::SharedResourcePointer<AuthService> shared;
    EXPECT_EQ (shared->getState().status, AuthState::signedIn);
    EXPECT_EQ (lastRequest ("GET", "/users/user")->header ("Authorization"), std::string ("Bearer ") + sessionAccess);

    // Showing it again reads the keychain no more.
    const auto reads = counting.reads.load();
    editor.setVisible (false);
    editor.setVisible (true);
    EXPECT_EQ (counting.reads.load(), reads);
    ASSERT_TRUE (waitUntil ([&] { return ! shared->getState().billingBusy; }));
    editor.removeFromDesktop();
}

/** A signed-in instance: its editors keep the workspace and warm its clips. */
class SignedInEditor : public testing::AccountTest
{
protected:
    void SetUp() override
    {
        AccountTest::SetUp();
        answerBillingReads();
        makeSignedInService();
    }
};

TEST_F (SignedInEditor, ClosingItDuringALongWarmUpStopsTheEncodeAndReturnsAtOnce)
{
    // Two hours of audio: its warm-up takes many seconds.
    const auto file = folder / "two-hours.wav";
    constexpr juce::int64 samples = 2 * 3600 * 48000;
    ASSERT_TRUE (testing::writeSparseSilentWav (file, 2 * 3600.0));

    AudioPluginAudioProcessor processor;
    auto& clip = processor.workspace.clips.emplace_back();
    clip.id = processor.workspace.nextClipId++;
    clip.file = file;
    clip.source = "Audio file";
    clip.status = "Ready";
    clip.ready = true;
    clip.sampleRate = 48000.0;
    clip.channels = 1;
    clip.endSample = clip.sourceEndSample = samples;
    clip.durationSeconds = (double) samples / clip.sampleRate;

    // The editor warms the ready clip as it opens; it is closed while that
    // encode reads the file.
    std::optional<AudioPluginAudioProcessorEditor> editor;
    editor.emplace (processor);
    ASSERT_TRUE (waitUntil ([&] { return isOpenHere (file); }, 10000)) << "the warm-up never started";

    const auto before = juce::Time::getMillisecondCounter();
    editor.reset();
    const auto took = juce::Time::getMillisecondCounter() - before;

    EXPECT_LT (took, 1000u);
    EXPECT_FALSE (isOpenHere (file)) << "the encode has stopped";
    EXPECT_EQ (processor.workspace.clips.size(), 1u);
}

} // namespace
} // namespace quill_ark
