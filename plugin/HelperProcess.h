#pragma once

#include <juce_core/juce_core.h>

#include <sys/types.h>

namespace quill_ark
{

/** A running page helper: its process and the plug-in's end of the socket
    pair it was started with (non-blocking, close-on-exec).

    The helper gets the other end as descriptor 3 and nothing else of ours:
    every descriptor the plug-in opens here is close-on-exec, and the helper
    closes whatever else a host left open. Destroying the object closes the
    socket (the helper quits on end of file), waits briefly for it to exit,
    then kills it, and always reaps it: no helper outlives its owner and none
    is left a zombie. Used on the message thread only. */
class HelperProcess
{
public:
    ~HelperProcess();

    /** Starts the program. On failure returns null and says why in error. */
    static std::unique_ptr<HelperProcess> start (const juce::File& program, juce::String& error);

    /** The helper beside the plug-in's binary (the library or program this code
        is linked into); the environment variable QUILLARK_WEBVIEW_HELPER, when
        set, names another one. */
    static juce::File locateHelper();

    int getSocket() const noexcept { return socket; }
    pid_t getProcessId() const noexcept { return pid; }

    /** Reaps the process when it has exited, without waiting. */
    bool hasExited();

private:
    HelperProcess (pid_t processId, int socketDescriptor) : pid (processId), socket (socketDescriptor) {}

    pid_t pid;
    int socket;
    bool reaped = false;

    void stop();

    JUCE_DECLARE_NON_COPYABLE (HelperProcess)
};

} // namespace quill_ark
