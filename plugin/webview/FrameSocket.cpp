#include "FrameSocket.h"

#include <cerrno>
#include <sys/socket.h>

namespace quill_ark::wire
{

ReadOutcome readAvailableFrames (int socket, FrameReader& reader, const std::function<bool (const Frame&)>& onFrame)
{
    char chunk[65536];
    Frame frame;

    for (;;)
    {
        const auto got = ::recv (socket, chunk, sizeof (chunk), MSG_DONTWAIT);

        if (got == 0)
            return ReadOutcome::endOfStream;

        if (got < 0)
        {
            if (errno == EINTR)
                continue;

            return errno == EAGAIN || errno == EWOULDBLOCK ? ReadOutcome::drained : ReadOutcome::failed;
        }

        reader.append (chunk, static_cast<std::size_t> (got));

        for (;;)
        {
            const auto status = reader.next (frame);

            if (status == FrameReader::Status::needMore)
                break;

            if (status == FrameReader::Status::malformed)
                return ReadOutcome::malformed;

            if (! onFrame (frame))
                return ReadOutcome::stopped;
        }
    }
}

} // namespace quill_ark::wire
