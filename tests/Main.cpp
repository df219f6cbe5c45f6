#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// JUCE needs its message manager and its leak detector scope for the whole
// run; the tests pump the message loop themselves.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
