// A run never goes out without the melody the page shows: in the real editor,
// with the real generation service of a signed-in user and the in-process
// stand-in of the service.

#include "support/AudioFixtures.h"
#include "support/EditorFixture.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

namespace quill_ark
{
namespace
{
struct EditorMelodyRun : testing::SignedInEditor
{
    /** The requests the service stand-in heard of any run. */
    int runRequests() const
    {
        int count = 0;

        for (const auto& request : server.requests())
            count += request.path.rfind ("/dialogs/", 0) == 0 ? 1 : 0;

        return count;
    }
};

TEST_F (EditorMelodyRun, AMelodyWhoseFileIsGoneStopsTheRunBeforeTheServiceHearsOfItAndThePageStopsShowingIt)
{
    const auto tune = testing::writeOneNoteMidi (home / "tune.mid");
    processor.workspace.melody.path = tune;
    open();
    page.dispatch ("requestState", {});
    ASSERT_TRUE (lastSent ("melody")["melody"].isObject()) << "the page shows the melody";

    // Moved away while the window is open; the page still shows it.
    ASSERT_TRUE (tune.moveFileTo (home / "elsewhere.mid"));
    page.sent.clear();
    page.dispatch ("generate", juce::JSON::parse (R"({"requestId": "req-tune", "promptMode": "instrument", "melody": true,
                                                      "instruments": ["Bass"], "stemsCount": 1})"));

    ASSERT_TRUE (testing::pumpUntil ([this] { return lastSent ("generation")["status"].toString() == "failed"; }, 30000));
    const auto answer = lastSent ("generation");
    EXPECT_EQ (answer["requestId"].toString(), "req-tune");
    EXPECT_EQ (answer["messageCode"].toString(), "melodyGone");
    EXPECT_EQ (answer["file"].toString(), "tune.mid");
    EXPECT_EQ (runRequests(), 0) << "the service heard of the run, and may have charged for it";

    // The page was told first that the melody is gone, and the plug-in
    // holds none any more.
    const auto names = sentNames();
    EXPECT_EQ (page.sentNamed ("generation").size(), 1u);
    EXPECT_GE (names.indexOf ("melody"), 0);
    EXPECT_LT (names.indexOf ("melody"), names.indexOf ("generation"));
    EXPECT_EQ (juce::JSON::toString (lastSent ("melody"), true), "{}");
    EXPECT_EQ (processor.workspace.melody.path, juce::File());
}

} // namespace
} // namespace quill_ark
