#include "StandInSession.h"

#include "foundation/ApiSettings.h"
#include "foundation/BrowserOpener.h"
#include "foundation/Keychain.h"

#include <cstdlib>

namespace quill_ark::bench
{

StandInSession::StandInSession (const juce::StringArray& standInArguments)
{
    for (const auto* name : { "HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME" })
        setenv (name, scratch.folder.getChildFile (name).getFullPathName().toRawUTF8(), 1);

    keychain::setBackendForTesting (&keychain);
    api::setBrowserProgramForTesting ("true");

    gui = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    // A bare X server lacks the window manager's atoms JUCE asks about;
    // hosts keep a handler that lets those errors pass.
    juce::Desktop::getInstance().getDisplays();
    hostErrorHandler = std::make_unique<ScopedXErrorTrap>();

    auto arguments = standInArguments;
    arguments.addArray ({ "--confirm-sign-in", "--quiet" });
    service = std::make_unique<testing::StandInProcess> (scratch.folder, arguments);

    // On failure the object is still constructed; the origins stay as they were and `why` holds
    // the reason.
    if (service->waitUntilListening())
        api::setOriginsForTesting (service->origin(), service->origin());
    else
        why = "the stand-in did not start: " + service->output().trim();
}

StandInSession::~StandInSession()
{
    api::resetOriginsForTesting();
    service.reset();
    hostErrorHandler.reset();
    gui.reset();
    // The backend is a member of this object, so the pointer to it must be cleared before the
    // members are destroyed.
    keychain::setBackendForTesting (nullptr);
}

} // namespace quill_ark::bench
