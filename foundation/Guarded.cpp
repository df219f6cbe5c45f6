#include "Guarded.h"

#include "Log.h"

namespace quill_ark::guarded
{

void report (const char* category, const juce::String& what, const std::exception* exception) noexcept
{
    try
    {
        if (log::isEnabled (log::error))
            log::write (log::error, category,
                        what + " failed: " + (exception != nullptr ? juce::String (exception->what()) : juce::String ("an unknown exception")));
    }
    catch (...)
    {
        // Out of memory even for the line: nothing more can be said.
    }
}

} // namespace quill_ark::guarded
