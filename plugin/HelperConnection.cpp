#include "HelperConnection.h"

#include "webview/FrameSocket.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

namespace quill_ark
{

HelperConnection::HelperConnection (std::unique_ptr<HelperProcess> startedProcess)
    : process (std::move (startedProcess))
{
    watch (false);
}

HelperConnection::~HelperConnection()
{
    unwatch();
}

std::unique_ptr<HelperConnection> HelperConnection::start (const juce::File& program, juce::String& error)
{
    auto started = HelperProcess::start (program, error);

    if (started == nullptr)
        return nullptr;

    return std::unique_ptr<HelperConnection> (new HelperConnection (std::move (started)));
}

void HelperConnection::watch (bool includeWrites)
{
    unwatch();
    watched = true;
    watchingWrites = includeWrites;

    // The loop may call a callback it took before this object was destroyed.
    juce::LinuxEventLoop::registerFdCallback (process->getSocket(),
                                              [this, stillHere = std::weak_ptr<bool> (alive)] (int)
                                              {
                                                  if (! stillHere.expired())
                                                      socketReady();
                                              },
                                              static_cast<short> (includeWrites ? (POLLIN | POLLOUT) : POLLIN));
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
        case wire::ReadOutcome::drained:     flush(); return;
        case wire::ReadOutcome::endOfStream: fail ("The page viewer stopped."); return;
        case wire::ReadOutcome::failed:      fail ("The page viewer could not be reached."); return;
        case wire::ReadOutcome::malformed:   fail ("The page viewer sent something unreadable."); return;
        case wire::ReadOutcome::stopped:     return;
    }
}

void HelperConnection::send (wire::MessageType type, std::vector<std::string> fields)
{
    if (failed)
        return;

    if (const auto bytes = wire::encode ({ type, std::move (fields) }, wire::maxBodyToHelper))
    {
        outgoing += *bytes;
        flush();
    }
}

void HelperConnection::flush()
{
    std::size_t written = 0;

    while (written < outgoing.size())
    {
        const auto result = ::send (process->getSocket(), outgoing.data() + written, outgoing.size() - written,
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

        written += static_cast<std::size_t> (result);
    }

    outgoing.erase (0, written);

    // Wait for room in the socket only while something is left to write;
    // asking all the time would wake the loop without pause.
    if (outgoing.empty() == watchingWrites)
        watch (! outgoing.empty());
}

void HelperConnection::fail (const juce::String& reason)
{
    failed = true;
    unwatch();
    outgoing.clear();

    // Usually destroys this object, callback included: nothing may follow.
    if (const auto handler = onFailure)
        handler (reason);
}

} // namespace quill_ark
