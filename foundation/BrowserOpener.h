#pragma once

#include <juce_core/juce_core.h>

namespace quill_ark::api
{

/** Opens an https page in the user's default browser. Anything that is not
    https (after leading blanks) is refused and logged, and opens nothing.
    The address reaches the opener program as one argument of an argument
    list, never through a shell. Returns at once, with false when the
    address was refused (so the caller can tell the user) and true when it
    was handed on; the program is started on the message thread (nothing
    opens when no message loop runs). Any thread. */
bool launchInBrowser (const juce::String& address);

#if QUILLARK_TEST_HOOKS
/** Replaces the opener program ("xdg-open"); test builds only. */
void setBrowserProgramForTesting (const juce::String& program);
#endif

} // namespace quill_ark::api
