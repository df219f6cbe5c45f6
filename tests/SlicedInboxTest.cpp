/*
 * Checks an inbox that lets any thread post results and takes them on the message loop, a short
 * slice at a time. Each test posts through a Poster and then pumps the loop with pumpUntil, since
 * nothing is taken until the loop runs. A Poster may outlive its inbox, so the later tests cover
 * what happens to results when the inbox is gone, or goes in the middle of a slice.
 */
#include "foundation/SlicedInbox.h"
#include "support/LogCapture.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <thread>

namespace quill_ark
{
namespace
{
using testing::pumpUntil;

/** A clock that moves on a millisecond each time it is read, and as far
    as a take says: slices and rests then end at the same results on any
    machine, however slow. */
struct TickingClock
{
    double now = 0.0;
    // The returned function refers to this object, so the clock has to be declared before the
    // inbox that reads it.
    SlicedInbox<int>::Clock reader() { return [this] { return now += 1.0; }; }
};

TEST (SlicedInbox, ResultsFromAWorkerAreTakenInTheOrderPosted)
{
    std::vector<int> taken;
    SlicedInbox<int> inbox ("test", [&taken] (int&& n) { taken.push_back (n); }, 10.0);

    std::thread worker ([poster = inbox.poster()]
    {
        for (int i = 0; i < 500; ++i)
            poster.post (i);
    });
    // All 500 results are posted before the loop is pumped, so they are waiting together when the
    // first slice begins.
    worker.join();

    ASSERT_TRUE (pumpUntil ([&] { return taken.size() == 500; }));
    for (int i = 0; i < 500; ++i)
        ASSERT_EQ (taken[(size_t) i], i);
    EXPECT_FALSE (inbox.hasWaiting());
}

TEST (SlicedInbox, ASpentSliceLeavesTheRestToALaterTurnAndTheLoopsOwnEventsComeBetween)
{
    TickingClock clock;
    std::vector<juce::String> seen;
    SlicedInbox<int> inbox ("test", [&] (int&& n)
    {
        seen.push_back (juce::String (n));
        // Three takes move the clock on by at least 12, past the slice of 10, so nine results
        // cannot fit into one slice.
        clock.now += 4.0;

        // The host's own event, queued while the first slice runs.
        if (n == 0)
            juce::MessageManager::callAsync ([&seen] { seen.push_back ("host"); });
    }, 10.0, clock.reader());

    const auto poster = inbox.poster();
    for (int i = 0; i < 9; ++i)
        poster.post (i);

    // Ten entries: the nine results and the host's one event.
    ASSERT_TRUE (pumpUntil ([&] { return seen.size() == 10; }));
    const auto order = juce::StringArray (seen.data(), (int) seen.size()).joinIntoString (" ");

    // Taken at once, the host's event would wait for every result.
    EXPECT_EQ (order.removeCharacters ("host").replace ("  ", " "), "0 1 2 3 4 5 6 7 8") << order;
    // The event is queued during the first take, so it cannot come before 0. It must not come last
    // either, or it would have waited for every result.
    EXPECT_TRUE (order.startsWith ("0 ") && ! order.endsWith ("host")) << order;
}

TEST (SlicedInbox, ATakeThatOverrunsTheSliceStillTakesOneAndLaterResultsWakeTheLoopAgain)
{
    TickingClock clock;
    std::vector<int> taken;
    // A single take uses up ten slices' worth of time. Each turn must still take one result, or
    // the inbox would never empty.
    SlicedInbox<int> inbox ("test", [&] (int&& n) { taken.push_back (n); clock.now += 100.0; }, 10.0, clock.reader());

    inbox.poster().post (1);
    inbox.poster().post (2);
    ASSERT_TRUE (pumpUntil ([&] { return taken.size() == 2; }));

    // Emptied: the next result wakes the loop again.
    inbox.poster().post (3);
    ASSERT_TRUE (pumpUntil ([&] { return taken.size() == 3; }));
    EXPECT_EQ (taken, (std::vector<int> { 1, 2, 3 }));
}

TEST (SlicedInbox, AThrowingTakeIsReportedAndTheNextResultsAreStillTaken)
{
    const testing::LogCapture log (log::error);
    std::vector<int> taken;
    SlicedInbox<int> inbox ("test", [&taken] (int&& n)
    {
        if (n == 2)
            throw std::runtime_error ("no memory left");
        taken.push_back (n);
    }, 10.0);

    for (int i = 1; i <= 3; ++i)
        inbox.poster().post (i);

    // Only two of the three arrive, because the take of 2 throws before it stores anything.
    ASSERT_TRUE (pumpUntil ([&] { return taken.size() == 2; }));
    EXPECT_EQ (taken, (std::vector<int> { 1, 3 }));
    EXPECT_TRUE (log.contains ("no memory left"));
}

TEST (SlicedInbox, ResultsPostedToAGoneInboxOrLeftWaitingInItAreDropped)
{
    int taken = 0;
    std::optional<SlicedInbox<int>::Poster> poster;
    {
        SlicedInbox<int> inbox ("test", [&taken] (int&&) { ++taken; }, 10.0);
        poster = inbox.poster();
        // Still waiting when the block ends, as the loop has not run yet.
        poster->post (1);
    }

    poster->post (2);
    bool marker = false;
    // Queued behind whatever the inbox left on the loop. Once the marker is set, any take still to
    // come would have happened, so a count of 0 is final.
    juce::MessageManager::callAsync ([&marker] { marker = true; });
    ASSERT_TRUE (pumpUntil ([&marker] { return marker; }));
    EXPECT_EQ (taken, 0);
}

TEST (SlicedInbox, AResultPostedToAGoneInboxIsFreedAtOnce)
{
    // A worker outliving its inbox may post for as long as it works: what
    // it posts must not pile up where nothing takes it.
    std::optional<SlicedInbox<std::shared_ptr<int>>::Poster> poster;
    {
        SlicedInbox<std::shared_ptr<int>> inbox ("test", [] (std::shared_ptr<int>&&) {}, 10.0);
        poster = inbox.poster();
    }

    // Weak pointers watch the results without keeping them alive. The loop is never pumped here,
    // so all of them being expired after the join means that post() itself let them go.
    std::vector<std::weak_ptr<int>> posted;
    std::thread worker ([&]
    {
        for (int i = 0; i < 100; ++i)
        {
            auto result = std::make_shared<int> (i);
            posted.push_back (result);
            poster->post (std::move (result));
        }
    });
    worker.join();

    for (const auto& result : posted)
        EXPECT_TRUE (result.expired());
}

TEST (SlicedInbox, ATakeThatDestroysItsInboxEndsTheSlice)
{
    int taken = 0;
    std::unique_ptr<SlicedInbox<int>> inbox;
    inbox = std::make_unique<SlicedInbox<int>> ("test", [&] (int&&)
    {
        ++taken;
        // Destroys the inbox from inside its own take, while the second result is still waiting.
        // The slice must not touch the inbox again after this returns.
        inbox.reset();
    }, 10.0);

    const auto poster = inbox->poster();
    poster.post (1);
    poster.post (2);

    ASSERT_TRUE (pumpUntil ([&] { return inbox == nullptr; }));
    bool marker = false;
    juce::MessageManager::callAsync ([&marker] { marker = true; });
    ASSERT_TRUE (pumpUntil ([&marker] { return marker; }));
    // The second result went with the inbox and was not taken.
    EXPECT_EQ (taken, 1);
}

} // namespace
} // namespace quill_ark
