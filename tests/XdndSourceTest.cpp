#include <plugin/XdndSource.h>

#include "support/DragFixtures.h"

#include <gtest/gtest.h>

using namespace quill_ark;
using namespace quill_ark::testing;

namespace
{
    /** Drags the file from an empty spot of the screen onto the target's
        window, button held from start to end, and returns how our source
        says it ended. */
    std::optional<DragOutcome> dragOnto (GtkDropTarget& target, const juce::File& file)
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
            xdotool ({ "mouseup", "1" });
            pumpUntil ([&] { return outcome.has_value(); }, 40000);
        }
        else
        {
            xdotool ({ "mouseup", "1" });
        }

        return outcome;
    }

    struct Case
    {
        const char* mode;
        DragOutcome expected;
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

        GtkDropTarget target (c.mode, { 400, 300 });
        ASSERT_TRUE (target.waitUntilReady()) << target.report();

        const auto stem = makeStem();
        const auto outcome = dragOnto (target, stem);

        ASSERT_TRUE (outcome.has_value()) << "the drag never ended";
        EXPECT_EQ (describe (*outcome), describe (c.expected));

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

TEST (XdndUriList, PathsArePercentEscapedFileUris)
{
    const auto list = XdndSource::makeUriList ({ juce::String::fromUTF8 ("/a b/ü%.wav"), "/plain/x-y_z.~1.wav" });
    EXPECT_EQ (list, "file:///a%20b/%C3%BC%25.wav\r\nfile:///plain/x-y_z.~1.wav\r\n");
}
