#pragma once

#include "HelperProcess.h"
#include "webview/WireFormat.h"

#include <juce_events/juce_events.h>

#include <deque>
#include <functional>
#include <memory>

namespace quill_ark
{

/** A started page helper and the frames going both ways over its socket.

    The socket is watched by JUCE's message loop itself, so frames arrive on
    the message thread; writes never block it (what the socket cannot take
    yet waits in a buffer, retried on a short timer until it is gone: inside
    a host the loop may only report the socket readable, never writable). The
    connection may be destroyed from inside its own callbacks. Every member is
    called on the message thread. */
class HelperConnection : private juce::Timer
{
public:
    ~HelperConnection() override;

    /** The most bytes waiting for the helper before it is judged stuck: a
        helper that stops reading must not make the host keep everything it is
        sent. Room for two of the largest frames. */
    static constexpr std::size_t maxPendingBytes = std::size_t { 512 } << 20;

    /** Starts the helper program; null with the reason in error when it
        cannot start. More than maxPending bytes waiting for the helper fail
        the connection. */
    static std::unique_ptr<HelperConnection> start (const juce::File& program, juce::String& error,
                                                    std::size_t maxPending = maxPendingBytes);

    /** Called for each frame from the helper; return false to stop reading. */
    std::function<bool (const wire::Frame&)> onFrame;

    /** Called once when the helper ends, cannot be reached or sends something
        malformed; nothing is read or written afterwards. */
    std::function<void (const juce::String& reason)> onFailure;

    /** Queues a frame for the helper and writes what the socket takes now.
        When the helper has left too much unread, the connection fails
        instead (onFailure may destroy this object before it returns). The
        fields are copied into the queue. */
    void send (wire::MessageType type, const std::vector<std::string_view>& fields);

    /** The bytes of a frame's last field, shared with the queue until they
        are sent rather than copied (a resource answer may be a whole audio
        file). */
    using SharedBytes = std::shared_ptr<const std::vector<std::byte>>;

    /** As send, the last field being `body`, read from where it lies. */
    void sendWithBody (wire::MessageType type, const std::vector<std::string_view>& leadingFields, SharedBytes body);

    int getProcessId() const noexcept { return static_cast<int> (process->getProcessId()); }

private:
    HelperConnection (std::unique_ptr<HelperProcess> startedProcess, std::size_t maxPending);

    std::unique_ptr<HelperProcess> process;
    std::size_t pendingLimit;
    wire::FrameReader reader { wire::maxBodyFromHelper };
    /** One stretch of bytes waiting for the helper: copied bytes, or a body
        shared with whoever handed it over. */
    struct Piece
    {
        std::string copied;
        SharedBytes shared;
        std::size_t sent = 0;

        const char* data() const noexcept;
        std::size_t size() const noexcept;
    };

    std::deque<Piece> outgoing;
    std::size_t pendingBytes = 0; // what outgoing still has to send
    bool watched = false;
    bool failed = false;
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);

    void watch();
    void unwatch();
    void socketReady();
    bool fitsInQueue (std::size_t bytes);
    std::string& copiedTail();
    void flush();
    void timerCallback() override;
    void fail (const juce::String& reason);

    JUCE_DECLARE_NON_COPYABLE (HelperConnection)
};

} // namespace quill_ark
