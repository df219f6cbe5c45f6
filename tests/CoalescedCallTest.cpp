#include "foundation/CoalescedCall.h"
#include "support/LogCapture.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <new>

namespace quill_ark
{
namespace
{
using testing::pumpUntil;

// The timer runs a requested call from the host's event loop, where nothing
// catches: an exception (no memory for a large clip list) would end the
// host's process.
TEST (CoalescedCall, AnExceptionFromARequestedRunIsLoggedAndGoesNoFurther)
{
    const testing::LogCapture log (log::error);
    int runs = 0;
    CoalescedCall call ("test", "sending the list", [&runs]
    {
        if (++runs == 1)
            throw std::bad_alloc();
    }, 10);

    call.request();
    ASSERT_TRUE (pumpUntil ([&runs] { return runs == 1; }));
    EXPECT_TRUE (log.contains ("sending the list failed: std::bad_alloc")) << log.text();
    EXPECT_FALSE (call.isPending());

    // Requests still run after it.
    call.request();
    ASSERT_TRUE (pumpUntil ([&runs] { return runs == 2; }));
}
} // namespace
} // namespace quill_ark
