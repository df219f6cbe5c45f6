/*
 * Holds the work the service does on its worker: a generate run or the reading back of an earlier
 * turn, chosen by mode. A generate run checks sizes, hashes the files, opens or reuses a session,
 * uploads, posts the request and publishes the answer as a state. Its order matters, since files,
 * digests and upload records are matched by position. A recover run leaves its result in
 * recoveredRun instead and announces it. A generate run asked to stop returns at its checkpoints
 * without publishing a final state.
 */
#include "GenerationService.h"

#include "AnswerFields.h"
#include "GenerationRequestBody.h"
#include "ServiceAddresses.h"

#include "foundation/ApiIdentity.h"
#include "foundation/JsonReading.h"
#include "foundation/Log.h"
#include "foundation/LogRedaction.h"

namespace quill_ark
{
namespace
{
    constexpr const char* tag = "gen";
    constexpr const char* unreachableMessage = "Could not reach the server. Check your connection.";

    void logLine (log::Level level, const juce::String& message)
    {
        if (log::isEnabled (level))
            log::write (level, tag, message);
    }

    bool isSuccess (int status) { return status >= 200 && status <= 299; }

    // Status 0 stands for a request that got no answer, so it is logged as a word rather than as a
    // number.
    juce::String statusText (int status) { return status == 0 ? juce::String ("unreachable") : juce::String (status); }

    /** The agent's refusal carried by a refused user request, or "". */
    juce::String agentRefusal (const juce::var& answer)
    {
        const auto& detail = answer["details"]["aiAgentRequestResponse"];

        // The agent's raw message is preferred; its error field is read only when that is empty.
        if (auto text = api::getStringProperty (detail, { "raw", "message" }); text.isNotEmpty())
            return text;

        // The agent's own parse failure says nothing the user can act on.
        const auto error = api::getStringProperty (detail, { "error" });
        return error == "Invalid JSON response" ? juce::String() : error;
    }

    /** Whether an answer of a dialog is this plug-in's kind of result. */
    bool isOurs (const juce::var& value)
    {
        return api::isJsonObject (value) && api::getStringProperty (value, { "dataType" }) == "quillArk";
    }

    /** The dialog's answer that belongs to this run: "answer" when it is
        ours, else the last of "answers" that is; void when none. */
    juce::var answerOfRun (const juce::var& dialog)
    {
        if (isOurs (dialog["answer"]))
            return dialog["answer"];

        // Walks from the end so that the newest position wins: with ours at indexes 0 and 2, index
        // 2 is returned.
        if (const auto* answers = dialog["answers"].getArray())
            for (int i = answers->size(); --i >= 0;)
                if (isOurs (answers->getReference (i)))
                    return answers->getReference (i);

        return {};
    }

    // Statuses 403, 402 and 0 get fixed sentences whatever the body says. Other refusals use the
    // server's text, extended by the agent's reason when there is one: "Failed" and "too long"
    // become "Failed: too long".
    juce::String refusalMessage (const api::Response& response)
    {
        switch (response.statusCode)
        {
            case 403: return "A subscription is required to generate.";
            case 402: return "You're out of tokens.";
            case 0:   return unreachableMessage;
            default:  break;
        }

        const auto text = api::getStringProperty (response.json, { "error", "message" });

        if (text.isEmpty())
            return "The request was refused.";

        const auto refusal = agentRefusal (response.json);
        return refusal.isNotEmpty() ? text + ": " + refusal : text;
    }
} // namespace

// mode is set before the worker starts and read here once, so it must not change while a run is
// under way.
void GenerationService::runService()
{
    if (mode == Mode::recover)
        runRecover();
    else
        runGenerate();
}

// Opens a session for the given context key and remembers both. On failure it fills error and
// returns false, leaving the former session and key as they were, so a later run with the former
// context can still reuse them.
bool GenerationService::openSession (const juce::String& key, const juce::String& accessToken, juce::String& error)
{
    reportProgress ("Starting a session");

    auto body = juce::var (new juce::DynamicObject());
    body.getDynamicObject()->setProperty ("name", "quillark request");
    const auto response = api::post ("/dialogs/session", body, accessToken);

    if (! isSuccess (response.statusCode))
    {
        const auto text = api::getStringProperty (response.json, { "error", "message" });
        error = response.statusCode == 0 ? juce::String (unreachableMessage)
                                         : (text.isNotEmpty() ? text : juce::String ("Could not start a session."));
        return false;
    }

    auto uuid = api::getStringProperty (response.json, { "uuid", "sessionUuid" });

    // Falls back to searching the answer when the uuid is not directly under one of the two
    // expected names.
    if (uuid.isEmpty())
        uuid = findUuid (response.json, "session", { "sessionUuid" });

    if (uuid.isEmpty())
    {
        // Lists the field names of the answer, so that an unexpected shape can be diagnosed from
        // the message.
        error = "The session had no uuid. Fields: " + api::describeKeys (response.json);
        return false;
    }

    {
        // The network call is over by now, so the lock is held only for the assignment and
        // getState is not kept waiting on the server.
        const juce::ScopedLock sl (stateLock);
        sessionUuid = uuid;
    }

    // Set only once the uuid is known; a key stored without its session would let the next run
    // reuse the wrong one.
    sessionKey = key;
    logLine (log::info, "session " + log::networkText (uuid) + " opened");
    return true;
}

// Each failure before the post ends in a failed state that carries the request's id and melody
// name. Once the post is answered, publishAnswer decides the outcome.
void GenerationService::runGenerate()
{
    GenerationRequest request;

    {
        // Works on its own copy: the session uuid is filled in below without touching
        // pendingRequest, and no lock is held during the slow steps.
        const juce::ScopedLock sl (stateLock);
        request = pendingRequest;
    }

    const auto accessToken = authService->getAccessToken();

    juce::Array<juce::File> contextFiles;

    for (const auto& clip : request.context)
        contextFiles.add (clip.file);

    // Context, references, melody: the digests and the upload records must follow this order,
    // because userRequestBody finds each record by its index.
    auto files = contextFiles;
    files.addArray (request.references);

    if (request.hasMelody())
        files.add (request.melody);

    // Starts out as failed, so the early exits below only have to add a message.
    GenerationState result;
    result.phase = GenerationState::failed;
    result.requestId = request.requestId;
    result.melodyName = sentMelodyName (request);

    // A file over the limit ends the run before anything is read or sent:
    // hashing it alone could take minutes.
    if (const auto tooLarge = generation::refuseOversizedFiles (files); tooLarge.isNotEmpty())
    {
        result.message = tooLarge;
        setState (result);
        return;
    }

    const auto contextDigests = hashFiles (contextFiles);
    const auto referenceDigests = hashFiles (request.references);
    const auto melodyDigests = request.hasMelody() ? hashFiles ({ request.melody }) : juce::StringArray();

    // Hashing may have ended early because of the stop, so the digests must not be used for a
    // session key or an upload.
    if (stopRequested())
        return;

    // The session stands for the set of context audio: neither the clips'
    // order nor the references or the melody count.
    auto sortedDigests = contextDigests;
    // Sorts a copy, since contextDigests must stay in step with the files. Clips with digests "b2"
    // and "a1" give the key "a1+b2" in either order.
    sortedDigests.sort (false);
    const auto key = sortedDigests.joinIntoString ("+");

    juce::String error;
    juce::Array<juce::var> uploads;
    auto ready = true;

    // The uuid test matters for a request without context clips: its key is empty and would
    // otherwise match the empty key held before a session exists.
    if (sessionUuid.isNotEmpty() && key == sessionKey)
        logLine (log::debug, "reusing session " + log::networkText (sessionUuid) + " - Context unchanged");
    else
        ready = openSession (key, accessToken, error);

    if (ready)
    {
        // Joined in the same order as files, so that digest i describes file i.
        auto digests = contextDigests;
        digests.addArray (referenceDigests);
        digests.addArray (melodyDigests);

        ready = uploadFiles (files, digests, accessToken, uploads, error, request.hasMelody() ? "audio and melody" : "audio");
    }

    // Comes before the check of ready: an upload broken off by a stop is not reported to the user
    // as a failure.
    if (stopRequested())
        return;

    // Read only after the session step, which may have replaced it. The body and the fallback in
    // publishAnswer both use this copy.
    request.sessionUuid = sessionUuid;

    if (! ready)
    {
        result.message = error.isNotEmpty() ? error : juce::String ("The upload did not finish.");
        setState (result);
        return;
    }

    reportProgress ("Sending request");
    const auto body = generation::userRequestBody (request, uploads);

    juce::StringArray headers;

    // Line breaks are removed because one inside the value would end the header early.
    if (request.language.isNotEmpty())
        headers.add ("Accept-Language: " + api::withoutLineBreaks (request.language));

    const auto response = api::post ("/dialogs/dialog/user-request", body, accessToken, api::Reporting::normal, headers);

    // Accepted or refused, the request may have moved the balance.
    logLine (log::debug, "refreshing the balance after the request");
    authService->refreshTokens();

    publishAnswer (request, response);
}

// Turns the service's answer into the final state of a run. Acceptance needs both a success status
// and a socket address that may be opened; anything else is published as failed.
void GenerationService::publishAnswer (const GenerationRequest& request, const api::Response& response)
{
    const auto& answer = response.json;

    GenerationState result;
    result.phase = GenerationState::failed;
    result.requestId = request.requestId;
    result.melodyName = sentMelodyName (request);

    if (! isSuccess (response.statusCode))
    {
        // A cancelled request can look like an unreachable server, so a stop is checked before a
        // refusal is published.
        if (stopRequested())
            return;

        result.httpStatus = response.statusCode;
        result.message = refusalMessage (response);
        setState (result);
        return;
    }

    // Filled before the address is checked, so a failed state from here on still carries the ids,
    // and recover can read the turn back although its socket was unusable.
    auto& dialog = result.dialog;
    dialog.sessionUuid = findUuid (answer, "session", { "sessionUuid", "session_uuid" });
    dialog.requestUuid = findUuid (answer, "request", { "requestUuid", "request_uuid" });
    dialog.uuid = findField (answer, { "dialogUuid", "dialog_uuid" });

    // Without an id of its own the turn goes by the request's id, so both fields hold the same
    // value.
    if (dialog.uuid.isEmpty())
        dialog.uuid = dialog.requestUuid;

    if (dialog.sessionUuid.isEmpty())
        dialog.sessionUuid = request.sessionUuid;

    if (stopRequested())
        return;

    const auto address = findField (answer, { "websocketUrl", "webSocketUrl", "wsUrl", "socketUrl", "url" });

    if (address.isEmpty())
    {
        result.message = "No websocket URL in the response. Fields: " + api::describeKeys (answer);
        setState (result);
        return;
    }

    // The page opens this address: only wss, or ws to this computer.
    if (! addresses::isAllowedSocketAddress (address))
    {
        logLine (log::error, "refusing the WebSocket address " + log::abbreviate (log::redact (address), 200)
                                 + ": only wss, or ws to this computer, is allowed");
        result.message = "The server named a WebSocket address this plug-in does not open.";
        setState (result);
        return;
    }

    logLine (log::info, "accepted: dialog " + log::networkText (dialog.uuid) + ", request " + log::networkText (dialog.requestUuid)
                            + ", session " + log::networkText (dialog.sessionUuid));

    // Set last, after the checks above, so that a websocketUrl appears only together with the
    // accepted phase.
    result.phase = GenerationState::accepted;
    result.websocketUrl = address;
    setState (result);
}

// Reads a turn back and always leaves an object in recoveredRun: the run found, or the empty run
// when the id is empty, the request is refused or the answer has no dialog.
void GenerationService::runRecover()
{
    // The same preference as in recover: the request's id first, the dialog's id otherwise.
    const auto target = recoverTarget.requestUuid.isNotEmpty() ? recoverTarget.requestUuid : recoverTarget.uuid;
    // The id came from the service: it may only ever name one path segment.
    const auto segment = addresses::escapePathSegment (target);
    const auto accessToken = authService->getAccessToken();

    juce::var run;

    if (target.isNotEmpty())
    {
        const auto response = api::get ("/dialogs/dialog/uuid/" + segment, accessToken);
        const auto& dialog = response.json["dialog"];

        if (! isSuccess (response.statusCode))
        {
            logLine (log::info, "could not read turn " + log::networkText (segment) + " back: " + statusText (response.statusCode));
        }
        else if (! api::isJsonObject (dialog))
        {
            logLine (log::warn, "turn " + log::networkText (segment) + " came back in a shape with no dialog on it");
        }
        else
        {
            const auto answer = answerOfRun (dialog);
            // A dialog without an answer of ours counts as still running; an answer that states no
            // status gets no status property.
            const auto status = answer.isVoid() ? juce::String ("processing") : api::getStringProperty (answer, { "status" });
            const auto& result = answer["quillArk"];

            // Only an object can carry the run's fields (an array would
            // pass var::isObject and have no properties to set).
            run = api::isJsonObject (result) ? result : juce::var (new juce::DynamicObject());
            // Overwrites whatever ids the result carried, so the page can match the run to the
            // dialog it asked about. When run is the result itself, this changes the parsed
            // response, which nothing else uses afterwards.
            run.getDynamicObject()->setProperty ("uuid", recoverTarget.requestUuid);
            run.getDynamicObject()->setProperty ("dialogUuid", recoverTarget.uuid);
            generation::setIfNotEmpty (run, "status", status);

            logLine (log::info, "turn " + log::networkText (segment) + " is "
                                    + (status.isNotEmpty() ? log::networkText (status) : juce::String ("in no stated state")));
        }
    }

    if (run.isVoid())
        run = emptyRun (recoverTarget);

    {
        // Stored before the change message goes out, so a listener that reacts to it finds the run
        // through takeRecoveredRun.
        const juce::ScopedLock sl (stateLock);
        recoveredRun = run;
    }

    sendChangeMessage();
}

} // namespace quill_ark
