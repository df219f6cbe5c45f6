#include "Launcher.h"

#include "CancelToken.h"

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

extern char** environ;

namespace quill_ark::launcher
{

namespace
{
    bool isExecutableFile (const juce::File& file)
    {
        return file.existsAsFile() && ::access (file.getFullPathName().toRawUTF8(), X_OK) == 0;
    }

    /** posix_spawn with an argument list: no shell, default signal handling,
        standard input from /dev/null (output too when silenced), every
        descriptor above 2 closed. */
    std::optional<pid_t> spawn (const juce::File& program, const juce::StringArray& arguments, bool silenced, int outputTo = -1)
    {
        std::vector<std::string> storage;
        storage.push_back (program.getFullPathName().toStdString());

        for (int i = 1; i < arguments.size(); ++i)
            storage.push_back (arguments[i].toStdString());

        std::vector<char*> argv;

        for (auto& s : storage)
            argv.push_back (s.data());

        argv.push_back (nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

        if (silenced)
        {
            posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_adddup2 (&actions, STDOUT_FILENO, STDERR_FILENO);
        }

        if (outputTo >= 0)
        {
            posix_spawn_file_actions_adddup2 (&actions, outputTo, STDOUT_FILENO);
            posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        }

        posix_spawn_file_actions_addclosefrom_np (&actions, STDERR_FILENO + 1);

        // A host may block or ignore signals; the program should start clean.
        posix_spawnattr_t attributes;
        posix_spawnattr_init (&attributes);
        sigset_t none, all;
        sigemptyset (&none);
        sigfillset (&all);
        posix_spawnattr_setsigmask (&attributes, &none);
        posix_spawnattr_setsigdefault (&attributes, &all);
        posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

        pid_t pid = 0;
        const auto result = posix_spawn (&pid, argv[0], &actions, &attributes, argv.data(), environ);

        posix_spawnattr_destroy (&attributes);
        posix_spawn_file_actions_destroy (&actions);

        if (result != 0)
            return std::nullopt;

        return pid;
    }

    /** Waits for a child; returns its status, or nothing when someone else
        (a host's own SIGCHLD handling) reaped it first. */
    std::optional<int> reap (pid_t pid, int options)
    {
        int status = 0;

        for (;;)
        {
            const auto result = ::waitpid (pid, &status, options);

            if (result == pid)
                return status;

            if (result == 0)
                return std::nullopt;

            if (errno != EINTR)
                return std::nullopt;
        }
    }
} // namespace

juce::File findProgram (const juce::String& name)
{
    if (name.isEmpty())
        return {};

    if (name.containsChar ('/'))
    {
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (name);
        return isExecutableFile (file) ? file : juce::File();
    }

    auto path = juce::SystemStats::getEnvironmentVariable ("PATH", {});

    if (path.isEmpty())
        path = "/usr/local/bin:/usr/bin:/bin";

    for (const auto& folder : juce::StringArray::fromTokens (path, ":", {}))
    {
        if (! juce::File::isAbsolutePath (folder))
            continue;

        const auto candidate = juce::File (folder).getChildFile (name);

        if (isExecutableFile (candidate))
            return candidate;
    }

    return {};
}

bool launchDetached (const juce::StringArray& argv)
{
    const auto program = findProgram (argv[0]);
    const auto setsid = findProgram ("setsid");

    if (program == juce::File() || setsid == juce::File())
        return false;

    // setsid -f forks the program into a new session and exits at once; once
    // it is reaped the program belongs to init, so nothing is left to reap.
    juce::StringArray arguments { "setsid", "-f", "--", program.getFullPathName() };

    for (int i = 1; i < argv.size(); ++i)
        arguments.add (argv[i]);

    const auto pid = spawn (setsid, arguments, false);

    if (! pid.has_value())
        return false;

    const auto status = reap (*pid, 0);
    return ! status.has_value() || (WIFEXITED (*status) && WEXITSTATUS (*status) == 0);
}

std::optional<int> runAndWait (const juce::StringArray& argv, int timeoutMs)
{
    const auto program = findProgram (argv[0]);

    if (program == juce::File())
        return std::nullopt;

    const auto pid = spawn (program, argv, true);

    if (! pid.has_value())
        return std::nullopt;

    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (juce::jmax (0, timeoutMs));

    for (;;)
    {
        int status = 0;
        const auto result = ::waitpid (*pid, &status, WNOHANG);

        if (result == *pid)
            return WIFEXITED (status) ? std::optional<int> (WEXITSTATUS (status)) : std::nullopt;

        if (result < 0 && errno != EINTR)
            return std::nullopt;

        // A thread told to stop (its owner is going) gives up at once.
        if (juce::Time::getMillisecondCounter() >= deadline || api::shouldStop())
        {
            ::kill (*pid, SIGKILL);
            reap (*pid, 0);
            return std::nullopt;
        }

        juce::Thread::sleep (5);
    }
}

std::optional<ProgramOutput> runForOutput (const juce::StringArray& argv, const std::atomic<bool>& stop, size_t maxBytes)
{
    const auto program = findProgram (argv[0]);
    int pipeEnds[2] {};

    if (program == juce::File() || ::pipe2 (pipeEnds, O_CLOEXEC) != 0)
        return std::nullopt;

    const auto pid = spawn (program, argv, false, pipeEnds[1]);
    ::close (pipeEnds[1]);

    if (! pid.has_value())
    {
        ::close (pipeEnds[0]);
        return std::nullopt;
    }

    ProgramOutput result;
    bool overflowed = false;
    bool stopped = false;

    // The output is read as it comes, so a long answer never fills the pipe
    // and holds the program; the wait wakes to see whether to stop.
    for (;;)
    {
        if (stop.load())
            break;

        pollfd wanted { pipeEnds[0], POLLIN, 0 };

        if (::poll (&wanted, 1, 50) < 0 && errno != EINTR)
            break;

        if (wanted.revents == 0)
            continue;

        char buffer[4096];
        const auto got = ::read (pipeEnds[0], buffer, sizeof (buffer));

        if (got < 0 && errno == EINTR)
            continue;

        if (got <= 0)
            break;

        if (result.output.size() + static_cast<size_t> (got) > maxBytes)
        {
            overflowed = true;
            break;
        }

        result.output.append (buffer, static_cast<size_t> (got));
    }

    ::close (pipeEnds[0]);
    std::optional<int> status;

    // A program that closed its output may still run: wait, unless told to stop.
    for (;;)
    {
        int code = 0;
        const auto reaped = ::waitpid (*pid, &code, WNOHANG);

        if (reaped == *pid)
        {
            status = code;
            break;
        }

        if (reaped < 0 && errno != EINTR)
            break;

        if (stop.load() || overflowed)
        {
            stopped = true;
            ::kill (*pid, SIGKILL);
            reap (*pid, 0);
            break;
        }

        juce::Thread::sleep (5);
    }

    if (stopped || overflowed || ! status.has_value() || ! WIFEXITED (*status))
        return std::nullopt;

    result.exitCode = WEXITSTATUS (*status);
    return result;
}

} // namespace quill_ark::launcher
