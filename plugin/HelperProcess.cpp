/*
 * Launches a helper executable joined to this process by a Unix stream socket pair, and takes it
 * down again. start checks the program, makes the pair, spawns the child and only then builds the
 * object, which therefore begins with a started child's pid and an open socket. hasExited and stop
 * share the reaped flag, which keeps a pid that was already collected from being waited for or
 * signalled again.
 */
#include "HelperProcess.h"

#include <cerrno>
#include <csignal>
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quill_ark
{

namespace
{
    // Must stay below 10, the lowest number childEnd can get, so that source and target of the
    // dup2 always differ.
    constexpr int helperSocketDescriptor = 3;

    struct SpawnSettings
    {
        posix_spawn_file_actions_t actions {};
        posix_spawnattr_t attributes {};

        SpawnSettings()
        {
            posix_spawn_file_actions_init (&actions);
            posix_spawnattr_init (&attributes);
        }

        ~SpawnSettings()
        {
            posix_spawn_file_actions_destroy (&actions);
            posix_spawnattr_destroy (&attributes);
        }
    };

    /** The binary this code is in: the plug-in's shared object, or the
        program itself for the Standalone and the tests. */
    juce::File ownBinary()
    {
        Dl_info info {};

        // A name without a slash says nothing of the directory, and realpath would look for it in
        // the current one, so that case goes to JUCE's answer instead. Resolving links makes the
        // sibling lookup happen in the real directory.
        if (dladdr (reinterpret_cast<void*> (&ownBinary), &info) != 0 && info.dli_fname != nullptr
            && juce::String (info.dli_fname).containsChar ('/'))
        {
            if (char* resolved = realpath (info.dli_fname, nullptr))
            {
                juce::File file (juce::String::fromUTF8 (resolved));
                free (resolved);
                return file;
            }
        }

        return juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    }
}

HelperProcess::~HelperProcess()
{
    stop();
}

juce::File HelperProcess::locateHelper()
{
    if (const auto* overridden = std::getenv ("QUILLARK_WEBVIEW_HELPER"); overridden != nullptr && *overridden != '\0')
        return juce::File (juce::String::fromUTF8 (overridden));

    return ownBinary().getSiblingFile ("quillark-webview");
}

std::unique_ptr<HelperProcess> HelperProcess::start (const juce::File& program, juce::String& error)
{
    const auto path = program.getFullPathName();

    if (! program.existsAsFile() || access (path.toRawUTF8(), X_OK) != 0)
    {
        error = "The page viewer was not found (" + path + ").";
        return nullptr;
    }

    int ends[2] {};

    if (socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
    {
        error = "The page viewer could not be connected.";
        return nullptr;
    }

    // The child's end moves to a high number first: dup2 onto the same
    // number would keep its close-on-exec flag and lose it in the child.
    const auto childEnd = fcntl (ends[1], F_DUPFD_CLOEXEC, 10);
    close (ends[1]);

    if (childEnd < 0)
    {
        close (ends[0]);
        error = "The page viewer could not be connected.";
        return nullptr;
    }

    SpawnSettings settings;
    // dup2 leaves close-on-exec off the new descriptor, so 3 survives the exec while childEnd
    // itself is closed by it.
    posix_spawn_file_actions_adddup2 (&settings.actions, childEnd, helperSocketDescriptor);
    posix_spawn_file_actions_addopen (&settings.actions, 0, "/dev/null", O_RDONLY, 0);

    // Hosts block or redirect signals on their threads; the helper starts
    // with the defaults.
    sigset_t none, all;
    sigemptyset (&none);
    sigfillset (&all);
    posix_spawnattr_setsigmask (&settings.attributes, &none);
    posix_spawnattr_setsigdefault (&settings.attributes, &all);
    // The mask and default set take effect only when these flags name them.
    posix_spawnattr_setflags (&settings.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const auto parentArgument = "--parent-pid=" + std::to_string (getpid());
    const auto socketArgument = "--socket-fd=" + std::to_string (helperSocketDescriptor);
    std::string programPath (path.toStdString());
    char* arguments[] = { programPath.data(),
                          const_cast<char*> (socketArgument.c_str()),
                          const_cast<char*> (parentArgument.c_str()),
                          nullptr };

    pid_t pid = 0;
    // posix_spawn returns its error number rather than setting errno, hence strerror (result)
    // below.
    const auto result = posix_spawn (&pid, programPath.c_str(), &settings.actions, &settings.attributes, arguments, environ);
    // A copy kept here would hold the helper's end open, and its exit would never show as end of
    // stream on ours.
    close (childEnd);

    if (result != 0)
    {
        close (ends[0]);
        error = "The page viewer could not be started (" + juce::String (strerror (result)) + ").";
        return nullptr;
    }

    // The two ends have separate status flags, so the helper's end stays blocking.
    fcntl (ends[0], F_SETFL, fcntl (ends[0], F_GETFL) | O_NONBLOCK);
    return std::unique_ptr<HelperProcess> (new HelperProcess (pid, ends[0]));
}

bool HelperProcess::hasExited()
{
    if (reaped)
        return true;

    int status = 0;
    const auto result = waitpid (pid, &status, WNOHANG);
    // A result of 0 means still running. ECHILD means there is no such child left to collect,
    // which counts as exited.
    reaped = result == pid || (result < 0 && errno == ECHILD);
    return reaped;
}

// Blocks the caller for about a second at most (100 polls of 10 ms) before resorting to SIGKILL.
void HelperProcess::stop()
{
    if (socket >= 0)
    {
        close (socket);
        socket = -1;
    }

    // End of file lets it close WebKit cleanly; give it a moment.
    for (int i = 0; i < 100 && ! hasExited(); ++i)
        usleep (10 * 1000);

    if (! reaped)
    {
        // The pid is not yet reaped, so it cannot have passed to another process.
        kill (pid, SIGKILL);

        int status = 0;
        while (waitpid (pid, &status, 0) < 0 && errno == EINTR) {}

        reaped = true;
    }
}

} // namespace quill_ark
