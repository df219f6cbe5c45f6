#pragma once

#include "foundation/CoalescedCall.h"
#include "foundation/FileRecheck.h"
#include "foundation/JobQueue.h"
#include "foundation/SlicedInbox.h"
#include "page/AudioCache.h"
#include "page/PageView.h"
#include "workspace/ClipProbe.h"
#include "workspace/ContextKey.h"
#include "workspace/WorkspaceState.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <set>

namespace quill_ark
{

/** The workspace's clips as the page sees them: every clip enters through
    addClip, which numbers it and probes its file (at once or on a worker
    with retries); the context clips go to the page in the "clips" event,
    each with a stable colour slot; the page trims and removes them
    ("trimClip", "removeClip") and sets the context range
    ("setContextRange", answered with "contextRange"). The range is this
    side's to decide: the clip lists that go out and the ranges the page
    asks for are held to the ready context clips by one rule
    (context_range::fitted), and the page shows the range it is sent.

    The editor owns one; it works on the processor's workspace, so clips
    outlive the window. Every member runs on the message thread; background
    probes run on one worker, touch only copies of what they need, and
    answer through the message queue, a slice of results at a time, where a
    result for an object already destroyed, or for a clip already gone,
    changes nothing. Going, this
    object asks the probe under way to stop and waits for it.

    A context clip's file that changes after its probe (rewritten in place,
    also with its size and times put back, replaced, moved away, or back
    again) is probed again once a FileRecheck tells of it; the clip then
    shows what the file holds now: its length, rate and channels, its crop
    kept within it, the range held to it, or why it is not ready. */
class ContextClips : public FileRecheck::Owner
{
public:
    using Clip = WorkspaceState::DroppedClip;

    /** How addClip probes: on the worker (retried by the timer), or on the
        calling thread before it returns, for files the system has just
        written itself. */
    enum class Inspection
    {
        Background = 0,
        Now = 1
    };

    /** What the clips need of the rest of the editor; any may be left empty. */
    struct Options
    {
        /** Starts encoding a ready clip's used range for the page. */
        std::function<void (const Clip&)> warmAudio;

        /** The clip's cached audio address, or empty while it has none. */
        std::function<juce::String (const Clip&)> audioUrlFor;

        /** Wakes the generation backend when a user is signed in. */
        std::function<void()> warmUpGeneration;

        /** Announce a generated stem, or a context mixdown, that a background
            probe has just made ready. They must not add or remove clips. */
        std::function<void (const Clip&)> sendGeneratedClip;
        std::function<void (const Clip&)> sendContextMixdown;

        /** Fills a fresh format manager with the readers probes use, on
            whichever thread probes; registerAudioFormats when empty. */
        std::function<void (juce::AudioFormatManager&)> registerFormats;
    };

    /** Probes are given up after this many background attempts. */
    static constexpr int maxAttempts = context_key::maxInspectionAttempts;

    ContextClips (PageView& view, WorkspaceState& workspace, AudioCache& cache, Options options = {});
    ~ContextClips() override;

    /** Registers "setContextRange", "trimClip" and "removeClip". */
    void registerHandlers();

    /** Adds a clip with the next id: the file, its range in samples (a
        negative start counts as 0, an end of −1 means the end of the file),
        where it came from ("Captured", "Audio file", "Imported", "DAW event",
        "Generated result", "Generated" or "Context mix") and its place on the
        host timeline. Sends nothing: callers adding context clips call
        sendClips afterwards. */
    void addClip (const juce::File& file, juce::int64 startSample, juce::int64 endSample, const juce::String& source,
                  double startSeconds, Inspection inspection);

    /** Queues a background probe of the clip unless one is queued or running
        for its id; counts one attempt. */
    void inspectClipInBackground (Clip& clip);

    /** Applies one probe to a clip; true when it became ready. A clip
        resolved before keeps its crop where the file still reaches it
        (crop_refit::refitted), else it is used whole; a failed probe takes
        the clip's readiness away. */
    bool applyProbe (Clip& clip, const ClipProbe& probe);

    /** Gives the context clips their missing colours, holds the range to
        them (sending "contextRange" first when that or anything since its
        last send changed it) and sends "clips" now; a send asked for with
        sendClipsSoon and not yet made is then left out. */
    void sendClips();

    /** Sends "clips" soon: once for however many clips become ready or
        warm meanwhile (an import of a thousand files answers in bursts),
        and at most every `clipsSendIntervalMs`, so the list is built and
        sent a few times a second at most rather than once per clip. */
    void sendClipsSoon();

    static constexpr int clipsSendIntervalMs = 100;

    /** Whether a background probe is queued or running on the worker. Any
        thread. */
    bool isProbing() const { return ! inspections.isIdle(); }

    /** Sends "contextRange". */
    void sendContextRange();

    /** The page's events. "setContextRange" stores the range asked for held
        to the clips (so a page that had not caught up with the clips cannot
        leave a range they do not call for) and answers with the range
        stored; "trimClip" and "removeClip" leave the range to the clip list
        that follows them. */
    void setContextRange (const juce::var& payload);
    void trimClip (const juce::var& payload);
    void removeClip (const juce::var& payload);

    /** The timer's step: probes again every clip not ready yet that has
        attempts left and no probe under way. */
    void retryInspections();

    /** The clip with that id, or null. */
    Clip* findClip (int id);

    /** Ids whose background probe is queued or running; key detection
        waits for them. */
    const std::set<int>& getInspecting() const noexcept { return inspecting; }

    /** The context clips whose probing is over (ready, or out of attempts)
        and not under way again, each with the file's stamp at its probe. */
    void addFilesToRecheck (std::vector<FileRecheck::Entry>& files) const override;

    /** Probes the clip again in the background, unless it was probed again
        since the look. */
    void fileChanged (const FileRecheck::Entry& was, const FileStamp& now) override;

private:
    /** One background probe's answer; `again` for a clip probed again
        because its file changed. */
    struct ProbeAnswer
    {
        int id = 0;
        ClipProbe probe;
        bool again = false;
    };

    void probeInBackground (Clip& clip, bool again);
    void probeFinished (ProbeAnswer answer);
    void probedAgain (Clip& clip);
    void emitClips();

    /** Holds the range to the context clips as they are now (see
        context_range::fitted); a range this changes goes out just before the
        next clip list, the list that changed it. A crop fits at once, so a
        run started before its list goes out uses the range it calls for. */
    void fitContextRange();
    void logRange (const juce::String& why) const;

    /** The range changed since "contextRange" last went out. */
    bool rangeUnsent = false;

    PageView& view;
    WorkspaceState& workspace;
    AudioCache& cache;
    Options options;

    /** For probes on the message thread. */
    juce::AudioFormatManager formats;

    std::set<int> inspecting;

    /** Sends "clips" for sendClipsSoon. */
    CoalescedCall clipsSend { "clip", "sending the clip list", [this] { emitClips(); }, clipsSendIntervalMs };

    /** Probe results, taken a slice at a time: a thousand answered at
        once never hold the message thread for all of them. */
    SlicedInbox<ProbeAnswer> probeAnswers { "clip", [this] (ProbeAnswer&& answer) { probeFinished (std::move (answer)); } };

    /** One worker for background probes; destroyed first, stopping the
        probe it runs and waiting for it. */
    JobQueue inspections { "Quillark inspect" };

    JUCE_DECLARE_NON_COPYABLE (ContextClips)
};

} // namespace quill_ark
