#pragma once

#include "WireFormat.h"

#include <functional>

namespace quill_ark::wire
{

enum class ReadOutcome
{
    drained,     // everything available was read; wait for more
    budgetSpent, // this call read its share; the socket may hold more and stays readable
    endOfStream, // the other side closed its end
    failed,      // the socket reported an error
    malformed,   // the other side sent something that is not a frame
    stopped      // onFrame asked to stop
};

/** How much one call may read before it returns, so a peer sending without
    pause cannot hold the caller's loop: the call stops reading the socket
    once it has handled this many frames or read this many bytes. */
struct ReadBudget
{
    int frames = 64;
    std::size_t bytes = std::size_t { 1 } << 20;
};

/** Reads what the socket has right now without blocking, within the budget,
    handing each complete frame to onFrame in order. Every frame among the
    bytes it read is handled before it returns, so what is left waits in the
    socket, which stays readable: a level-triggered watch calls again.
    onFrame returns false to stop reading (for instance because its owner is
    gone). Both the plug-in and the helper read their end of the socket pair
    this way. */
ReadOutcome readAvailableFrames (int socket, FrameReader& reader, const std::function<bool (const Frame&)>& onFrame,
                                 ReadBudget budget = {});

} // namespace quill_ark::wire
