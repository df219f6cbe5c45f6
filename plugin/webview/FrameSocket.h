#pragma once

#include "WireFormat.h"

#include <functional>

namespace quill_ark::wire
{

enum class ReadOutcome
{
    drained,     // everything available was read; wait for more
    endOfStream, // the other side closed its end
    failed,      // the socket reported an error
    malformed,   // the other side sent something that is not a frame
    stopped      // onFrame asked to stop
};

/** Reads everything the socket has right now without blocking, handing each
    complete frame to onFrame in order. onFrame returns false to stop reading
    (for instance because its owner is gone). Both the plug-in and the helper
    read their end of the socket pair this way. */
ReadOutcome readAvailableFrames (int socket, FrameReader& reader, const std::function<bool (const Frame&)>& onFrame);

} // namespace quill_ark::wire
