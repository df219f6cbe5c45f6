// quillark-webview: shows the plug-in's page in a WebKitGTK view inside a
// GtkPlug, so GTK never runs inside the host process. The plug-in starts it
// with one end of a socket pair as descriptor 3 and embeds the plug's window.

#include "HelperChannel.h"
#include "PageHost.h"

#include <gtk/gtk.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
    constexpr int socketDescriptor = 3;

    /** A host hands its children whatever it has open (X connection, audio
        devices, sockets); none of it is ours to keep. */
    void closeInheritedDescriptors()
    {
        std::vector<int> toClose;

        if (auto* folder = opendir ("/proc/self/fd"))
        {
            const auto own = dirfd (folder);

            while (auto* entry = readdir (folder))
            {
                char* end = nullptr;
                const auto fd = std::strtol (entry->d_name, &end, 10);

                if (end != entry->d_name && *end == '\0' && fd > 2 && fd != socketDescriptor && fd != own)
                    toClose.push_back (static_cast<int> (fd));
            }

            closedir (folder);
        }
        else
        {
            for (int fd = 3; fd < 1024; ++fd)
                if (fd != socketDescriptor)
                    toClose.push_back (fd);
        }

        for (const auto fd : toClose)
            close (fd);
    }

    std::string argumentValue (int argc, char** argv, const std::string& name)
    {
        const auto prefix = "--" + name + "=";

        for (int i = 1; i < argc; ++i)
            if (std::strncmp (argv[i], prefix.c_str(), prefix.size()) == 0)
                return argv[i] + prefix.size();

        return {};
    }
}

int main (int argc, char** argv)
{
    closeInheritedDescriptors();

    // Die with the plug-in, and do not start at all if it is already gone
    // (we would have been handed to another parent before prctl).
    prctl (PR_SET_PDEATHSIG, SIGTERM);
    const auto parent = std::strtol (argumentValue (argc, argv, "parent-pid").c_str(), nullptr, 10);

    if (parent <= 0 || getppid() != static_cast<pid_t> (parent))
        return 1;

    struct stat socketStatus {};

    if (fstat (socketDescriptor, &socketStatus) != 0 || ! S_ISSOCK (socketStatus.st_mode))
        return 1;

    std::signal (SIGPIPE, SIG_IGN);

    // Some GPU drivers leave the view blank with WebKit's DMA-BUF renderer.
    setenv ("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);

    quill_ark::HelperChannel channel (socketDescriptor);
    int exitCode = 0;

    if (! gtk_init_check (&argc, &argv))
    {
        channel.send (quill_ark::wire::MessageType::failure, { "no display for the page" });
        return 2;
    }

    {
        quill_ark::PageHost host (channel);

        channel.onFrame = [&] (const quill_ark::wire::Frame& frame)
        {
            // A frame can fail because the plug-in went away while it was
            // handled (the editor closed before the page was ready): the
            // channel has said so already.
            if (! host.handle (frame) && ! channel.isClosed())
            {
                std::fprintf (stderr, "quillark-webview: unexpected message %u\n", static_cast<unsigned> (frame.type));
                exitCode = 3;
                gtk_main_quit();
            }
        };

        channel.onClosed = [&] (const char* reason)
        {
            if (std::strcmp (reason, quill_ark::HelperChannel::endOfStreamReason) != 0)
            {
                std::fprintf (stderr, "quillark-webview: %s\n", reason);
                exitCode = 3;
            }

            gtk_main_quit();
        };

        channel.start();
        gtk_main();

        channel.onFrame = nullptr;
        channel.onClosed = nullptr;
    }

    return exitCode;
}
