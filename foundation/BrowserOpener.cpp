/*
 * Checks an address on the calling thread, then queues the start of the opener program on the
 * message thread. A refusal is returned to the caller, but a program that fails to start shows
 * only in the log, because the call has returned by then. The opener's name is shared under a
 * lock.
 */
#include "BrowserOpener.h"
#include "AddressPolicy.h"
#include "Guarded.h"
#include "Launcher.h"
#include "Log.h"
#include "LogRedaction.h"

#include <juce_events/juce_events.h>

namespace quill_ark::api
{
namespace
{
constexpr int shownAddressChars = 120;

struct Program
{
    juce::CriticalSection lock;
    juce::String path { "xdg-open" };
};

Program& program()
{
    static Program instance;
    return instance;
}

// Returns a copy made under the lock, so the caller can use it after the lock is released.
juce::String getProgram()
{
    auto& p = program();
    const juce::ScopedLock sl (p.lock);
    return p.path;
}

void logLine (log::Level level, const juce::String& line)
{
    if (log::isEnabled (level))
        log::write (level, "api", line);
}
} // namespace

bool launchInBrowser (const juce::String& address)
{
    if (address.isEmpty())
        return false;

    // The opener would read an address with leading blanks as a file name.
    const auto trimmed = address.trimStart();

    if (! isBrowserAddress (trimmed))
    {
        logLine (log::warn, "refusing to open " + log::abbreviate (log::redact (address), shownAddressChars) + ": not https");
        return false;
    }

    // The opener is read now, not when the queued call runs, so a later change of program does not
    // affect this launch.
    guarded::callAsync ("plugin", "opening the browser", [trimmed, opener = getProgram()]
    {
        if (! launcher::launchDetached (juce::StringArray { opener, trimmed }))
            logLine (log::error, "could not start " + opener + " to open " + log::abbreviate (log::redact (trimmed), shownAddressChars));
    });

    return true;
}

#if QUILLARK_TEST_HOOKS
void setBrowserProgramForTesting (const juce::String& path)
{
    auto& p = program();
    const juce::ScopedLock sl (p.lock);
    p.path = path;
}
#endif

} // namespace quill_ark::api
