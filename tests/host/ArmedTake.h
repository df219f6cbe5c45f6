#pragma once

#include "HostSupport.h"

namespace host_support
{

/** Plays the plug-in with a looping transport and a known signal and MIDI on
    an audio thread of the host's own, opens its window, arms an audio and a
    melody capture through the page's own events (the page helper's test
    driver, in QUILLARK_TEST_DRIVER_DIR), rolls a few passes round the loop and
    checks what the user gets: with a format that carries the host's loop, a
    take of exactly the loop holding the signal of its first pass and the
    notes played in it, both announced to the page; with one that does not
    (LV2), the page's message asking for a loop, and no take. Needs a display. */
void checkArmedTake (Checks& checks, juce::AudioPluginInstance& plugin, bool formatCarriesLoops);

} // namespace host_support
