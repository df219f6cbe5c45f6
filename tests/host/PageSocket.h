#pragma once

#include <juce_core/juce_core.h>

namespace host_support
{

/** A client of the page helper's test driver (test builds only): each call
    runs the body of an async function in the plug-in's real page and
    returns what it resolved with. Message thread of the host, whose loop
    keeps running while a script runs. */
class PageSocket
{
public:
    PageSocket() = default;
    ~PageSocket();

    /** Connects to the driver of the helper with this process id, whose
        socket is "page-<pid>.sock" in the folder. */
    bool connect (const juce::File& folder, int helperPid);

    struct Answer
    {
        bool ok = false;
        juce::var value;     // what the script returned
        juce::String error;  // why it did not, when not ok
    };

    /** Runs `body` in the page and waits up to `seconds` for its answer. */
    Answer run (const juce::String& body, int seconds = 30);

private:
    int socket = -1;
    std::string pending;

    JUCE_DECLARE_NON_COPYABLE (PageSocket)
};

} // namespace host_support
