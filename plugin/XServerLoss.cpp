// JUCE's X connection is only reachable through its X headers.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "XServerLoss.h"

#include "foundation/Log.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <mutex>
#include <vector>

// The hook for a connection's closing lives with Xlib's internals.
#include <X11/Xlibint.h>

#include <dlfcn.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace quill_ark::x_server_loss
{

namespace
{
    struct Guarded
    {
        Display* display;
        bool lost;
    };

    // Guarded connections, until Xlib reports each one closed.
    std::mutex& registryLock()
    {
        static std::mutex lock;
        return lock;
    }

    std::vector<Guarded>& registry()
    {
        static std::vector<Guarded> guarded;
        return guarded;
    }

    XIOErrorHandler previousHandler = nullptr;

    std::vector<Guarded>::iterator find (Display* display)
    {
        auto& guarded = registry();
        return std::find_if (guarded.begin(), guarded.end(), [display] (const Guarded& g) { return g.display == display; });
    }

    bool isGuarded (Display* display)
    {
        const std::lock_guard<std::mutex> sl (registryLock());
        return find (display) != registry().end();
    }

    // Process-wide: Xlib calls it first on any connection's I/O error, and
    // only calls the connection's own exit handler when it returns.
    int handleIoError (Display* display)
    {
        if (isGuarded (display))
            return 0;

        return previousHandler != nullptr ? previousHandler (display) : 0;
    }

    // The connection's own exit handler, on whichever thread made the call
    // that found the server gone (usually the message thread).
    void endQuietly (Display* display, void*)
    {
        // Xlib takes the connection's user lock for good before it gets here,
        // so that other threads wait until the process has ended; when it
        // does not end, they would wait for ever (the owner closing the
        // connection, to begin with).
        XUnlockDisplay (display);

        {
            const std::lock_guard<std::mutex> sl (registryLock());
            const auto entry = find (display);

            if (entry == registry().end() || entry->lost)
                return;

            entry->lost = true;
        }

        // The socket now reads as end of file for good: the event loop would
        // wake for it without end. A quiet descriptor takes over its number
        // until the owner closes the connection (which closes that instead).
        if (const auto quiet = eventfd (0, EFD_CLOEXEC); quiet >= 0)
        {
            dup2 (quiet, ConnectionNumber (display));
            close (quiet);
        }

        if (log::isEnabled (log::Level::warn))
            log::write (log::Level::warn, "plugin",
                        "the X server went away (" + juce::String (DisplayString (display))
                            + "); the plug-in carries on without a display");
    }

    int forget (Display* display, XExtCodes*)
    {
        const std::lock_guard<std::mutex> sl (registryLock());

        if (const auto entry = find (display); entry != registry().end())
            registry().erase (entry);

        return 0;
    }

    void installProcessHandler()
    {
        static std::once_flag once;

        std::call_once (once, []
        {
            // Another module may put its handler on top of this one and call
            // it later, so this code must stay mapped for good.
            Dl_info self {};

            if (dladdr (reinterpret_cast<void*> (&handleIoError), &self) != 0 && self.dli_fname != nullptr)
                dlopen (self.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);

            previousHandler = XSetIOErrorHandler (handleIoError);
        });
    }
} // namespace

void guard (Display* display)
{
    if (display == nullptr)
        return;

    installProcessHandler();

    {
        const std::lock_guard<std::mutex> sl (registryLock());

        if (find (display) != registry().end())
            return;

        registry().push_back ({ display, false });
    }

    XSetIOErrorExitHandler (display, endQuietly, nullptr);

    // Xlib calls this when the connection is closed, so a later connection
    // at the same address is not taken for this one.
    if (auto* codes = XAddExtension (display))
        XESetCloseDisplay (display, codes->extension, forget);
}

void guardJuceConnection()
{
    if (auto* windowSystem = juce::XWindowSystem::getInstance())
        guard (windowSystem->getDisplay());
}

bool wasLost (Display* display)
{
    const std::lock_guard<std::mutex> sl (registryLock());
    const auto entry = find (display);
    return entry != registry().end() && entry->lost;
}

} // namespace quill_ark::x_server_loss
