#pragma once

#include <juce_core/juce_core.h>

#include <sys/types.h>

namespace quill_ark::testing
{

/** The whole-service stand-in (standin/, a Node program) run as a child
    process on a free loopback port, for end-to-end checks of the real
    client code. Its output goes to a log file in the given folder; the
    destructor stops it and waits for it. Message thread (the test's own). */
class StandInProcess
{
public:
    /** Starts the stand-in with these extra command-line arguments. */
    StandInProcess (const juce::File& folder, const juce::StringArray& arguments);
    ~StandInProcess();

    /** Pumps the message loop until the stand-in listens; false on time-out
        or when it exited. */
    bool waitUntilListening (int timeoutMs = 20000);

    /** "http://127.0.0.1:<port>" once listening. */
    juce::String origin() const { return address; }

    /** What the stand-in wrote so far, for failure messages. */
    juce::String output() const { return logFile.loadFileAsString(); }

    /** POSTs a JSON body to its control address; the answer's status (0
        when none). Blocks until answered. */
    int control (const juce::String& path, const juce::String& json = "{}") const;

    /** GETs its control address; the answer's JSON (void when none). Blocks
        until answered. */
    juce::var query (const juce::String& path) const;

private:
    pid_t pid = -1;
    juce::File readyFile, logFile;
    juce::String address;

    JUCE_DECLARE_NON_COPYABLE (StandInProcess)
};

} // namespace quill_ark::testing
