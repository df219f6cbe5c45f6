#pragma once

#include "MessageLoop.h"
#include "TemporaryFolder.h"

#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

namespace quill_ark::testing
{

/** Skips without a display, but fails where the run promised one. */
#define QUILLARK_DRAG_NEEDS_DISPLAY()                                                     \
    if (const auto* display = std::getenv ("DISPLAY"); display == nullptr || *display == 0) \
    {                                                                                    \
        if (std::getenv ("QUILLARK_REQUIRE_DISPLAY") != nullptr)                          \
            FAIL() << "QUILLARK_REQUIRE_DISPLAY is set but there is no DISPLAY";          \
        GTEST_SKIP() << "no display";                                                    \
    }

/** Runs xdotool with the arguments and waits until it has sent its events. */
inline bool xdotool (const juce::StringArray& arguments)
{
    juce::StringArray command { "xdotool" };
    command.addArray (arguments);
    juce::ChildProcess process;
    return process.start (command, 0) && process.waitForProcessToFinish (20000)
           && process.getExitCode() == 0;
}

/** Moves the pointer to a point in steps of the given count, as a hand
    would (each step is a motion event of its own). */
inline bool movePointerInSteps (juce::Point<int> from, juce::Point<int> to, int steps)
{
    for (int i = 1; i <= steps; ++i)
    {
        const auto at = from + (to - from) * i / steps;

        if (! xdotool ({ "mousemove", juce::String (at.x), juce::String (at.y) }))
            return false;
    }

    return true;
}

/** The GTK 3 program that takes (or refuses) file drops, 300 x 300 at a
    place on the screen, reporting to a file. */
class GtkDropTarget
{
public:
    GtkDropTarget (const juce::String& mode, juce::Point<int> topLeft)
        : origin (topLeft)
    {
        process.start (juce::StringArray { QUILLARK_TEST_GTK_DROP_TARGET, mode,
                                           juce::String (topLeft.x), juce::String (topLeft.y),
                                           reportFile().getFullPathName() }, 0);
    }

    ~GtkDropTarget() { process.kill(); }

    /** Waits until its window is on screen. */
    bool waitUntilReady() { return pumpUntil ([this] { return report().contains ("ready "); }, 30000); }

    juce::String report() const { return reportFile().loadFileAsString(); }

    juce::Point<int> centre() const { return origin + juce::Point<int> (150, 150); }

private:
    TemporaryFolder folder;
    juce::ChildProcess process;
    juce::Point<int> origin;

    juce::File reportFile() const { return folder / "report.txt"; }
};

} // namespace quill_ark::testing
