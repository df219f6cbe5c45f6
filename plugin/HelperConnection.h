#pragma once

#include "HelperProcess.h"
#include "webview/WireFormat.h"

#include <functional>
#include <memory>

namespace quill_ark
{

/** A started page helper and the frames going both ways over its socket.

    The socket is watched by JUCE's message loop itself, so frames arrive on
    the message thread; writes never block it (what the socket cannot take
    yet waits in a buffer until it can). The connection may be destroyed from
    inside its own callbacks. Every member is called on the message thread. */
class HelperConnection
{
public:
    ~HelperConnection();

    /** Starts the helper program; null with the reason in error when it
        cannot start. */
    static std::unique_ptr<HelperConnection> start (const juce::File& program, juce::String& error);

    /** Called for each frame from the helper; return false to stop reading. */
    std::function<bool (const wire::Frame&)> onFrame;

    /** Called once when the helper ends, cannot be reached or sends something
        malformed; nothing is read or written afterwards. */
    std::function<void (const juce::String& reason)> onFailure;

    /** Queues a frame for the helper and writes what the socket takes now. */
    void send (wire::MessageType type, std::vector<std::string> fields);

    int getProcessId() const noexcept { return static_cast<int> (process->getProcessId()); }

private:
    explicit HelperConnection (std::unique_ptr<HelperProcess> startedProcess);

    std::unique_ptr<HelperProcess> process;
    wire::FrameReader reader { wire::maxBodyFromHelper };
    std::string outgoing;
    bool watched = false;
    bool watchingWrites = false;
    bool failed = false;
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);

    void watch (bool includeWrites);
    void unwatch();
    void socketReady();
    void flush();
    void fail (const juce::String& reason);

    JUCE_DECLARE_NON_COPYABLE (HelperConnection)
};

} // namespace quill_ark
