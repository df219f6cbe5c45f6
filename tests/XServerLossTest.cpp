#include <plugin/XServerLoss.h>

#include "support/MessageLoop.h"

#include <gtest/gtest.h>

// After gtest: Xlib's macros (Bool, None) would break its templates.
#include <X11/Xlib.h>

#include <future>
#include <thread>

#include <poll.h>

using namespace quill_ark;
using namespace quill_ark::testing;

namespace
{
    /** An X server of the test's own, which it can take away. */
    struct PrivateXServer
    {
        PrivateXServer()
        {
            // Xvfb writes its display number once it accepts connections.
            if (! process.start ({ "Xvfb", "-displayfd", "1", "-screen", "0", "320x240x24", "-nolisten", "tcp", "-noreset" },
                                 juce::ChildProcess::wantStdOut))
                return;

            juce::String number;
            char c = 0;

            while (process.readProcessOutput (&c, 1) == 1 && c != '\n')
                number += c;

            if (number.containsOnly ("0123456789") && number.isNotEmpty())
                name = ":" + number;
        }

        ~PrivateXServer() { process.kill(); }

        void stop() { process.kill(); }

        juce::ChildProcess process;
        juce::String name;
    };

    // The I/O error handler the process had before anything was guarded.
    int earlierHandlerCalls = 0;
    Display* earlierHandlerSaw = nullptr;

    int earlierHandler (Display* display)
    {
        ++earlierHandlerCalls;
        earlierHandlerSaw = display;
        return 0;
    }

    // Keeps the unguarded connection's loss from ending the test.
    void keepRunning (Display* display, void*)
    {
        XUnlockDisplay (display);
    }

    bool xvfbInstalled()
    {
        juce::ChildProcess which;
        return which.start ({ "sh", "-c", "command -v Xvfb" }, 0) && which.waitForProcessToFinish (10000)
               && which.getExitCode() == 0;
    }
} // namespace

// Both halves share the process-wide handler, which takes the earlier one
// once, at the first guard: one test, in order.
TEST (XServerLoss, AGuardedConnectionOutlivesItsServerWhileOthersGoToTheEarlierHandler)
{
    if (! xvfbInstalled())
    {
        if (std::getenv ("QUILLARK_REQUIRE_DISPLAY") != nullptr)
            FAIL() << "QUILLARK_REQUIRE_DISPLAY is set but Xvfb is not installed";
        GTEST_SKIP() << "no Xvfb";
    }

    PrivateXServer server;
    ASSERT_TRUE (server.name.isNotEmpty()) << "the private X server did not start";

    XSetIOErrorHandler (earlierHandler);

    auto* guarded = XOpenDisplay (server.name.toRawUTF8());
    auto* other = XOpenDisplay (server.name.toRawUTF8());
    ASSERT_NE (guarded, nullptr);
    ASSERT_NE (other, nullptr);
    XSetIOErrorExitHandler (other, keepRunning, nullptr);

    x_server_loss::guard (guarded);
    x_server_loss::guard (guarded);

    // Read the way JUCE reads its own connection: the event loop watches the
    // socket and the callback drains the queue under the connection's lock.
    const auto socket = ConnectionNumber (guarded);
    juce::LinuxEventLoop::registerFdCallback (socket, [guarded] (int)
    {
        XLockDisplay (guarded);

        while (XPending (guarded) > 0)
        {
            XEvent event;
            XNextEvent (guarded, &event);
        }

        XUnlockDisplay (guarded);
    });

    server.stop();

    EXPECT_TRUE (pumpUntil ([guarded] { return x_server_loss::wasLost (guarded); }, 30000));
    EXPECT_EQ (earlierHandlerCalls, 0) << "a guarded connection's loss reached the earlier handler";

    // The socket no longer wakes the event loop.
    pollfd watched { socket, POLLIN, 0 };
    EXPECT_EQ (poll (&watched, 1, 0), 0);

    // Another thread can still take the connection (as its owner does to
    // close it), and calls on it return at once.
    // (A thread that stays locked out is left behind, so the test fails
    // rather than hangs.)
    auto finishedSignal = std::make_shared<std::promise<void>>();
    auto finished = finishedSignal->get_future();
    std::thread ([guarded, finishedSignal]
    {
        XLockDisplay (guarded);
        XSync (guarded, False);
        XUnlockDisplay (guarded);
        finishedSignal->set_value();
    }).detach();
    ASSERT_EQ (finished.wait_for (std::chrono::seconds (30)), std::future_status::ready)
        << "another thread is locked out of the lost connection";

    // An unguarded connection's loss goes where it went before.
    XSync (other, False);
    EXPECT_EQ (earlierHandlerCalls, 1);
    EXPECT_EQ (earlierHandlerSaw, other);
    EXPECT_FALSE (x_server_loss::wasLost (other));

    juce::LinuxEventLoop::unregisterFdCallback (socket);
    XCloseDisplay (guarded);
    XCloseDisplay (other);

    // Closing forgets the connection, so a later one at its address is new.
    EXPECT_FALSE (x_server_loss::wasLost (guarded));
}
