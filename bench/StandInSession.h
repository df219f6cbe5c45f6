#pragma once

#include "support/MemoryKeychain.h"
#include "support/StandInProcess.h"

#include "Benchmark.h"

#include "plugin/XErrorTrap.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace quill_ark::bench
{

/** What a bench of the real editor runs in: a scratch home (the settings,
    caches and logs go there, never to the user's own), a keychain in memory,
    no browser, the GUI, and the whole-service stand-in (standin/, run by
    node) that the plug-in talks to. Message thread. */
class StandInSession
{
public:
    /** Starts the stand-in with these extra command-line arguments. */
    explicit StandInSession (const juce::StringArray& standInArguments);
    ~StandInSession();

    /** Why the session cannot be used, or "" when the stand-in listens. */
    const juce::String& problem() const { return why; }

    testing::StandInProcess& standIn() { return *service; }
    const juce::File& home() const { return scratch.folder; }

private:
    ScratchFolder scratch;
    testing::MemoryKeychain keychain;
    juce::String why;
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> gui;
    std::unique_ptr<ScopedXErrorTrap> hostErrorHandler;
    std::unique_ptr<testing::StandInProcess> service;

    JUCE_DECLARE_NON_COPYABLE (StandInSession)
};

} // namespace quill_ark::bench
