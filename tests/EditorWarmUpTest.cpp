#include "services/GenerationService.h"
#include "support/AudioFixtures.h"
#include "support/EditorFixture.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

namespace quill_ark
{
namespace
{
using testing::Reply;

struct EditorWarmUp : testing::SignedInEditor
{
    void SetUp() override
    {
        SignedInEditor::SetUp();
        // A clock of its own also forgets a ping an earlier test sent.
        GenerationService::setWarmUpClockForTesting ([] { return (juce::int64) 7'000'000; });
        on ("GET", "/dialogs/session/ping-modal", Reply::json (200, "{}"));
    }

    void TearDown() override
    {
        // The base tears down first, so the test clock stays in place until that is done. The null
        // function then takes the clock away for later tests.
        SignedInEditor::TearDown();
        GenerationService::setWarmUpClockForTesting (nullptr);
    }
};

TEST_F (EditorWarmUp, AClipDroppedBySomeoneSignedInWakesTheGenerationBackendWithTheirToken)
{
    open();
    const auto wav = home / "clip.wav";
    juce::WavAudioFormat format;
    ASSERT_TRUE (testing::writeAudioFile (format, wav, testing::makeSine (1, 4800, 48000.0), 48000.0, 16));

    editor->filesDropped ({ wav.getFullPathName() }, 5, 5);

    const auto ping = apiPath ("/dialogs/session/ping-modal");
    ASSERT_TRUE (testing::pumpUntil ([&] { return requested (ping); }));
    // This loop cannot pass without checking something, as the wait above has already asserted
    // that a request to this path arrived.
    for (const auto& r : server.requests())
    {
        if (r.path == ping)
        {
            EXPECT_EQ (r.header ("Authorization"), std::string ("Bearer ") + sessionAccess);
        }
    }
}

} // namespace
} // namespace quill_ark
