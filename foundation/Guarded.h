#pragma once

#include <juce_events/juce_events.h>

#include <exception>
#include <utility>

/** The fence around every entry the host, the framework or the page calls
    into: an exception (most likely std::bad_alloc when memory cannot be
    had) must never unwind into them, because nothing there catches it and
    the host's process ends with the user's session. */
namespace quill_ark::guarded
{

/** Writes the error line "<what> failed: <the exception's text>" under the
    category. Never throws. Any thread but the audio thread. */
void report (const char* category, const juce::String& what, const std::exception* exception) noexcept;

/** Runs the work; an exception it throws is reported and goes no further.
    Returns whether the work ended normally. */
template <typename Work>
bool run (const char* category, const juce::String& what, Work&& work) noexcept
{
    try
    {
        std::forward<Work> (work)();
        return true;
    }
    catch (const std::exception& e)
    {
        report (category, what, &e);
    }
    catch (...)
    {
        report (category, what, nullptr);
    }

    return false;
}

/** juce::MessageManager::callAsync, with the call run as run() does. `what`
    must outlive the call (a string literal). */
template <typename Call>
bool callAsync (const char* category, const char* what, Call&& call)
{
    return juce::MessageManager::callAsync ([category, what, call = std::forward<Call> (call)]() mutable
    {
        run (category, what, call);
    });
}

} // namespace quill_ark::guarded
