/*
 * Plays scripted presses, moves and releases to a hotspot and checks the drags and clicks it
 * reports. A press turns into a single drag once the pointer is 5 points or more away, and
 * otherwise into a click on release. The callbacks have to be set before bringNativeViewToFront,
 * which puts them into effect.
 */
#include <plugin/ExternalDragHotspot.h>

#include <gtest/gtest.h>

using namespace quill_ark;

namespace
{
    struct Recorder
    {
        int drags = 0;
        std::vector<bool> clicks;

        void attach (ExternalDragHotspot& hotspot)
        {
            hotspot.onDragStart = [this] { ++drags; };
            hotspot.onClick = [this] (bool additive) { clicks.push_back (additive); };
            // Comes last, since callbacks assigned after this call would have no effect until the
            // next one.
            hotspot.bringNativeViewToFront();
        }
    };

    struct Step
    {
        enum Kind { press, move, release } kind;
        // The position counts only for a press or a move, and additive only for a release.
        double x = 0, y = 0;
        bool additive = false;
    };

    void play (ExternalDragHotspot& hotspot, const std::vector<Step>& steps)
    {
        for (const auto& s : steps)
        {
            switch (s.kind)
            {
                case Step::press:   hotspot.handlePress ({ s.x, s.y }); break;
                case Step::move:    hotspot.handleMotion ({ s.x, s.y }); break;
                case Step::release: hotspot.handleRelease (s.additive); break;
            }
        }
    }
}

TEST (ExternalDragHotspot, DragsAndClicksFromPointerEvents)
{

    struct Case
    {
        const char* name;
        std::vector<Step> steps;
        int drags;
        std::vector<bool> clicks;
    };

    // Distance is measured in a straight line from the press: (10, 10) to (13, 14) is 3 across and
    // 4 down, so exactly 5, and drags. A drag uses up the press, so neither coming back to the
    // start nor the release then gives a click.
    const Case cases[] = {
        { "press and release in place is a click", { { Step::press, 10, 10 }, { Step::release } }, 0, { false } },
        { "a movement of exactly 5 points drags", { { Step::press, 10, 10 }, { Step::move, 13, 14 }, { Step::release } }, 1, {} },
        { "4.9 points is still a click", { { Step::press, 10, 10 }, { Step::move, 14.9, 10 }, { Step::release } }, 0, { false } },
        { "one drag per press however far it goes",
          { { Step::press, 0, 0 }, { Step::move, 6, 0 }, { Step::move, 60, 0 }, { Step::move, 0, 0 }, { Step::release } }, 1, {} },
        { "shift, control or super make the click additive", { { Step::press, 1, 1 }, { Step::release, 0, 0, true } }, 0, { true } },
        { "a release without a press is no click", { { Step::release } }, 0, {} },
        { "motion without a press does not drag", { { Step::move, 50, 50 } }, 0, {} },
        { "each press starts over",
          { { Step::press, 0, 0 }, { Step::move, 10, 0 }, { Step::release }, { Step::press, 0, 0 }, { Step::release, 0, 0, true } },
          1, { true } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new hotspot for each case, so a press left over from one cannot affect the next.
        ExternalDragHotspot hotspot;
        hotspot.setBounds (0, 0, 40, 40);
        Recorder recorder;
        recorder.attach (hotspot);

        play (hotspot, c.steps);

        EXPECT_EQ (recorder.drags, c.drags);
        EXPECT_EQ (recorder.clicks, c.clicks);
    }
}

TEST (ExternalDragHotspot, CallbacksTakeEffectWhenBroughtToFront)
{
    ExternalDragHotspot hotspot;
    int clicks = 0;
    hotspot.onClick = [&] (bool) { ++clicks; };

    play (hotspot, { { Step::press, 1, 1 }, { Step::release } });
    // This click is lost and not kept for later, which is why the count below is 1 and not 2.
    EXPECT_EQ (clicks, 0);

    hotspot.bringNativeViewToFront();
    play (hotspot, { { Step::press, 1, 1 }, { Step::release } });
    EXPECT_EQ (clicks, 1);
}
