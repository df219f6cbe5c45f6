#include "HelperConnection.h"

#include "foundation/Guarded.h"
#include "webview/FrameSocket.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

namespace quill_ark
{

namespace
{
    // Short enough that a large answer streams out quickly, long enough that
    // a helper too busy to read does not keep the loop spinning.
    constexpr int retryIntervalMs = 5;
}

HelperConnection::HelperConnection (std::unique_ptr<HelperProcess> startedProcess, std::size_t maxPending)
    : process (std::move (startedProcess)), pendingLimit (maxPending)
{
    watch();
}

HelperConnection::~HelperConnection()
{
    stopTimer();
    unwatch();
}

std::unique_ptr<HelperConnection> HelperConnection::start (const juce::File& program, juce::String& error,
                                                           std::size_t maxPending)
{
    auto started = HelperProcess::start (program, error);

    if (started == nullptr)
        return nullptr;

    return std::unique_ptr<HelperConnection> (new HelperConnection (std::move (started), maxPending));
}

void HelperConnection::watch()
{
    watched = true;

    // The loop may call a callback it took before this object was destroyed.
    juce::LinuxEventLoop::registerFdCallback (process->getSocket(),
                                              [this, stillHere = std::weak_ptr<bool> (alive)] (int)
                                              {
                                                  // Straight from the host's event loop: nothing may unwind into it.
                                                  if (! stillHere.expired())
                                                      guarded::run ("page", "reading the page viewer's messages", [this] { socketReady(); });
                                              },
                                              static_cast<short> (POLLIN));
}

void HelperConnection::unwatch()
{
    if (watched)
        juce::LinuxEventLoop::unregisterFdCallback (process->getSocket());

    watched = false;
}

void HelperConnection::socketReady()
{
    if (failed)
        return;

    // Copied: a frame's handler may destroy this object, callback included.
    const std::weak_ptr<bool> stillHere (alive);
    const auto handler = onFrame;

    const auto outcome = wire::readAvailableFrames (process->getSocket(), reader, [&] (const wire::Frame& frame)
    {
        return handler != nullptr && handler (frame) && ! stillHere.expired() && ! failed;
    });

    if (stillHere.expired() || failed)
        return;

    switch (outcome)
    {
        case wire::ReadOutcome::drained:
        case wire::ReadOutcome::budgetSpent: flush(); return;
        case wire::ReadOutcome::endOfStream: fail ("The page viewer stopped."); return;
        case wire::ReadOutcome::failed:      fail ("The page viewer could not be reached."); return;
        case wire::ReadOutcome::malformed:   fail ("The page viewer sent something unreadable."); return;
        case wire::ReadOutcome::stopped:     return;
    }
}

void HelperConnection::send (wire::MessageType type, const std::vector<std::string_view>& fields)
{
    if (failed)
        return;

    if (const auto size = wire::encodedSize (type, fields, wire::maxBodyToHelper))
    {
        if (*size > pendingLimit - std::min (pendingLimit, outgoing.size() - sentOffset))
        {
            fail ("The page viewer is not responding.");
            return;
        }

        wire::appendEncoded (outgoing, type, fields, wire::maxBodyToHelper);
        flush();
    }
}

void HelperConnection::flush()
{
    while (sentOffset < outgoing.size())
    {
        const auto result = ::send (process->getSocket(), outgoing.data() + sentOffset, outgoing.size() - sentOffset,
                                    MSG_DONTWAIT | MSG_NOSIGNAL);

        if (result < 0)
        {
            if (errno == EINTR)
                continue;

            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;

            fail ("The page viewer could not be reached.");
            return;
        }

        sentOffset += static_cast<std::size_t> (result);
    }

    // What went out is dropped in one go once it is most of the buffer, not
    // after every write: a large answer leaves in many small pieces.
    if (sentOffset == outgoing.size())
    {
        outgoing = {};
        sentOffset = 0;
    }
    else if (sentOffset > outgoing.size() / 2)
    {
        outgoing.erase (0, sentOffset);
        sentOffset = 0;
    }

    // Hosts run the loop's descriptors through their own run loop, which may
    // wake us for reading only; so the rest is retried on a timer, running
    // only while something is left to write.
    if (outgoing.empty())
        stopTimer();
    else if (! isTimerRunning())
        startTimer (retryIntervalMs);
}

void HelperConnection::timerCallback()
{
    guarded::run ("page", "writing to the page viewer", [this] { flush(); });
}

void HelperConnection::fail (const juce::String& reason)
{
    failed = true;
    stopTimer();
    unwatch();
    outgoing.clear();
    sentOffset = 0;

    // Usually destroys this object, callback included: nothing may follow.
    if (const auto handler = onFailure)
        handler (reason);
}

} // namespace quill_ark
