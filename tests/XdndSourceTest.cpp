/*
 * Drives XdndSource with a real pointer against a GTK drop window, and checks both the outcome the
 * source reports and what the target wrote down. Each drag runs through dragOnto: press, start the
 * drag, move in steps, release, then pump until the outcome callback has fired. The fixture's
 * dragWith adds the checks shared by the plain accept and refuse cases, while the slow target
 * calls dragOnto itself to observe the waiting state. The URI list format is tested separately,
 * without a drag.
 */
#include <plugin/XdndSource.h>

#include "support/DragFixtures.h"

#include <gtest/gtest.h>

using namespace quill_ark;
using namespace quill_ark::testing;

namespace
{
    /** Drags the file from an empty spot of the screen onto the target's
        window, button held from start to end, and returns how our source
        says it ended; `awaitedAnswer` tells whether the source said it was
        waiting for the target's answer after the release. */
    std::optional<DragOutcome> dragOnto (GtkDropTarget& target, const juce::File& file, bool* awaitedAnswer = nullptr)
    {
        auto connection = XConnection::get();

        if (connection == nullptr)
            return std::nullopt;

        XdndSource source (connection);
        std::optional<DragOutcome> outcome;
        const juce::Point<int> start (20, 20);

        if (! xdotool ({ "mousemove", "20", "20", "mousedown", "1" }))
            return std::nullopt;

        const auto started = source.startDrag ({ file.getFullPathName() },
                                               [&] (DragOutcome ended) { outcome = ended; });
        EXPECT_TRUE (started);

        if (started)
        {
            movePointerInSteps (start, target.centre(), 6);
            EXPECT_FALSE (source.isAwaitingAnswer()) << "nothing is dropped while the button is held";
            xdotool ({ "mouseup", "1" });
            // Stops at whichever comes first, the waiting state or the outcome. An outcome already
            // present makes this false, so a wait that was never observed is not reported as one.
            const auto awaited = pumpUntil ([&] { return source.isAwaitingAnswer() || outcome.has_value(); }, 40000)
                                 && ! outcome.has_value();
            pumpUntil ([&] { return outcome.has_value(); }, 40000);
            EXPECT_FALSE (source.isAwaitingAnswer());

            if (awaitedAnswer != nullptr)
                *awaitedAnswer = awaited;
        }
        else
        {
            // Without this release the button would stay down for whatever runs next.
            xdotool ({ "mouseup", "1" });
        }

        return outcome;
    }

    struct Case
    {
        const char* mode;
        DragOutcome expected;
        // Kept apart from the outcome because a target can read the data and still refuse the
        // drop.
        bool targetReadsTheData;
    };
}

class XdndSourceTest : public ::testing::Test
{
protected:
    TemporaryFolder folder;

    juce::File makeStem()
    {
        // A name that needs escaping in a URI.
        auto file = folder / "drum stem #1.wav";
        file.replaceWithText ("RIFF");
        return file;
    }

    void dragWith (const Case& c)
    {
        QUILLARK_DRAG_NEEDS_DISPLAY();

        // The window is 300 pixels square, so placed here it leaves the drag's start at 20, 20
        // outside.
        GtkDropTarget target (c.mode, { 400, 300 });
        ASSERT_TRUE (target.waitUntilReady()) << target.report();

        const auto stem = makeStem();
        const auto outcome = dragOnto (target, stem);

        ASSERT_TRUE (outcome.has_value()) << "the drag never ended";
        EXPECT_EQ (describe (*outcome), describe (c.expected));

        // Only the file name is written escaped (space as %20, # as %23); the folder's path is
        // used as it is, so it must need no escaping.
        const auto uri = "file://" + stem.getParentDirectory().getFullPathName() + "/drum%20stem%20%231.wav";

        if (c.targetReadsTheData)
            EXPECT_TRUE (target.report().contains ("dropped " + uri)) << target.report();
        else
            EXPECT_FALSE (target.report().contains ("dropped")) << target.report();

        // The file is the caller's to keep or roll back, never the source's.
        EXPECT_TRUE (stem.existsAsFile());
    }
};

TEST_F (XdndSourceTest, GtkTargetThatAcceptsGetsTheFile)
{
    dragWith ({ "accept", DragOutcome::accepted, true });
}

TEST_F (XdndSourceTest, GtkTargetThatRefusesWhileMoving)
{
    dragWith ({ "refuse", DragOutcome::refused, false });
}

TEST_F (XdndSourceTest, GtkTargetThatRefusesAtTheEnd)
{
    dragWith ({ "refuse-at-end", DragOutcome::refused, true });
}

TEST_F (XdndSourceTest, ASlowTargetIsAwaitedAfterTheDropUntilItAnswers)
{
    QUILLARK_DRAG_NEEDS_DISPLAY();

    GtkDropTarget target ("accept-late", { 400, 300 });
    ASSERT_TRUE (target.waitUntilReady()) << target.report();

    bool awaited = false;
    // This target finishes the drop 1.5 s after reading the data, which gives the pump time to see
    // the waiting state.
    const auto outcome = dragOnto (target, makeStem(), &awaited);

    ASSERT_TRUE (outcome.has_value()) << "the drag never ended";
    EXPECT_EQ (describe (*outcome), "accepted");
    EXPECT_TRUE (awaited) << "the source must say it waits while the target reads the files";
}

TEST (XdndUriList, PathsArePercentEscapedFileUris)
{
    // Escaping works on UTF-8 bytes: ü becomes %C3%BC and % becomes %25, while slashes and - _ . ~
    // stay. Every entry ends in CRLF, the last included.
    const auto list = XdndSource::makeUriList ({ juce::String::fromUTF8 ("/a b/ü%.wav"), "/plain/x-y_z.~1.wav" });
    EXPECT_EQ (list, "file:///a%20b/%C3%BC%25.wav\r\nfile:///plain/x-y_z.~1.wav\r\n");
}
