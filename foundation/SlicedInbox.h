#pragma once

#include "foundation/Guarded.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace quill_ark
{

/** Results that workers hand to the message thread, taken there a slice at
    a time. A worker posts each result; the message thread is woken once for
    however many arrive meanwhile and takes them in the order posted for at
    most `sliceMs`, and then rests as long before it takes more. A thousand
    answers that arrive together (an import of a thousand files) then never
    hold the host's message thread for longer than a slice, and the rest
    lets the loop empty its queue and see to the host's own events: on Linux
    the loop runs every message queued before it looks at the window's
    events, so a worker that posts an answer each time it has one could
    keep the window frozen for as long as it works.

    post may be called from any thread, before or after the inbox is gone
    (a result posted to a gone inbox is dropped at once: a worker that
    outlives it keeps nothing). Every other member, and
    the take, run on the message thread, where the inbox is made and
    destroyed. */
template <typename Result>
class SlicedInbox final : private juce::Timer
{
    struct Shared;

public:
    using Take = std::function<void (Result&&)>;
    using Clock = std::function<double()>;

    /** What a worker keeps to post results; copyable, any thread. */
    class Poster
    {
    public:
        void post (Result result) const
        {
            bool wake = false;
            {
                const std::lock_guard<std::mutex> held (shared->lock);

                // Dropped with `result` as this returns, outside the lock.
                if (shared->owner == nullptr)
                    return;

                shared->waiting.push_back (std::move (result));
                wake = ! std::exchange (shared->wakeAsked, true);
            }

            if (wake)
                guarded::callAsync (shared->category, "a worker's results", [s = shared] { s->wake(); });
        }

    private:
        friend class SlicedInbox;
        explicit Poster (std::shared_ptr<Shared> s) : shared (std::move (s)) {}
        std::shared_ptr<Shared> shared;
    };

    /** A slice short enough that one of each of a few inboxes, and a
        message of the editor's own, fit in a frame. */
    static constexpr double defaultSliceMs = 5.0;

    /** `category` names the log category of an exception a take throws (a
        string literal); `clock` reads milliseconds, the high-resolution
        counter when empty. */
    SlicedInbox (const char* category, Take take, double sliceMs = defaultSliceMs, Clock clock = {})
        : shared (std::make_shared<Shared>()), slice (sliceMs)
    {
        shared->category = category;
        shared->take = std::move (take);
        shared->clock = clock ? std::move (clock) : [] { return juce::Time::getMillisecondCounterHiRes(); };
        shared->owner = this;
    }

    ~SlicedInbox() override
    {
        JUCE_ASSERT_MESSAGE_THREAD
        stopTimer();
        const std::lock_guard<std::mutex> held (shared->lock);
        shared->owner = nullptr;
        shared->waiting.clear();
    }

    Poster poster() const { return Poster (shared); }

    /** Whether results are waiting to be taken. Any thread. */
    bool hasWaiting() const
    {
        const std::lock_guard<std::mutex> held (shared->lock);
        return ! shared->waiting.empty();
    }

private:
    struct Shared
    {
        std::mutex lock;
        std::deque<Result> waiting;
        bool wakeAsked = false;

        // Set and cleared on the message thread, cleared under the lock:
        // a poster reads it there to drop what a gone inbox would keep.
        SlicedInbox* owner = nullptr;
        const char* category = "";
        Take take;
        Clock clock;

        void wake()
        {
            if (owner != nullptr)
                owner->takeSlice();
        }
    };

    void timerCallback() override
    {
        stopTimer();
        takeSlice();
    }

    /** After a rest, takes results until the slice is spent, at least one.
        While resting, or with results left, the timer takes the next slice,
        and wakeAsked stays set: no worker wakes the loop meanwhile. */
    void takeSlice()
    {
        JUCE_ASSERT_MESSAGE_THREAD
        const auto began = shared->clock();

        if (began < restUntil)
        {
            startTimer (juce::jmax (1, (int) std::ceil (restUntil - began)));
            return;
        }

        auto self = shared;

        for (;;)
        {
            Result next;
            {
                const std::lock_guard<std::mutex> held (self->lock);

                if (self->owner == nullptr)
                    return;

                const auto now = self->clock();

                if (self->waiting.empty() || now - began >= slice)
                {
                    restUntil = now + slice;

                    if (self->waiting.empty())
                        self->wakeAsked = false;
                    else
                        startTimer (juce::jmax (1, (int) std::ceil (slice)));

                    return;
                }

                next = std::move (self->waiting.front());
                self->waiting.pop_front();
            }

            // The take may destroy this inbox (the editor closing): `self`
            // keeps what the loop reads alive, and `owner` says it is gone.
            guarded::run (self->category, "a worker's result", [&] { self->take (std::move (next)); });
        }
    }

    std::shared_ptr<Shared> shared;
    const double slice;
    double restUntil = 0.0;

    JUCE_DECLARE_NON_COPYABLE (SlicedInbox)
};

} // namespace quill_ark
