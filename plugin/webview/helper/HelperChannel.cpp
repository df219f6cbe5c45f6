#include "HelperChannel.h"

#include <glib-unix.h>

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace quill_ark
{

HelperChannel::HelperChannel (int socketDescriptor) : socket (socketDescriptor) {}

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

    channel.watch = 0;
    return G_SOURCE_REMOVE;
}

bool HelperChannel::readAvailable()
{
    char chunk[65536];
    const auto got = ::recv (socket, chunk, sizeof (chunk), MSG_DONTWAIT);

    if (got == 0)
    {
        close ("the plug-in closed the connection");
        return false;
    }

    if (got < 0)
    {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            return true;

        close ("reading from the plug-in failed");
        return false;
    }

    reader.append (chunk, static_cast<std::size_t> (got));
    wire::Frame frame;

    for (;;)
    {
        const auto status = reader.next (frame);

        if (status == wire::FrameReader::Status::needMore)
            return true;

        if (status == wire::FrameReader::Status::malformed)
        {
            close ("malformed frame from the plug-in");
            return false;
        }

        if (onFrame != nullptr)
            onFrame (frame);

        if (closed)
            return false;
    }
}

bool HelperChannel::send (wire::MessageType type, std::vector<std::string> fields)
{
    if (closed)
        return false;

    const auto bytes = wire::encode ({ type, std::move (fields) }, wire::maxBodyFromHelper);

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

            close ("writing to the plug-in failed");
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

    closed = true;

    if (onClosed != nullptr)
        onClosed (reason);
}

} // namespace quill_ark
