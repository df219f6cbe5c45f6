#pragma once

#include "HostSupport.h"

namespace host_support
{

/** Plays the plug-in with a looping transport and a known signal and MIDI on
    an audio thread of the host's own, opens its window, signs in and presses
    the page's capture buttons as a user does (through the page helper's test
    driver, in QUILLARK_TEST_DRIVER_DIR, against the stand-in service), rolls
    a few passes round the loop and checks what the user gets: with a format
    that carries the host's loop, a take of exactly the loop holding the
    signal of its first pass and the notes played in it, both shown on the
    page, and a second take armed while the loop plays; with one that does
    not (LV2), buttons that cannot be pressed, a request for a loop, and no
    take. Needs a display. */
void checkArmedTake (Checks& checks, juce::AudioPluginInstance& plugin, bool formatCarriesLoops);

/** As checkArmedTake, with a take armed on the page while audio comes in;
    then the host switches the plug-in's input off, as a DAW does for an
    instrument on a MIDI track, and the check follows what the user sees:
    the take ends, the Context capture button is off with a hint saying no
    audio reaches the plug-in, the melody capture stays on, and a capture
    sent all the same is refused while the loop plays. Needs a display. */
void checkNoInputTake (Checks& checks, juce::AudioPluginInstance& plugin);

} // namespace host_support
