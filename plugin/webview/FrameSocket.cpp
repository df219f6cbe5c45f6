/*
 * Alternates one non-blocking read with a full drain of the frame reader, so whenever the budget
 * is checked the reader holds at most one incomplete frame.
 */
#include "FrameSocket.h"

#include <cerrno>
#include <sys/socket.h>

namespace quill_ark::wire
{

ReadOutcome readAvailableFrames (int socket, FrameReader& reader, const std::function<bool (const Frame&)>& onFrame,
                                 ReadBudget budget)
{
    char chunk[65536];
    Frame frame;
    int framesHandled = 0;
    std::size_t bytesRead = 0;

    for (;;)
    {
        // Checked only between reads, so a call can overshoot: with 63 frames handled, one more
        // chunk is still read and all its frames are delivered.
        if (framesHandled >= budget.frames || bytesRead >= budget.bytes)
            return ReadOutcome::budgetSpent;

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
        bytesRead += static_cast<std::size_t> (got);

        for (;;)
        {
            const auto status = reader.next (frame);

            if (status == FrameReader::Status::needMore)
                break;

            if (status == FrameReader::Status::malformed)
                return ReadOutcome::malformed;

            // The callback may have destroyed the reader along with its owner, so reader must not
            // be touched after a false return.
            if (! onFrame (frame))
                return ReadOutcome::stopped;

            ++framesHandled;
        }
    }
}

} // namespace quill_ark::wire
