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

const char* HelperConnection::Piece::data() const noexcept
{
    return shared != nullptr ? reinterpret_cast<const char*> (shared->data()) : copied.data();
}

std::size_t HelperConnection::Piece::size() const noexcept
{
    return shared != nullptr ? shared->size() : copied.size();
}

bool HelperConnection::fitsInQueue (std::size_t bytes)
{
    if (bytes <= pendingLimit - std::min (pendingLimit, pendingBytes))
        return true;

    fail ("The page viewer is not responding.");
    return false;
}

std::string& HelperConnection::copiedTail()
{
    // Small frames share one piece, so many events cost one write; a piece
    // partly sent takes no more, so what went out is dropped with it.
    if (outgoing.empty() || outgoing.back().shared != nullptr || outgoing.back().sent > 0)
        outgoing.emplace_back();

    return outgoing.back().copied;
}

void HelperConnection::send (wire::MessageType type, const std::vector<std::string_view>& fields)
{
    if (failed)
        return;

    if (const auto size = wire::encodedSize (type, fields, wire::maxBodyToHelper))
    {
        if (! fitsInQueue (*size))
            return;

        wire::appendEncoded (copiedTail(), type, fields, wire::maxBodyToHelper);
        pendingBytes += *size;
        flush();
    }
}

void HelperConnection::sendWithBody (wire::MessageType type, const std::vector<std::string_view>& leadingFields, SharedBytes body)
{
    if (failed || body == nullptr)
        return;

    std::string head;

    if (! wire::appendEncodedHead (head, type, leadingFields, body->size(), wire::maxBodyToHelper))
        return;

    if (! fitsInQueue (head.size() + body->size()))
        return;

    copiedTail() += head;
    pendingBytes += head.size() + body->size();

    if (! body->empty())
        outgoing.push_back ({ {}, std::move (body), 0 });

    flush();
}

void HelperConnection::flush()
{
    while (! outgoing.empty())
    {
        auto& piece = outgoing.front();
        const auto left = piece.size() - piece.sent;

        if (left == 0)
        {
            outgoing.pop_front();
            continue;
        }

        const auto result = ::send (process->getSocket(), piece.data() + piece.sent, left, MSG_DONTWAIT | MSG_NOSIGNAL);

        if (result < 0)
        {
            if (errno == EINTR)
                continue;

            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;

            fail ("The page viewer could not be reached.");
            return;
        }

        piece.sent += static_cast<std::size_t> (result);
        pendingBytes -= static_cast<std::size_t> (result);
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
    pendingBytes = 0;

    // Usually destroys this object, callback included: nothing may follow.
    if (const auto handler = onFailure)
        handler (reason);
}

} // namespace quill_ark
