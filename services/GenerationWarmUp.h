#pragma once

#include "account/AuthService.h"
#include "foundation/BackgroundJob.h"

namespace quill_ark
{

/** The process's owner of the warm-up ping thread. Every GenerationService
    holds a share (juce::SharedResourcePointer<GenerationWarmUp>), so the
    ping never outlives the last of them: a host may unload the plug-in's
    library once its last instance has gone, and a thread still running its
    code would then crash the host. */
class GenerationWarmUp
{
public:
    GenerationWarmUp();

    /** Cancels a ping in flight and waits for its thread. */
    ~GenerationWarmUp();

    /** Sends one ping that wakes the generation backend, on a thread of its
        own, unless one is still running. Returns at once. Message thread. */
    void ping (const juce::String& accessToken);

    /** Whether a ping is running. Any thread. */
    bool isPinging() const { return job.isBusy(); }

private:
    // Declared before the job: the account service outlives the ping's
    // request, which goes through it.
    juce::SharedResourcePointer<AuthService> auth;
    BackgroundJob job { "Quillark warm-up" };

    JUCE_DECLARE_NON_COPYABLE (GenerationWarmUp)
};

} // namespace quill_ark
