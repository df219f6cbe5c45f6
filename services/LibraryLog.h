#pragma once

#include "foundation/Log.h"
#include "foundation/LogRedaction.h"

namespace quill_ark::library
{

/** Writes a "library" line when its level is on. */
inline void logLine (log::Level level, const juce::String& message)
{
    if (log::isEnabled (level))
        log::write (level, "library", message);
}

/** A status for a log line: the number, or "unreachable" when no answer came. */
inline juce::String statusText (int status)
{
    return status == 0 ? juce::String ("unreachable") : juce::String (status);
}

/** A text from the page or the service, made fit for a log line. */
inline juce::String shown (const juce::String& text)
{
    return log::abbreviate (log::redact (text), 120);
}

} // namespace quill_ark::library
