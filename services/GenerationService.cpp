/*
 * Runs the controlling side of generation: it accepts or refuses a request, starts the worker and
 * hands out its results. Callers use submit or recover, wait for a change message and then read
 * getState or takeRecoveredRun. State, the pending request and the recovered run are shared with
 * the worker under stateLock; mode and recoverTarget have no lock and are written only before the
 * worker starts. The warm-up ping stands apart, limited by a clock shared across the process.
 */
#include "GenerationService.h"

#include "AnswerFields.h"

#include "foundation/Log.h"
#include "foundation/LogRedaction.h"

#include <atomic>

namespace quill_ark
{
namespace
{
    constexpr const char* tag = "gen";
    constexpr juce::int64 warmUpIntervalMs = 90000;

    void logLine (log::Level level, const juce::String& message)
    {
        if (log::isEnabled (level))
            log::write (level, tag, message);
    }

    juce::int64 systemClock() { return juce::Time::currentTimeMillis(); }

    // Held as a replaceable function so that the interval can be tested without waiting.
    std::atomic<juce::int64 (*)()> warmUpClock { &systemClock };

    /** The time of the process's last warm-up ping, 0 before the first;
        shared by every instance in the process. */
    std::atomic<juce::int64>& lastWarmedUpAt()
    {
        static std::atomic<juce::int64> last { 0 };
        return last;
    }

    juce::String orDash (const juce::String& text) { return text.isNotEmpty() ? text : juce::String ("-"); }

    // Only an unset value gives the dash; a value of 0 is printed as "0".
    template <typename Value>
    juce::String orDash (const std::optional<Value>& value)
    {
        return value.has_value() ? juce::String (*value) : juce::String ("-");
    }

    // Unset instruments print as "-", an empty list as "[]" and two names as "[bass|keys]". The
    // chat text is logged only as a redacted excerpt of limited length.
    juce::String describeSubmission (const GenerationRequest& r, double balance)
    {
        const auto instruments = r.instruments.has_value() ? "[" + r.instruments->joinIntoString ("|") + "]" : juce::String ("-");
        const auto chat = r.chatText.isNotEmpty() ? "\"" + log::redactedExcerpt (r.chatText, 200) + "\"" : juce::String ("-");

        return "submit " + r.requestId + " mode=" + orDash (r.promptMode) + " bpm=" + juce::String (r.bpm)
               + " timeSig=" + orDash (r.timeSignature) + " key=" + orDash (r.key) + " genre=" + orDash (r.genre)
               + " variations=" + orDash (r.variations) + " instruments=" + instruments + " stems=" + orDash (r.stemsCount)
               + " chatText=" + chat + " context=" + juce::String (r.context.size()) + " clip(s) over "
               + juce::String (r.contextDuration, 2) + "s media=" + juce::String (r.references.size()) + " file(s) melody="
               + (r.hasMelody() ? r.melody.getFileName() : juce::String ("-")) + " balance=" + juce::String (balance);
    }
} // namespace

GenerationService::GenerationService()
    : ServiceThread ("Quillark generation")
{
}

GenerationService::~GenerationService()
{
    // Cancels a request in flight, so this never waits out a time-out.
    stopService();
}

// Answers through the state rather than a return value: each way out has published submitting or
// failed under the new request's id.
void GenerationService::submit (GenerationRequest request)
{
    if (isRunning())
    {
        logLine (log::warn, "submit refused: request " + request.requestId + " arrived while another is still in flight");

        GenerationState refused;
        refused.phase = GenerationState::failed;
        refused.requestId = request.requestId;
        refused.message = "The previous request is still finishing. Try again in a moment.";
        setState (refused);
        return;
    }

    const auto balance = authService->getState().profile.tokenBalance;

    if (log::isEnabled (log::info))
        log::write (log::info, tag, describeSubmission (request, balance));

    // Filled before the request is moved into pendingRequest, because its id and melody name
    // cannot be relied on afterwards.
    GenerationState next;
    next.phase = GenerationState::submitting;
    next.requestId = request.requestId;
    next.melodyName = sentMelodyName (request);

    {
        const juce::ScopedLock sl (stateLock);
        pendingRequest = std::move (request);
    }

    // Uses the balance the account service last held and sends nothing. Status and sentence match
    // those of a 402 from the server, so the page can treat both alike.
    if (balance <= 0.0)
    {
        logLine (log::warn, "refused before sending: the plugin believes the balance is " + juce::String (balance));
        next.phase = GenerationState::failed;
        next.httpStatus = 402;
        next.message = "You're out of tokens.";
        setState (next);
        return;
    }

    // Published before the worker starts; done afterwards, it could overwrite progress or a result
    // the worker had already reported.
    setState (next);
    // The worker reads this without a lock, so it has to be in place before startService.
    mode = Mode::generate;

    if (! startService())
    {
        next.phase = GenerationState::failed;
        next.message = notStartedMessage;
        setState (next);
    }
}

// Reads the last run's turn back on the worker. The caller gets a change message and a run in each
// case: from the worker if it starts, otherwise an empty run from here.
void GenerationService::recover()
{
    const auto dialog = getState().dialog;
    const auto target = dialog.requestUuid.isNotEmpty() ? dialog.requestUuid : dialog.uuid;
    const auto busy = isRunning();

    if (target.isNotEmpty() && ! busy)
    {
        // Written without a lock, which works because the worker was just found not to be running.
        recoverTarget = dialog;
        mode = Mode::recover;

        if (startService())
            return;
    }
    else
    {
        logLine (log::info, (target.isEmpty() ? "recover skipped: no turn on request " : "recover skipped: worker busy, request ")
                                + dialog.requestUuid);
    }

    // Nothing to recover now, or no thread to recover it on (no memory for
    // one): the page still gets its answer.
    {
        const juce::ScopedLock sl (stateLock);
        recoveredRun = emptyRun (dialog);
    }

    sendChangeMessage();
}

// Stops the worker first, since a run still going could write its session, uploads or state back
// after they were cleared. The file hashes stay, as they describe files and not a session. No
// change message is sent from here.
void GenerationService::reset()
{
    stopService();

    const juce::ScopedLock sl (stateLock);
    state = {};
    pendingRequest = {};
    recoverTarget = {};
    recoveredRun = juce::var();
    sessionUuid = {};
    sessionKey = {};
    uploadedFiles.clear();
    logLine (log::info, "reset");
}

// Hands the run over once: a second call gets a void var until another recover finishes.
juce::var GenerationService::takeRecoveredRun()
{
    const juce::ScopedLock sl (stateLock);
    auto run = std::move (recoveredRun);
    recoveredRun = juce::var();
    return run;
}

GenerationState GenerationService::getState() const
{
    const juce::ScopedLock sl (stateLock);
    return state;
}

// Stores first and announces after the lock is released, so logging does not hold up a thread that
// wants the state.
void GenerationService::setState (GenerationState newState)
{
    {
        const juce::ScopedLock sl (stateLock);
        state = newState;
    }

    announce (newState);
}

// Changes only the phase and the text and keeps the request id and melody name that submit stored.
// Reading and writing happen under one lock, so no other change can slip in between and be lost.
void GenerationService::reportProgress (const juce::String& text)
{
    GenerationState copy;

    {
        const juce::ScopedLock sl (stateLock);
        copy = state;
        copy.phase = GenerationState::submitting;
        copy.message = text;
        state = copy;
    }

    announce (copy);
}

// A failure is logged as an error with its status, left out when it is 0; other phases are logged
// only at debug level.
void GenerationService::announce (const GenerationState& newState)
{
    if (newState.phase == GenerationState::failed)
    {
        if (log::isEnabled (log::error))
            log::write (log::error, tag, "request " + newState.requestId + " failed"
                                             + (newState.httpStatus != 0 ? " (HTTP " + juce::String (newState.httpStatus) + ")" : juce::String())
                                             + ": " + log::networkText (newState.message));
    }
    else if (log::isEnabled (log::debug))
    {
        log::write (log::debug, tag, "request " + newState.requestId + " " + phaseLogText (newState.phase)
                                         + (newState.message.isNotEmpty() ? " - " + log::networkText (newState.message) : juce::String()));
    }

    // Asynchronous, and messages may coalesce: a listener sees the latest
    // state, not every one.
    sendChangeMessage();
}

void GenerationService::warmUp (const juce::String& accessToken)
{
    if (accessToken.isEmpty())
        return;

    auto& last = lastWarmedUpAt();
    const auto now = warmUpClock.load()();
    auto previous = last.load();

    // With a ping at 100000, a call at 150000 is 50000 ms later and returns; one at 190000 is
    // exactly 90000 later and goes on. The value 0 means no ping yet and skips the comparison.
    if (previous != 0 && now - previous < warmUpIntervalMs)
        return;

    // Of several instances adding clips at the same moment, one pings.
    if (! last.compare_exchange_strong (previous, now))
        return;

    logLine (log::info, "warming up the generation backend");

    const juce::SharedResourcePointer<GenerationWarmUp> owner;
    owner->ping (accessToken);
}

#if QUILLARK_TEST_HOOKS
// A null clock restores the system clock. Clearing the last time lets the next warmUp with a token
// ping at once.
void GenerationService::setWarmUpClockForTesting (juce::int64 (*clock)())
{
    warmUpClock = clock != nullptr ? clock : &systemClock;
    lastWarmedUpAt() = 0;
}
#endif

juce::String GenerationService::findField (const juce::var& value, std::initializer_list<const char*> keys)
{
    return answers::findField (value, keys);
}

juce::String GenerationService::findUuid (const juce::var& value, const char* name, std::initializer_list<const char*> keys)
{
    return answers::findUuid (value, name, keys);
}

// Passes the service's own fileHashes along, so the same store serves one run after another.
juce::StringArray GenerationService::hashFiles (const juce::Array<juce::File>& files)
{
    return generation::hashFiles (files, fileHashes);
}

// Either signal is enough: the thread being told to exit or its token being cancelled. The run
// asks this between its slow steps.
bool GenerationService::stopRequested()
{
    return threadShouldExit() || getCancelToken().isCancelled();
}

// Collects what the upload needs into a job. Its callbacks and pointers refer to this service, so
// the job must not outlive it.
bool GenerationService::uploadFiles (const juce::Array<juce::File>& files,
                                     const juce::StringArray& hashes,
                                     const juce::String& accessToken,
                                     juce::Array<juce::var>& uploaded,
                                     juce::String& error,
                                     const juce::String& label)
{
    generation::UploadJob job;
    // Read after the session step of runGenerate; before that it could still name the former
    // session.
    job.sessionUuid = sessionUuid;
    job.accessToken = accessToken;
    job.label = label;
    job.reportProgress = [this] (const juce::String& text) { reportProgress (text); };
    job.stopRequested = [this] { return stopRequested(); };
    job.cancelToken = &getCancelToken();
    job.limits = uploadLimits;
    job.hashedAs = &fileHashes;
    // uploadedFiles is kept by the service between runs and emptied by reset, while uploaded and
    // error belong to this run alone.
    return generation::uploadFiles (files, hashes, job, uploadedFiles, uploaded, error);
}

} // namespace quill_ark
