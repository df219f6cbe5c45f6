/*
 * Checks that stopping a service thread cancels its blocked request, waits for the run to end and
 * leaves the service ready to start again. The service under test makes two requests in a row and
 * records how they ended, and the tests read those records while a local server answers or hangs.
 */
#include "foundation/ApiClient.h"
#include "foundation/ServiceThread.h"
#include "support/StandInApi.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace quill_ark;
using quill_ark::testing::Reply;

namespace
{
/** Makes one request to a silent server, then records that its run
    returned normally (a killed thread would never get there). */
class OneRequestService : public ServiceThread
{
public:
    explicit OneRequestService (juce::String address) : ServiceThread ("Quillark test"), target (std::move (address)) {}
    // The stop has to happen here and not in the base class, because by then `target` and the
    // runService() override would be gone while the thread might still use them.
    ~OneRequestService() override { stopService(); }

    // -1 means that no request has ended yet. This and `returned` are atomic because the test may
    // read them during a run; `failure` is a plain string, to be read only after the stop.
    std::atomic<int> status { -1 };
    std::atomic<bool> returned { false };
    juce::String failure;

private:
    void runService() override
    {
        const auto response = api::getExternal (target);
        failure = response.failure;
        status = response.statusCode;

        // Later requests on a stopped thread refuse at once.
        if (api::getExternal (target).failure == "cancelled")
            returned = true;
    }

    juce::String target;
};

class ServiceThreadStop : public quill_ark::testing::StandInApiTest
{
};
} // namespace

TEST_F (ServiceThreadStop, StoppingCancelsTheRequestInFlightAndWaitsForTheThread)
{
    server.on ("GET", "/slow", Reply::json (200, "{}").hangingAfterHeaders());
    OneRequestService service (juce::String (url ("/slow")));

    service.startService();
    ASSERT_TRUE (server.waitForRequests (1, 5000));
    // Gives the client time to get past the headers, so that the stop meets it waiting for the
    // body.
    juce::Thread::sleep (200);

    const auto started = juce::Time::getMillisecondCounter();
    service.stopService();

    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 2000u);
    EXPECT_FALSE (service.isRunning());
    EXPECT_EQ (service.status.load(), 0);
    EXPECT_EQ (service.failure, "cancelled");
    EXPECT_TRUE (service.returned.load());
    // The second request was refused on the client's side and never reached the server.
    EXPECT_EQ (server.requestCount(), 1u);
}

TEST_F (ServiceThreadStop, AStoppedServiceCanStartAgainWithAFreshToken)
{
    server.on ("GET", "/fast", Reply::json (200, "{}"));
    OneRequestService service (juce::String (url ("/fast")));

    service.startService();
    service.stopService();
    service.startService();

    const auto end = juce::Time::getMillisecondCounter() + 5000;
    // The first run may have been cancelled and left status 0, so the loop waits for 200 and not
    // just for a change.
    while (service.status.load() != 200 && juce::Time::getMillisecondCounter() < end)
        juce::Thread::sleep (10);

    EXPECT_EQ (service.status.load(), 200);
    service.stopService();
}
