/*
 * Moves frames between the socket and two callbacks. The watch made by start() calls readable, and
 * readAvailable then passes frames to onFrame; send encodes a frame and writes it in full before
 * it returns. Failures in both directions end in close, which reports only the first reason, so
 * onFrame and onClosed have to be set before start().
 */
#include "HelperChannel.h"

#include "../FrameSocket.h"

#include <glib-unix.h>

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace quill_ark
{

HelperChannel::HelperChannel (int socketDescriptor) : socket (socketDescriptor) {}

// Owns the descriptor. The watch goes first, so that the main loop never polls a closed
// descriptor.
HelperChannel::~HelperChannel()
{
    if (watch != 0)
        g_source_remove (watch);

    ::close (socket);
}

void HelperChannel::start()
{
    watch = g_unix_fd_add (socket, static_cast<GIOCondition> (G_IO_IN | G_IO_HUP | G_IO_ERR), readable, this);
}

gboolean HelperChannel::readable (gint, GIOCondition, gpointer self)
{
    auto& channel = *static_cast<HelperChannel*> (self);

    if (channel.readAvailable())
        return G_SOURCE_CONTINUE;

    // Returning G_SOURCE_REMOVE makes GLib drop the source itself; without the zero the destructor
    // would remove it a second time.
    channel.watch = 0;
    return G_SOURCE_REMOVE;
}

bool HelperChannel::readAvailable()
{
    const auto outcome = wire::readAvailableFrames (socket, reader, [this] (const wire::Frame& frame)
    {
        if (onFrame != nullptr)
            onFrame (frame);

        // A send made inside onFrame may have closed the channel, and then the frames after this
        // one must not be handled.
        return ! closed;
    });

    switch (outcome)
    {
        case wire::ReadOutcome::drained:
        case wire::ReadOutcome::budgetSpent: return true;
        case wire::ReadOutcome::endOfStream: close (endOfStreamReason); break;
        case wire::ReadOutcome::failed:      close ("reading from the plug-in failed"); break;
        case wire::ReadOutcome::malformed:   close ("malformed frame from the plug-in"); break;
        case wire::ReadOutcome::stopped:     break;
    }

    return false;
}

bool HelperChannel::send (wire::MessageType type, std::vector<std::string> fields)
{
    if (closed)
        return false;

    const auto bytes = wire::encode ({ type, std::move (fields) }, wire::maxBodyFromHelper);

    // Nothing has been written yet, so a frame that cannot be encoded is refused while the channel
    // stays open.
    if (! bytes.has_value())
        return false;

    std::size_t written = 0;

    while (written < bytes->size())
    {
        const auto result = ::send (socket, bytes->data() + written, bytes->size() - written, MSG_NOSIGNAL);

        if (result < 0)
        {
            if (errno == EINTR)
                continue;

            // A plug-in that closed its end (its editor went away) is not a
            // fault: the helper just has nobody left to show the page to.
            close (errno == EPIPE || errno == ECONNRESET ? endOfStreamReason : "writing to the plug-in failed");
            return false;
        }

        written += static_cast<std::size_t> (result);
    }

    return true;
}

void HelperChannel::close (const char* reason)
{
    if (closed)
        return;

    // Set before the callback, so that a send or close reached from onClosed does nothing.
    closed = true;

    if (onClosed != nullptr)
        onClosed (reason);
}

} // namespace quill_ark
