#include "workspace/ContextClips.h"
#include "workspace/ClipPayload.h"
#include "workspace/ContextRangeRule.h"
#include "workspace/PayloadValues.h"

#include "foundation/AudioFormats.h"
#include "foundation/AudioLengths.h"
#include "foundation/Log.h"

#include <cmath>

namespace quill_ark
{
namespace
{
const juce::String waitingStatus ("Waiting for the file to appear...");
const juce::String unreadableStatus ("Unsupported or unreadable audio format");
const juce::String outOfRangeStatus ("The dropped range is empty or outside the file");

void logLine (log::Level level, const char* category, const juce::String& text)
{
    if (log::isEnabled (level))
        log::write (level, category, text);
}

/** Seconds into the source range as a sample offset: rounded half away from
    zero and kept within lowest..highest. */
juce::int64 offsetAt (double seconds, double sampleRate, juce::int64 lowest, juce::int64 highest)
{
    const auto samples = std::round (seconds * sampleRate);
    return (juce::int64) juce::jlimit ((double) lowest, (double) highest, samples);
}

bool anyContextClip (const std::vector<WorkspaceState::DroppedClip>& clips)
{
    return std::any_of (clips.begin(), clips.end(), [] (const auto& c) { return ! c.generated; });
}
} // namespace

ContextClips::ContextClips (PageView& v, WorkspaceState& w, AudioCache& c, Options o)
    : view (v), workspace (w), cache (c), options (std::move (o))
{
    if (options.registerFormats == nullptr)
        options.registerFormats = registerAudioFormats;

    options.registerFormats (formats);
}

ContextClips::~ContextClips() = default;

void ContextClips::registerHandlers()
{
    view.addListener ("setContextRange", [this] (const juce::var& p) { setContextRange (p); });
    view.addListener ("trimClip", [this] (const juce::var& p) { trimClip (p); });
    view.addListener ("removeClip", [this] (const juce::var& p) { removeClip (p); });
}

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
    clip.startSample = juce::jmax ((juce::int64) 0, startSample);
    clip.endSample = endSample;
    clip.startSeconds = juce::jmax (0.0, startSeconds);

    if (inspection == Inspection::Now)
    {
        // On the message thread: a file whose length would take decoding
        // to count is left to the background probe.
        audio_lengths::KnownLengthsOnly knownLengthsOnly;
        const auto probe = probeClip (formats, file);

        if (knownLengthsOnly.refusedACount())
        {
            inspection = Inspection::Background;
        }
        else
        {
            ++clip.inspectionAttempts;
            applyProbe (clip, probe);
        }
    }

    // A stem just downloaded means a run already woke the backend.
    if (source != "Generated" && options.warmUpGeneration)
        options.warmUpGeneration();

    workspace.clips.push_back (std::move (clip));
    workspace.clipsChanged = true;

    if (inspection == Inspection::Background)
        inspectClipInBackground (workspace.clips.back());
}

bool ContextClips::applyProbe (Clip& clip, const ClipProbe& probe)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (clip.ready)
        return false;

    if (probe.status == ClipProbe::missing)
    {
        clip.status = waitingStatus;
        return false;
    }

    if (probe.status != ClipProbe::readable)
    {
        clip.status = unreadableStatus;
        logLine (log::error, "clip", "clip " + juce::String (clip.id) + ": nothing can read " + clip.file.getFullPathName());
        return false;
    }

    // An end of −1, or any end not after the start, means the end of the
    // file; both bounds are clipped to the file.
    const auto length = probe.length;
    const auto a = clip.startSample < 0 ? (juce::int64) 0 : juce::jmin (clip.startSample, length);
    const auto e = clip.endSample > a ? clip.endSample : length;
    const auto b = juce::jmin (e, length);

    if (b <= a)
    {
        clip.status = outOfRangeStatus;
        logLine (log::error, "clip", "clip " + juce::String (clip.id) + ": dropped range " + juce::String (clip.startSample)
                                         + ".." + juce::String (clip.endSample) + " is outside " + juce::String (length)
                                         + " samples of " + clip.file.getFileName());
        return false;
    }

    clip.startSample = clip.sourceStartSample = a;
    clip.endSample = clip.sourceEndSample = b;
    clip.sourceStartSeconds = clip.startSeconds;
    clip.sampleRate = probe.sampleRate;
    clip.channels = (int) probe.channels;
    clip.durationSeconds = probe.sampleRate > 0.0 ? (double) (b - a) / probe.sampleRate : 0.0;
    clip.status = "Ready";
    clip.ready = true;

    if (options.warmAudio)
        options.warmAudio (clip);

    logLine (log::info, "clip", "clip " + juce::String (clip.id) + " ready: " + clip.file.getFileName() + " "
                                    + juce::String (clip.durationSeconds, 2) + "s @ " + juce::String (clip.sampleRate)
                                    + " Hz, " + juce::String (clip.channels) + " ch, source " + clip.source + ", range "
                                    + juce::String (a) + ".." + juce::String (b) + ", timeline "
                                    + juce::String (clip.startSeconds, 2) + "s");
    return true;
}

void ContextClips::inspectClipInBackground (Clip& clip)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (! inspecting.insert (clip.id).second)
        return;

    ++clip.inspectionAttempts;

    inspections.post ([answers = probeAnswers.poster(), id = clip.id, file = clip.file,
                       registerFormats = options.registerFormats]
    {
        // Format managers are not shared between threads.
        juce::AudioFormatManager ownFormats;
        registerFormats (ownFormats);
        auto probe = probeClip (ownFormats, file);

        // Cut short: the editor is going.
        if (api::shouldStop())
            return;

        answers.post ({ id, std::move (probe) });
    });
}

void ContextClips::probeFinished (int clipId, ClipProbe probe)
{
    inspecting.erase (clipId);
    auto* clip = findClip (clipId);

    if (clip == nullptr || clip->ready)
        return;

    if (applyProbe (*clip, probe))
    {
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

    if (clip->inspectionAttempts >= maxAttempts)
        logLine (log::error, "clip", "clip " + juce::String (clip->id) + " gave up after "
                                         + juce::String (clip->inspectionAttempts) + " attempts: "
                                         + clip->file.getFullPathName() + " - " + clip->status);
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

    if (rangeUnsent)
        sendContextRange();

    clip_payload::assignColours (workspace.clips);
    view.emit ("clips", clip_payload::clipsEvent (workspace.clips, options.audioUrlFor));
}

void ContextClips::fitContextRange()
{
    const auto range = context_range::fitted (workspace.clips, workspace.contextRange);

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
    const auto asked = end > start ? WorkspaceState::ContextRange { start, end, true } : WorkspaceState::ContextRange {};

    // What the page asks for is held to the clips as they are here, so that
    // a request made over a list the page had not caught up with yet cannot
    // leave a range the clips do not call for.
    workspace.contextRange = context_range::fitted (workspace.clips, asked);
    logRange ({});
    sendContextRange();
}

void ContextClips::trimClip (const juce::var& payload)
{
    JUCE_ASSERT_MESSAGE_THREAD

    auto* clip = findClip (payload_values::integer (payload, "id", -1));

    if (clip == nullptr || clip->generated || ! clip->ready || clip->sampleRate <= 0.0)
        return;

    const auto rate = clip->sampleRate;
    const auto n = clip->sourceEndSample - clip->sourceStartSample;
    const auto t = offsetAt (payload_values::number (payload, "startSeconds", 0.0), rate, 0, n);
    const auto endSeconds = payload_values::number (payload, "endSeconds", 0.0);
    const auto w = endSeconds > 0.0 ? offsetAt (endSeconds, rate, t, n) : n;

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

    if (found == clips.end() || found->generated)
        return;

    cache.forgetCachedAudio (id);
    clips.erase (found);

    // The last context clip takes the range with it (the list that goes
    // out holds the range to the clips left, and sends it first).
    if (! anyContextClip (clips) && workspace.contextRange.set)
    {
        workspace.contextRange = {};
        rangeUnsent = true;
    }

    workspace.clipsChanged = true;
    sendClips();
}

} // namespace quill_ark
