#include "plugin/MelodyPreviews.h"
#include "plugin/RecordingPageView.h"
#include "foundation/CancelToken.h"
#include "support/MessageLoop.h"
#include "support/ThreadStarts.h"

#include <gtest/gtest.h>

#include <atomic>

namespace quill_ark
{
namespace
{
/** A workspace whose melody renders only once the test lets it. */
struct SlowMelody final : public WorkspaceAudio
{
    juce::String key = "tune-120";
    std::shared_ptr<juce::WaitableEvent> release = std::make_shared<juce::WaitableEvent> (true);
    std::shared_ptr<std::atomic<int>> renderings = std::make_shared<std::atomic<int>> (0);
    /** Renderings that ended at a stop request. */
    std::shared_ptr<std::atomic<int>> stopped = std::make_shared<std::atomic<int>> (0);
    /** The next rendering runs out of memory. */
    std::shared_ptr<std::atomic<bool>> throwNext = std::make_shared<std::atomic<bool>> (false);

    std::optional<Clip> findClip (int) const override { return std::nullopt; }
    std::optional<Reference> findReference (int) const override { return std::nullopt; }
    juce::File melodyFile() const override { return {}; }

    MelodyPreview melodyPreview() const override
    {
        if (key.isEmpty())
            return {};

        return { key, [release = release, renderings = renderings, stopped = stopped, throwNext = throwNext,
                        size = (size_t) key.length()]
        {
            ++*renderings;

            if (throwNext->exchange (false))
                throw std::bad_alloc();

            // Waits for the test, or for a stop request (the queue going).
            while (! release->wait (10))
                if (api::shouldStop())
                {
                    ++*stopped;
                    return AudioCache::Bytes {};
                }

            return AudioCache::Bytes (size, std::byte { 7 });
        } };
    }
};

/** What each request was answered with: -1 not yet, 0 nothing, else the size. */
struct Answers
{
    struct Answered
    {
        int size = -1;
        PageResource::Bytes bytes;
    };

    std::vector<std::shared_ptr<Answered>> answered;

    MelodyPreviews::Answer next()
    {
        auto slot = std::make_shared<Answered>();
        answered.push_back (slot);
        return [slot] (std::optional<PageResource> resource)
        {
            slot->size = resource.has_value() ? (int) resource->data->size() : 0;
            slot->bytes = resource.has_value() ? resource->data : nullptr;
        };
    }

    int operator[] (size_t i) const { return answered[i]->size; }

    /** The bytes the request was answered with, where they lie. */
    const std::vector<std::byte>* bytes (size_t i) const { return answered[i]->bytes.get(); }
};

TEST (MelodyPreviews, TheRenderingRunsOnAWorkerAndAnswersEveryoneWaitingForIt)
{
    SlowMelody workspace;
    Answers answers;
    MelodyPreviews previews (workspace);

    EXPECT_FALSE (previews.answer ("/melody/1-2.mid", answers.next()));
    EXPECT_FALSE (previews.answer ("/clip-audio/1.wav", answers.next()));

    // The request is taken and the message thread goes on while it renders.
    ASSERT_TRUE (previews.answer ("/melody/1-2-b12000-s0.wav", answers.next()));
    ASSERT_TRUE (previews.answer ("/melody/1-2-b12000-s0.WAV?x", answers.next()));
    EXPECT_EQ (answers[2], -1);

    workspace.release->signal();
    ASSERT_TRUE (testing::pumpUntil ([&] { return answers[3] != -1; }));
    EXPECT_EQ (answers[2], 8);
    EXPECT_EQ (answers[3], 8);
    EXPECT_EQ (workspace.renderings->load(), 1);

    // The same melody again: answered at once, not rendered again, and with
    // the very bytes the first requests had: a long melody's 40 MB are not
    // copied on the message thread each time it is played.
    ASSERT_TRUE (previews.answer ("/melody/1-2-b12000-s0.wav", answers.next()));
    EXPECT_EQ (answers[4], 8);
    EXPECT_EQ (workspace.renderings->load(), 1);
    EXPECT_EQ (answers.bytes (4), answers.bytes (2));
    EXPECT_EQ (answers.bytes (3), answers.bytes (2));

    // No melody: answered with nothing.
    workspace.key = {};
    ASSERT_TRUE (previews.answer ("/melody/1-2-b12000-s0.wav", answers.next()));
    EXPECT_EQ (answers[5], 0);
}

TEST (MelodyPreviews, ANewerMelodyStopsTheRenderingOfTheOneBefore)
{
    SlowMelody workspace;
    workspace.release->reset();
    Answers answers;
    MelodyPreviews previews (workspace);

    ASSERT_TRUE (previews.answer ("/melody/1-2-b12000-s0.wav", answers.next()));
    ASSERT_TRUE (testing::pumpUntil ([&] { return workspace.renderings->load() == 1; }));

    // The page moved to another tempo: the first answer is nothing, at once.
    workspace.key = "tune-96-long";
    ASSERT_TRUE (previews.answer ("/melody/1-2-b9600-s0.wav", answers.next()));
    EXPECT_EQ (answers[0], 0);

    // The first rendering was stopped, so the second one starts.
    ASSERT_TRUE (testing::pumpUntil ([&] { return workspace.renderings->load() == 2; }));
    workspace.release->signal();
    ASSERT_TRUE (testing::pumpUntil ([&] { return answers[1] != -1; }));
    EXPECT_EQ (answers[1], 12);
}

TEST (MelodyPreviews, ThePageCancellingStopsTheRenderingAndAnswersItsRequests)
{
    SlowMelody workspace;
    workspace.release->reset();
    Answers answers;
    RecordingPageView view;
    MelodyPreviews previews (workspace);
    previews.registerHandlers (view);

    ASSERT_TRUE (previews.answer ("/melody/1-2-b12000-s0.wav", answers.next()));
    ASSERT_TRUE (previews.answer ("/melody/1-2-b12000-s0.wav", answers.next()));
    ASSERT_TRUE (testing::pumpUntil ([&] { return workspace.renderings->load() == 1; }));

    // The page stops waiting: both requests are answered with nothing at
    // once, and the rendering stops.
    ASSERT_TRUE (view.dispatch ("cancelMelodyPreview", {}));
    EXPECT_EQ (answers[0], 0);
    EXPECT_EQ (answers[1], 0);
    ASSERT_TRUE (testing::pumpUntil ([&] { return workspace.stopped->load() == 1; }));

    // Pressing play again renders the melody anew; a cancel with nothing
    // rendering leaves the rendering kept.
    ASSERT_TRUE (previews.answer ("/melody/1-2-b12000-s0.wav", answers.next()));
    ASSERT_TRUE (testing::pumpUntil ([&] { return workspace.renderings->load() == 2; }));
    workspace.release->signal();
    ASSERT_TRUE (testing::pumpUntil ([&] { return answers[2] != -1; }));
    EXPECT_EQ (answers[2], 8);

    view.dispatch ("cancelMelodyPreview", {});
    ASSERT_TRUE (previews.answer ("/melody/1-2-b12000-s0.wav", answers.next()));
    EXPECT_EQ (answers[3], 8);
    EXPECT_EQ (workspace.renderings->load(), 2);
}

TEST (MelodyPreviews, ARenderingThatThrowsAnswersItsRequestsAsFailed)
{
    SlowMelody workspace;
    workspace.throwNext->store (true);
    workspace.release->signal();
    Answers answers;
    MelodyPreviews previews (workspace);

    ASSERT_TRUE (previews.answer ("/melody/1-2-b12000-s0.wav", answers.next()));
    ASSERT_TRUE (previews.answer ("/melody/1-2-b12000-s0.wav", answers.next()));
    ASSERT_TRUE (testing::pumpUntil ([&] { return answers[0] != -1 && answers[1] != -1; }));
    EXPECT_EQ (answers[0], 0);
    EXPECT_EQ (answers[1], 0);

    // The failure is not kept: the next request renders again, and does not
    // wait for the failed rendering for good.
    ASSERT_TRUE (previews.answer ("/melody/1-2-b12000-s0.wav", answers.next()));
    ASSERT_TRUE (testing::pumpUntil ([&] { return answers[2] != -1; }));
    EXPECT_EQ (answers[2], 8);
    EXPECT_EQ (workspace.renderings->load(), 2);
}

TEST (MelodyPreviews, WithoutAThreadToRenderOnItsRequestsAreAnsweredAsFailed)
{
    SlowMelody workspace;
    workspace.release->signal();
    Answers answers;
    MelodyPreviews previews (workspace);

    {
        const testing::ScopedThreadStartsFail noThreads;
        ASSERT_TRUE (previews.answer ("/melody/1-2-b12000-s0.wav", answers.next()));
        EXPECT_EQ (answers[0], 0);
        EXPECT_EQ (workspace.renderings->load(), 0);
    }

    // A later request renders.
    ASSERT_TRUE (previews.answer ("/melody/1-2-b12000-s0.wav", answers.next()));
    ASSERT_TRUE (testing::pumpUntil ([&] { return answers[1] != -1; }));
    EXPECT_EQ (answers[1], 8);
}

TEST (MelodyPreviews, GoingStopsTheRenderingPromptly)
{
    SlowMelody workspace;
    workspace.release->reset();
    Answers answers;
    auto previews = std::make_unique<MelodyPreviews> (workspace);

    ASSERT_TRUE (previews->answer ("/melody/1-2-b12000-s0.wav", answers.next()));
    ASSERT_TRUE (testing::pumpUntil ([&] { return workspace.renderings->load() == 1; }));

    const auto started = juce::Time::getMillisecondCounterHiRes();
    previews = nullptr;
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 2000.0);
    EXPECT_EQ (answers[0], -1);
}

} // namespace
} // namespace quill_ark
