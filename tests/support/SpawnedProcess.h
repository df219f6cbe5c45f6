#pragma once

#include <juce_core/juce_core.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace quill_ark::testing
{

/** Another program run as a process of its own, with the test's
    environment, that the test may stop and resume as a debugger or a
    SIGSTOP would. One still running when the object goes is killed and
    reaped. The test's own thread. */
class SpawnedProcess
{
public:
    /** Starts it; its standard output goes to `output` when one is given. */
    explicit SpawnedProcess (const juce::StringArray& arguments, const juce::File& output = {})
    {
        std::vector<std::string> texts;

        for (const auto& argument : arguments)
            texts.push_back (argument.toStdString());

        std::vector<char*> argv;

        for (auto& text : texts)
            argv.push_back (text.data());

        argv.push_back (nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        const auto outputPath = output.getFullPathName().toStdString();

        if (output != juce::File())
            posix_spawn_file_actions_addopen (&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

        if (posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;

        posix_spawn_file_actions_destroy (&actions);
    }

    ~SpawnedProcess()
    {
        if (pid > 0 && ! exited)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, nullptr, 0);
        }
    }

    bool started() const noexcept { return pid > 0; }

    /** Whether it has not ended yet. */
    bool isRunning() { return pid > 0 && ! reaped(); }

    /** Stops it where it is (SIGSTOP), as a host paused in a debugger. */
    bool stop() const { return pid > 0 && ::kill (pid, SIGSTOP) == 0; }

    /** Lets a stopped process go on (SIGCONT). */
    bool resume() const { return pid > 0 && ::kill (pid, SIGCONT) == 0; }

    /** Waits for it to end, up to the time given; its exit code, or -1 when
        it did not end in time or was ended by a signal. */
    int waitForExit (int timeoutMs)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        while (pid > 0 && ! reaped() && juce::Time::getMillisecondCounter() <= end)
            juce::Thread::sleep (5);

        return exited ? exitCode : -1;
    }

private:
    pid_t pid = -1;
    bool exited = false;
    int exitCode = -1;

    /** Whether it has ended, reaping it when it just did. */
    bool reaped()
    {
        int status = 0;

        if (! exited && ::waitpid (pid, &status, WNOHANG) == pid)
        {
            exited = true;
            exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
        }

        return exited;
    }

    JUCE_DECLARE_NON_COPYABLE (SpawnedProcess)
};

} // namespace quill_ark::testing
