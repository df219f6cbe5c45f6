#include <plugin/webview/WireFormat.h>

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

#if defined (QUILLARK_TEST_WEBVIEW_HELPER)

namespace
{
    struct HelperRun
    {
        int exitStatus = -1;
        juce::String errorOutput;
    };

    /** Runs the real helper with the given bytes already waiting on its
        socket and the plug-in's end closed, as when an editor goes away
        right after starting it, and waits for it to end. */
    HelperRun runHelperAfterThePlugInLeft (const std::string& bytes)
    {
        HelperRun run;
        int ends[2] {};

        if (socketpair (AF_UNIX, SOCK_STREAM, 0, ends) != 0)
            return run;

        EXPECT_EQ (::send (ends[0], bytes.data(), bytes.size(), 0), (ssize_t) bytes.size());
        close (ends[0]);

        const auto errors = juce::File::createTempFile (".txt");
        const auto helper = std::string (QUILLARK_TEST_WEBVIEW_HELPER);
        const auto parent = "--parent-pid=" + std::to_string (getpid());
        char* argv[] = { const_cast<char*> (helper.c_str()), const_cast<char*> (parent.c_str()), nullptr };

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_adddup2 (&actions, ends[1], 3);
        posix_spawn_file_actions_addopen (&actions, 2, errors.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

        pid_t pid = -1;
        const auto spawned = posix_spawn (&pid, helper.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy (&actions);
        close (ends[1]);

        if (spawned != 0)
            return run;

        int status = 0;
        while (waitpid (pid, &status, 0) < 0 && errno == EINTR) {}

        run.exitStatus = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
        run.errorOutput = errors.loadFileAsString();
        errors.deleteFile();
        return run;
    }
}

TEST (WebViewHelper, AnEditorThatClosesBeforeThePageIsReadyEndsTheHelperQuietly)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs a display";

    // The helper finds its init frame and then the end of the stream; the
    // answer it tries to give has nobody to go to.
    const auto init = quill_ark::wire::encode ({ quill_ark::wire::MessageType::init, { "{}", "", "0", "1000" } },
                                               quill_ark::wire::maxBodyToHelper);
    ASSERT_TRUE (init.has_value());

    const auto run = runHelperAfterThePlugInLeft (*init);

    EXPECT_EQ (run.exitStatus, 0) << run.errorOutput;
    EXPECT_FALSE (run.errorOutput.contains ("quillark-webview")) << run.errorOutput;
}

TEST (WebViewHelper, AMessageMeantForThePlugInIsStillRefusedLoudly)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs a display";

    // The quiet ending above must not hide a stream out of step: a frame the
    // helper cannot take while the plug-in is still there ends it with a
    // reason.
    const auto ready = quill_ark::wire::encode ({ quill_ark::wire::MessageType::ready, { "1" } },
                                                quill_ark::wire::maxBodyToHelper);
    ASSERT_TRUE (ready.has_value());

    const auto run = runHelperAfterThePlugInLeft (*ready);

    EXPECT_EQ (run.exitStatus, 3) << run.errorOutput;
    EXPECT_TRUE (run.errorOutput.contains ("quillark-webview: unexpected message 101")) << run.errorOutput;
}

#endif
