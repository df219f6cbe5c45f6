#pragma once

#include "foundation/FileRecheck.h"
#include "support/MessageLoop.h"

namespace quill_ark::testing
{

/** Asks for a look on every turn of the loop, as the editor's timer asks,
    until the condition holds; false on time-out (long: a loaded machine
    looks and answers late). */
template <typename Condition>
bool recheckUntil (FileRecheck& recheck, Condition condition, int timeoutMs = 30000)
{
    return pumpUntil ([&]
    {
        recheck.recheck();
        return condition();
    }, timeoutMs);
}

/** Starts one look and waits until it has handed back all it found; false
    when none started or it did not end in time. */
inline bool recheckOnce (FileRecheck& recheck)
{
    recheck.recheck();
    return recheck.isRechecking() && pumpUntil ([&] { return ! recheck.isRechecking(); }, 30000);
}

} // namespace quill_ark::testing
