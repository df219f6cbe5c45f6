#include "support/AccountFixture.h"

#include "plugin/RecordingPageView.h"
#include "plugin/StemEvents.h"

using namespace quill_ark;
using namespace quill_ark::testing;

namespace
{
class StemEventsTest : public SignedInEventsTest<StemEvents>
{
};
} // namespace

TEST_F (StemEventsTest, AResolveStemsBatchIsAnsweredWithStems)
{
    on ("POST", "/dialogs/dialog/stems/presigned-url", Reply::json (200, R"({"url":"https://storage.example.org/a.wav"})"));

    // A batch without uris gets neither a request nor an answer. The next one lists "a" twice yet
    // costs one request and holds one entry, so both totals below are 1.
    view.dispatch ("resolveStems", juce::JSON::parse (R"({"batchId":"empty","uris":[]})"));
    view.dispatch ("resolveStems", juce::JSON::parse (R"({"batchId":"b7","uris":["a","a"],"isWaveform":false})"));

    ASSERT_TRUE (waitUntil ([&] { return ! view.sentNamed ("stems").empty(); }));
    // Gives a surplus answer 50 ms to turn up before the messages are counted.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);

    const auto sent = view.sentNamed ("stems");
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_EQ (normalJson (juce::JSON::toString (sent[0]).toStdString()),
               normalJson (R"({"batchId":"b7","resolved":[{"uri":"a","url":"https://storage.example.org/a.wav"}]})"));
    EXPECT_EQ (server.requestCount(), 1u);
}

TEST_F (StemEventsTest, ClosingTheEditorDropsTheBatchInFlightUnanswered)
{
    on ("POST", "/dialogs/dialog/stems/presigned-url", Reply::json (200, R"({"url":"https://storage.example.org/a.wav"})").withDelay (200));

    view.dispatch ("resolveStems", juce::JSON::parse (R"({"batchId":"late","uris":["a"]})"));
    ASSERT_TRUE (server.waitForRequests (1, 5000));
    // The server has the request but holds its reply for 200 ms, so this lands in the middle of
    // the exchange.
    events.reset();

    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    EXPECT_TRUE (view.sentNamed ("stems").empty());
}

TEST_F (StemEventsTest, ClosingTheEditorDropsAnAnswerAlreadyPosted)
{
    onSequence ("POST", "/dialogs/dialog/stems/presigned-url",
                { Reply::json (200, R"({"url":"https://storage.example.org/a.wav"})"),
                  Reply::json (200, R"({"url":"https://storage.example.org/b.wav"})").withDelay (1000) });

    // The worker takes the second batch only once it has posted the first
    // one's answer, which waits for the message loop.
    view.dispatch ("resolveStems", juce::JSON::parse (R"({"batchId":"posted","uris":["a"]})"));
    view.dispatch ("resolveStems", juce::JSON::parse (R"({"batchId":"late","uris":["b"]})"));
    ASSERT_TRUE (server.waitForRequests (2, 5000));
    events.reset();

    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    EXPECT_TRUE (view.sentNamed ("stems").empty());
}
