/*
 * Holds the clip list, the probing of each clip's file and the context range together, and
 * publishes the result to the page. A new clip is probed inline or on the worker; both ways end in
 * applyProbe, the worker's by way of probeFinished on the message thread. The id set `inspecting`
 * admits one background probe per clip, and an answer finds its clip by id, since the vector may
 * have moved or dropped it meanwhile. Adding, cropping, removing or re-probing a clip sets
 * workspace.clipsChanged, which key detection polls. A range moved by fitContextRange is flagged
 * in rangeUnsent, and emitClips sends it ahead of the list.
 */
#include "workspace/ContextClips.h"
#include "workspace/ClipPayload.h"
#include "workspace/ClipResolve.h"
#include "workspace/ContextRangeRule.h"
#include "workspace/CropRefit.h"
#include "workspace/PayloadValues.h"

#include "foundation/AudioFormats.h"
#include "foundation/AudioLengths.h"
#include "foundation/Log.h"

namespace quill_ark
{
namespace
{
// The level test spares the write alone: a caller has already built its text by the time this
// runs.
void logLine (log::Level level, const char* category, const juce::String& text)
{
    if (log::isEnabled (level))
        log::write (level, category, text);
}

// Readiness is not looked at, so a context clip still waiting for its probe counts too. An empty
// list gives false.
bool anyContextClip (const std::vector<WorkspaceState::DroppedClip>& clips)
{
    return std::any_of (clips.begin(), clips.end(), [] (const auto& c) { return ! c.generated; });
}
} // namespace

ContextClips::ContextClips (PageView& v, WorkspaceState& w, AudioCache& c, Options o)
    : view (v), workspace (w), cache (c), options (std::move (o))
{
    // Settled once here, because the constructor and the worker's jobs call registerFormats
    // without a null test.
    if (options.registerFormats == nullptr)
        options.registerFormats = registerAudioFormats;

    options.registerFormats (formats);
}

ContextClips::~ContextClips() = default;

void ContextClips::registerHandlers()
{
    // The handlers capture a bare `this`, so the view must not deliver these events after this
    // object is gone.
    view.addListener ("setContextRange", [this] (const juce::var& p) { setContextRange (p); });
    view.addListener ("trimClip", [this] (const juce::var& p) { trimClip (p); });
    view.addListener ("removeClip", [this] (const juce::var& p) { removeClip (p); });
}

// The pointer leads into the vector and holds until a clip is added or removed; code that waits
// keeps the id instead.
ContextClips::Clip* ContextClips::findClip (int id)
{
    for (auto& clip : workspace.clips)
        if (clip.id == id)
            return &clip;

    return nullptr;
}

void ContextClips::addClip (const juce::File& file, juce::int64 startSample, juce::int64 endSample,
                            const juce::String& source, double startSeconds, Inspection inspection)
{
    JUCE_ASSERT_MESSAGE_THREAD

    Clip clip;
    clip.id = workspace.nextClipId++;
    clip.file = file;
    clip.source = source;
    // The asked range is kept beside the range in use, which trimClip overwrites later. A start of
    // -480 is stored as 0 in both; the end is stored as given, -1 included.
    clip.startSample = clip.askedStartSample = juce::jmax ((juce::int64) 0, startSample);
    clip.endSample = clip.askedEndSample = endSample;
    clip.startSeconds = juce::jmax (0.0, startSeconds);

    if (inspection == Inspection::Now)
    {
        // On the message thread: a file whose length would take decoding
        // to count is left to the background probe.
        audio_lengths::KnownLengthsOnly knownLengthsOnly;
        const auto probe = probeClip (formats, file);

        if (knownLengthsOnly.refusedACount())
        {
            // The inline probe's answer is dropped and no attempt is counted; the clip joins the
            // worker's queue below like one added for the background.
            inspection = Inspection::Background;
        }
        else
        {
            // Counting this attempt leaves a clip that failed inline 39 of its 40 for
            // retryInspections.
            ++clip.inspectionAttempts;
            // The clip is still a local here, and warmAudio may be called with it, so that
            // callback cannot keep the reference.
            applyProbe (clip, probe);
        }
    }

    // A stem just downloaded means a run already woke the backend.
    if (source != "Generated" && options.warmUpGeneration)
        options.warmUpGeneration();

    // Adding may reallocate the vector, which ends every Clip pointer or reference taken before.
    workspace.clips.push_back (std::move (clip));
    workspace.clipsChanged = true;

    // Queued after the clip is in the list, and through back(), since the local has been moved
    // from.
    if (inspection == Inspection::Background)
        inspectClipInBackground (workspace.clips.back());
}

// False has two meanings: the probe failed, or the clip was ready before and still is. The earlier
// readiness is therefore read before clip_resolve::apply changes the clip.
bool ContextClips::applyProbe (Clip& clip, const ClipProbe& probe)
{
    JUCE_ASSERT_MESSAGE_THREAD

    const auto wasReady = clip.ready;
    const auto outcome = clip_resolve::apply (clip, probe);
    const auto named = "clip " + juce::String (clip.id) + ": ";

    switch (outcome)
    {
        // Not logged here, as the file may turn up on a later attempt; probeFinished reports it
        // once the attempts are used up.
        case clip_resolve::Outcome::missing:
            return false;

        case clip_resolve::Outcome::unreadable:
            logLine (log::error, "clip", named + "nothing can read " + clip.file.getFullPathName());
            return false;

        case clip_resolve::Outcome::outOfRange:
            logLine (log::error, "clip", named + "dropped range " + juce::String (clip.askedStartSample) + ".."
                                             + juce::String (clip.askedEndSample) + " is outside " + juce::String (probe.length)
                                             + " samples of " + clip.file.getFileName());
            return false;

        // Losing the crop is no failure: the clip goes on to be warmed and reported like a ready
        // one.
        case clip_resolve::Outcome::cropLost:
            logLine (log::warn, "clip", named + "its crop lies past the end of " + clip.file.getFileName()
                                            + " as it is now; using the whole file");
            break;

        case clip_resolve::Outcome::ready:
            break;
    }

    if (options.warmAudio)
        options.warmAudio (clip);

    logLine (log::info, "clip", "clip " + juce::String (clip.id) + " ready: " + clip.file.getFileName() + " "
                                    + juce::String (clip.durationSeconds, 2) + "s @ " + juce::String (clip.sampleRate)
                                    + " Hz, " + juce::String (clip.channels) + " ch, source " + clip.source + ", range "
                                    + juce::String (clip.startSample) + ".." + juce::String (clip.endSample) + ", timeline "
                                    + juce::String (clip.startSeconds, 2) + "s");
    return ! wasReady;
}

void ContextClips::inspectClipInBackground (Clip& clip)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (inspecting.count (clip.id) != 0)
        return;

    // Counted after the test above. probeInBackground tests for a duplicate as well, but by then
    // the attempt would have been spent on a probe that is not queued.
    ++clip.inspectionAttempts;
    probeInBackground (clip, false);
}

void ContextClips::probeInBackground (Clip& clip, bool again)
{
    if (! inspecting.insert (clip.id).second)
        return;

    // The job takes copies of the id, the file and the format callback, so the worker touches
    // neither the clip nor this object. A job cut short posts nothing and its id stays in
    // `inspecting`.
    inspections.post ([answers = probeAnswers.poster(), id = clip.id, file = clip.file, again,
                       registerFormats = options.registerFormats]
    {
        // Format managers are not shared between threads.
        juce::AudioFormatManager ownFormats;
        registerFormats (ownFormats);
        auto probe = probeClip (ownFormats, file);

        // Cut short: the editor is going.
        if (api::shouldStop())
            return;

        answers.post ({ id, std::move (probe), again });
    });
}

void ContextClips::probeFinished (ProbeAnswer answer)
{
    // Erased before the lookup, so the id of a clip removed during its probe goes too, and a clip
    // that failed can be queued again.
    inspecting.erase (answer.id);
    auto* clip = findClip (answer.id);

    if (clip == nullptr)
        return;

    // Handled ahead of the readiness test below, which would throw the new answer away for a clip
    // still marked ready from its old file.
    if (answer.again)
    {
        applyProbe (*clip, answer.probe);
        probedAgain (*clip);
        return;
    }

    if (clip->ready)
        return;

    if (applyProbe (*clip, answer.probe))
    {
        // The tag is tested first, so a mixdown that is also marked generated is announced as a
        // mixdown.
        if (clip->tag.startsWith ("mixdown:"))
        {
            if (options.sendContextMixdown)
                options.sendContextMixdown (*clip);
        }
        else if (clip->generated)
        {
            if (options.sendGeneratedClip)
                options.sendGeneratedClip (*clip);
        }

        sendClipsSoon();
        return;
    }

    // Earlier failures pass silently and wait for retryInspections; with 40 attempts allowed, the
    // answer to the fortieth is the one reported.
    if (clip->inspectionAttempts >= maxAttempts)
        logLine (log::error, "clip", "clip " + juce::String (clip->id) + " gave up after "
                                         + juce::String (clip->inspectionAttempts) + " attempts: "
                                         + clip->file.getFullPathName() + " - " + clip->status);
}

// Runs after applyProbe, so clip.ready already tells the new outcome. Good or bad, the list is
// sent, because the page has to show either.
void ContextClips::probedAgain (Clip& clip)
{
    // What the old file gave is not shown again: a ready clip is being
    // warmed anew, one that is not has no audio.
    cache.forgetCachedAudio (clip.id);

    if (! clip.ready)
    {
        cache.unmarkWarmed (clip.id);

        // Left to the looks that follow, which see the file come back,
        // rather than to the quick retries of a file still being written.
        clip.inspectionAttempts = juce::jmax (clip.inspectionAttempts, maxAttempts);
        logLine (log::warn, "clip", "clip " + juce::String (clip.id) + ": " + clip.file.getFullPathName() + " - " + clip.status);
    }

    // Its content changed: the key is estimated again, and the range held
    // to the clips as they are now.
    workspace.clipsChanged = true;
    // Fitted now, since sendClipsSoon merely asks for a send and the stored range would be out of
    // step until then.
    fitContextRange();
    sendClipsSoon();
}

// Clips that are not ready but have attempts left are passed over because retryInspections still
// visits them.
void ContextClips::addFilesToRecheck (std::vector<FileRecheck::Entry>& files) const
{
    for (const auto& clip : workspace.clips)
        if (! clip.generated && (clip.ready || clip.inspectionAttempts >= maxAttempts) && inspecting.count (clip.id) == 0)
            files.push_back ({ clip.id, clip.file, clip.probedFrom });
}

void ContextClips::fileChanged (const FileRecheck::Entry& was, const FileStamp&)
{
    JUCE_ASSERT_MESSAGE_THREAD

    auto* clip = findClip (was.id);

    // Gone, moved to another file, or probed since the look.
    if (clip == nullptr || clip->generated || clip->file != was.file || clip->probedFrom != was.seen)
        return;

    logLine (log::info, "clip", "clip " + juce::String (clip->id) + ": " + clip->file.getFileName()
                                    + " changed since it was probed; probing it again");
    // Bypasses inspectClipInBackground so that no attempt is counted: a clip at 40 of 40 is still
    // probed when its file comes back.
    probeInBackground (*clip, true);
}

void ContextClips::retryInspections()
{
    JUCE_ASSERT_MESSAGE_THREAD

    for (auto& clip : workspace.clips)
        if (! clip.ready && clip.inspectionAttempts < maxAttempts && inspecting.count (clip.id) == 0)
            inspectClipInBackground (clip);
}

void ContextClips::sendClips()
{
    JUCE_ASSERT_MESSAGE_THREAD
    clipsSend.runNow();
}

void ContextClips::sendClipsSoon()
{
    JUCE_ASSERT_MESSAGE_THREAD
    clipsSend.request();
}

void ContextClips::emitClips()
{
    // The range the clips moved goes first, so the page never lays this
    // list out under the range of the one before.
    fitContextRange();

    // Tests the flag, not whether the fit above changed anything: a crop or a re-probe may have
    // moved the range earlier without sending it.
    if (rangeUnsent)
        sendContextRange();

    // Colours are assigned first because the event is built from these same clips.
    clip_payload::assignColours (workspace.clips);
    view.emit ("clips", clip_payload::clipsEvent (workspace.clips, options.audioUrlFor));
}

void ContextClips::fitContextRange()
{
    const auto range = context_range::fitted (workspace.clips, workspace.contextRange);

    // An unchanged range leaves rangeUnsent as it is, so a change still waiting to go out is not
    // forgotten.
    if (range == workspace.contextRange)
        return;

    workspace.contextRange = range;
    rangeUnsent = true;
    logRange (" (the clips changed)");
}

void ContextClips::logRange (const juce::String& why) const
{
    const auto& range = workspace.contextRange;

    if (range.set)
        logLine (log::info, "gen", "Context range set to " + juce::String (range.startSeconds, 2) + ".."
                                       + juce::String (range.endSeconds, 2) + "s" + why);
    else
        logLine (log::info, "gen", "Context range cleared - a run covers the whole Context" + why);
}

void ContextClips::sendContextRange()
{
    // Cleared here so that the next clip list does not repeat the range. The var made below takes
    // ownership of the raw payload object.
    rangeUnsent = false;
    const auto& range = workspace.contextRange;
    auto* payload = new juce::DynamicObject();
    payload->setProperty ("startSeconds", range.startSeconds);
    payload->setProperty ("endSeconds", range.endSeconds);
    payload->setProperty ("set", range.set);
    view.emit ("contextRange", juce::var (payload));
}

void ContextClips::setContextRange (const juce::var& payload)
{
    JUCE_ASSERT_MESSAGE_THREAD

    const auto start = payload_values::number (payload, "startSeconds", 0.0);
    const auto end = payload_values::number (payload, "endSeconds", 0.0);
    // An end at or before the start, or a payload with neither, asks for no range: 2 and 6 give a
    // set range, 4 and 4 clear it.
    const auto asked = end > start ? WorkspaceState::ContextRange { start, end, true } : WorkspaceState::ContextRange {};

    // What the page asks for is held to the clips as they are here, so that
    // a request made over a list the page had not caught up with yet cannot
    // leave a range the clips do not call for.
    workspace.contextRange = context_range::fitted (workspace.clips, asked);
    logRange ({});
    // Sent even when the stored range did not change, or a page whose request was cut back would
    // go on showing what it asked for.
    sendContextRange();
}

void ContextClips::trimClip (const juce::var& payload)
{
    JUCE_ASSERT_MESSAGE_THREAD

    auto* clip = findClip (payload_values::integer (payload, "id", -1));

    if (clip == nullptr || clip->generated || ! clip->ready || clip->sampleRate <= 0.0)
        return;

    const auto rate = clip->sampleRate;
    // Offsets count from the clip's source range, not from its current crop, so a later trim can
    // widen the clip again. With a source start of 96000 at 48000 Hz, t = 48000 and w = 240000
    // give the range 144000..336000 and 4 s.
    const auto n = clip->sourceEndSample - clip->sourceStartSample;
    const auto t = crop_refit::offsetAt (payload_values::number (payload, "startSeconds", 0.0), rate, 0, n);
    const auto endSeconds = payload_values::number (payload, "endSeconds", 0.0);
    // A missing, zero or negative end means the end of the source range.
    const auto w = endSeconds > 0.0 ? crop_refit::offsetAt (endSeconds, rate, t, n) : n;

    if (t >= w)
    {
        logLine (log::warn, "clip", "clip " + juce::String (clip->id) + ": ignoring an empty crop");
        return;
    }

    clip->startSample = clip->sourceStartSample + t;
    clip->endSample = clip->sourceStartSample + w;
    clip->durationSeconds = (double) (w - t) / rate;

    // A clip that starts at the timeline's origin (a drop without a place)
    // stays there; one with a place moves with its cut.
    if (clip->sourceStartSeconds > 0.0)
        clip->startSeconds = clip->sourceStartSeconds + (double) t / rate;

    // The old crop's audio is dropped before warmAudio is called below, which needs the new range
    // already in place.
    cache.forgetCachedAudio (clip->id);
    workspace.clipsChanged = true;
    logLine (log::info, "clip", "clip " + juce::String (clip->id) + " cropped to " + juce::String (clip->durationSeconds, 2)
                                    + "s, range " + juce::String (clip->startSample) + ".." + juce::String (clip->endSample)
                                    + " of " + juce::String (clip->sourceStartSample) + ".."
                                    + juce::String (clip->sourceEndSample));
    fitContextRange();

    if (options.warmAudio)
        options.warmAudio (*clip);
}

void ContextClips::removeClip (const juce::var& payload)
{
    JUCE_ASSERT_MESSAGE_THREAD

    const auto id = payload_values::integer (payload, "id", -1);
    auto& clips = workspace.clips;
    const auto found = std::find_if (clips.begin(), clips.end(), [id] (const Clip& c) { return c.id == id; });

    // Generated clips are not removed through this event.
    if (found == clips.end() || found->generated)
        return;

    cache.forgetCachedAudio (id);
    // After the erase `found` is invalid. A probe still running for this id finishes, and
    // probeFinished then finds no clip for it.
    clips.erase (found);

    // The last context clip takes the range with it (the list that goes
    // out holds the range to the clips left, and sends it first).
    if (! anyContextClip (clips) && workspace.contextRange.set)
    {
        workspace.contextRange = {};
        // Flagged by hand: the fit in emitClips compares against the range already cleared, so it
        // would see no change to send.
        rangeUnsent = true;
    }

    workspace.clipsChanged = true;
    sendClips();
}

} // namespace quill_ark
