#pragma once

#include "GenerationRecords.h"
#include "GenerationUpload.h"
#include "GenerationWarmUp.h"

#include "account/AuthService.h"
#include "foundation/ServiceThread.h"

#include <juce_events/juce_events.h>

namespace quill_ark
{

/** Runs the plug-in's generation requests against the REST API on its
    worker thread "Quillark generation" and publishes what it knows as a
    GenerationState. One per plug-in instance, owned by the processor, so a
    request in flight survives the editor.

    Each start of the worker runs one job: a generate run (open or reuse an
    API session, upload the audio, send the user request) or a recover run
    (read a submitted run back). The worker is never killed: reset() and the
    destructor cancel its request in flight, then wait for it. Listeners hear
    of every state change and every stored read-back by change broadcast. */
class GenerationService : public juce::ChangeBroadcaster,
                          private ServiceThread
{
public:
    enum class Mode : int
    {
        generate = 0,
        recover = 1
    };

    using HashedFile = generation::HashedFile;
    using UploadedFile = generation::UploadedFile;

    /** Members as for a fresh instance; the worker is not started. Message thread. */
    GenerationService();

    /** Stops the worker (cancelling its request), then forgets everything.
        Message thread. */
    ~GenerationService() override;

    /** Refuses the request while the worker runs or when the balance is
        spent; otherwise stores it and starts a generate run, which fails at
        once (notStartedMessage) when no thread could be had. Message
        thread. */
    void submit (GenerationRequest request);

    /** The failed state's message when the worker's thread would not start. */
    static constexpr const char* notStartedMessage = "The request could not be started. Try again in a moment.";

    /** Reads back the run the current state names, or reports the empty run
        when there is none, the worker is busy or no thread could be had.
        Message thread. */
    void recover();

    /** Stops the worker and forgets the state, the pending request, the
        session and the uploaded files (digests stay: each is checked against
        its file before use). Broadcasts nothing. Message thread. */
    void reset();

    /** The run object of the last read-back, or void; void afterwards.
        Message thread. */
    juce::var takeRecoveredRun();

    /** A copy of the state. Any thread. */
    GenerationState getState() const;

    /** Replaces the state, logs it and broadcasts. Worker or message thread. */
    void setState (GenerationState newState);

    /** Republishes the state as submitting with this progress text. The
        worker and the upload workers. */
    void reportProgress (const juce::String& text);

    /** Wakes the generation backend with a ping, at most once every 90 s in
        the whole process, and only for a signed-in user. Returns at once.
        Message thread. */
    static void warmUp (const juce::String& accessToken);

    /** Answer readers of the run (see services/AnswerFields.h). */
    static juce::String findField (const juce::var& value, std::initializer_list<const char*> keys);
    static juce::String findUuid (const juce::var& value, const char* name, std::initializer_list<const char*> keys);

    /** Whether the worker runs a job. Any thread. */
    bool isBusy() const { return isRunning(); }

   #if QUILLARK_TEST_HOOKS
    /** Test builds: the upload's time limits. Call while the worker is idle. */
    void setUploadLimitsForTesting (const api::UploadLimits& limits) { uploadLimits = limits; }
    /** Test builds: the clock of the warm-up throttle (ms since 1970);
        nullptr restores the real one. Also forgets the last ping. */
    static void setWarmUpClockForTesting (juce::int64 (*clock)());
   #endif

private:
    // The worker's body (GenerationRun.cpp).
    void runService() override;
    void runGenerate();
    void runRecover();
    bool openSession (const juce::String& key, const juce::String& accessToken, juce::String& error);
    void publishAnswer (const GenerationRequest& request, const api::Response& response);

    // The upload step (GenerationService.cpp).
    juce::StringArray hashFiles (const juce::Array<juce::File>& files);
    bool uploadFiles (const juce::Array<juce::File>& files,
                      const juce::StringArray& hashes,
                      const juce::String& accessToken,
                      juce::Array<juce::var>& uploaded,
                      juce::String& error,
                      const juce::String& label);
    bool stopRequested();

    /** Logs a state just stored and broadcasts it. */
    void announce (const GenerationState& newState);

    mutable juce::CriticalSection stateLock;
    GenerationState state;
    GenerationRequest pendingRequest;
    Mode mode = Mode::generate;
    GenerationState::Dialog recoverTarget;
    juce::var recoveredRun;
    juce::String sessionUuid;
    juce::String sessionKey;
    generation::UploadCache uploadedFiles;
    generation::DigestCache fileHashes;
    api::UploadLimits uploadLimits;
    juce::SharedResourcePointer<AuthService> authService;
    /** Keeps the process's warm-up thread owner alive while this service is. */
    juce::SharedResourcePointer<GenerationWarmUp> warmUpOwner;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GenerationService)
};

} // namespace quill_ark
