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

    /** Where a started program's output goes, and whether it leads a process
        group of its own. */
    struct Wiring
    {
        /** Standard output and error to /dev/null. */
        bool silenced = false;
        /** Standard output to this descriptor, standard error to /dev/null. */
        int outputTo = -1;
        /** A group that can be ended whole, with whatever the program started. */
        bool ownGroup = false;
    };

    /** posix_spawn with an argument list: no shell, default signal handling,
        standard input from /dev/null, output as wired, every descriptor
        above 2 closed. */
    std::optional<pid_t> spawn (const juce::File& program, const juce::StringArray& arguments, const Wiring& wiring)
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

        if (wiring.silenced)
        {
            posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_adddup2 (&actions, STDOUT_FILENO, STDERR_FILENO);
        }

        if (wiring.outputTo >= 0)
        {
            posix_spawn_file_actions_adddup2 (&actions, wiring.outputTo, STDOUT_FILENO);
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
        posix_spawnattr_setpgroup (&attributes, 0);
        posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF
                                                   | (wiring.ownGroup ? POSIX_SPAWN_SETPGROUP : 0));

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

    /** A program leading a process group of its own. Until its end has been
        seen, letting it go (told to stop, an answer too long, an exception)
        kills the whole group and collects the program. Once it has ended
        nothing is signalled: its number may by then belong to another
        process. */
    class GroupLeader
    {
    public:
        explicit GroupLeader (pid_t id) : pid (id) {}

        ~GroupLeader()
        {
            if (ended)
                return;

            ::kill (-pid, SIGKILL);
            reap (pid, 0);
        }

        /** Whether the program has ended; `status` then holds its wait
            status, unless someone else collected it first. */
        bool hasEnded()
        {
            while (! ended)
            {
                int code = 0;
                const auto result = ::waitpid (pid, &code, WNOHANG);

                if (result == 0)
                    break;

                if (result == pid)
                    status = code;
                else if (errno == EINTR)
                    continue;

                // ECHILD: a host that ignores SIGCHLD, or reaps every child
                // itself, took the program's end.
                ended = true;
            }

            return ended;
        }

        std::optional<int> status;

    private:
        const pid_t pid;
        bool ended = false;

        JUCE_DECLARE_NON_COPYABLE (GroupLeader)
    };

    /** A descriptor that is closed when it goes. */
    struct Descriptor
    {
        const int fd;
        ~Descriptor() { ::close (fd); }
    };

    enum class Pipe
    {
        open,
        closed,
        overfull
    };

    /** Appends what the pipe (read without blocking) holds now, up to
        maxBytes in all, without waiting for more. */
    Pipe readAvailable (int descriptor, std::string& output, size_t maxBytes)
    {
        char buffer[4096];

        for (;;)
        {
            const auto got = ::read (descriptor, buffer, sizeof (buffer));

            if (got == 0)
                return Pipe::closed;

            if (got < 0)
            {
                if (errno == EINTR)
                    continue;

                return errno == EAGAIN || errno == EWOULDBLOCK ? Pipe::open : Pipe::closed;
            }

            if (output.size() + static_cast<size_t> (got) > maxBytes)
                return Pipe::overfull;

            output.append (buffer, static_cast<size_t> (got));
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

    const auto pid = spawn (setsid, arguments, {});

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

    Wiring silenced;
    silenced.silenced = true;
    const auto pid = spawn (program, argv, silenced);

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

    const Descriptor output { pipeEnds[0] };
    Wiring wiring;
    wiring.outputTo = pipeEnds[1];
    wiring.ownGroup = true;
    const auto pid = spawn (program, argv, wiring);
    ::close (pipeEnds[1]);

    if (! pid.has_value())
        return std::nullopt;

    // Only our end reads without blocking: the program writes as usual.
    ::fcntl (output.fd, F_SETFL, ::fcntl (output.fd, F_GETFL) | O_NONBLOCK);

    GroupLeader leader (*pid);
    ProgramOutput result;
    auto pipe = Pipe::open;

    // The output is read as it comes, so a long answer never fills the pipe
    // and holds the program. The answer is whole once the program has ended,
    // whoever else keeps the pipe open (a program it started may, for ever);
    // the wait wakes to see whether it has ended or should stop.
    for (;;)
    {
        if (stop.load())
            return std::nullopt;

        if (pipe == Pipe::open)
        {
            pollfd wanted { output.fd, POLLIN, 0 };
            ::poll (&wanted, 1, 50);
            pipe = readAvailable (output.fd, result.output, maxBytes);
        }
        else
        {
            juce::Thread::sleep (5);
        }

        if (pipe == Pipe::overfull)
            return std::nullopt;

        if (leader.hasEnded())
            break;
    }

    // What the program wrote before it ended is in the pipe by now.
    if (pipe == Pipe::open && readAvailable (output.fd, result.output, maxBytes) == Pipe::overfull)
        return std::nullopt;

    if (leader.status.has_value())
    {
        if (! WIFEXITED (*leader.status))
            return std::nullopt;

        result.exitCode = WEXITSTATUS (*leader.status);
    }

    return result;
}

} // namespace quill_ark::launcher
