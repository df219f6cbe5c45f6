#pragma once

#include "page/AudioCache.h"
#include "PageAudio.h"

#include "foundation/JobQueue.h"
#include "foundation/SlicedInbox.h"
#include "workspace/WorkspaceState.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <optional>

namespace quill_ark
{

/** Encodes each clip's used range in the background as soon as it is ready
    or trimmed, so the page's audio requests are answered from the editor's
    cache; a clip gets an audio address only once its latest warm-up has
    finished with audio. A range whose WAV would not fit in one answer to
    the page is encoded compactly instead (see encodeForPage), so long
    clips play too.

    One per editor, with its own one-thread worker, which looks at its stop
    request between blocks: going, this object asks the encode under way to
    stop and waits for it, which takes a block's time. A result is dropped when
    the editor has gone, the clip has gone, or its range changed since (a
    newer warm-up is on its way). Whether or not the encode worked, the page
    is then told about the clip through the matching announcer (an empty one
    is skipped). Results reach the message thread a slice at a time. A clip
    whose file changes afterwards is warmed again (recheckWarmedFiles).

    Every member runs on the message thread; only the encoding runs on the
    worker, with a format manager of its own. */
class AudioWarmUp
{
public:
    using Clip = WorkspaceState::DroppedClip;

    struct Announcers
    {
        std::function<void()> clips;                           ///< a context clip: the whole list
        std::function<void (const Clip&)> contextMixdown;      ///< a generated clip tagged "mixdown:"
        std::function<void (const Clip&)> generatedClip;       ///< any other generated clip
    };

    /** `mostBytes`: the most one clip's encoded audio may take (see
        encodeForPage). */
    AudioWarmUp (const std::vector<Clip>& clips, AudioCache& cache, Announcers announcers,
                 std::size_t mostBytes = mostPageAudioBytes);
    ~AudioWarmUp();

    /** Queues an encode of the clip's range; until it finishes the clip has
        no audio address. */
    void warmAudio (const Clip& clip);

    /** The clip's audio address under the page's root, or empty while the
        clip is not ready or its audio is not warm. It names the version of
        the file the audio was made from ("?v=" and file_stamp::token), so
        the page, which keeps what it fetched by address, fetches again once
        the file changed. */
    juce::String audioUrlFor (const Clip& clip) const;

    /** Looks on the worker whether the file of any clip with warm audio
        changed since that audio was made (its FileStamp moved: rewritten in
        place, also with its size and times put back, or replaced), and
        warms those clips again, so the page gets their new audio under a
        new address. At most once every `recheckIntervalMs`, and never while
        a look is under way. The editor's timer calls it. */
    void recheckWarmedFiles();

    static constexpr juce::uint32 recheckIntervalMs = 1000;

    /** Whether a look at the files is under way. */
    bool isRechecking() const noexcept { return rechecking; }

private:
    const std::vector<Clip>& clips;
    AudioCache& cache;
    Announcers announcers;
    const std::size_t mostBytes;

    struct Warmed
    {
        int id = 0;
        juce::int64 startSample = 0, endSample = 0;
        AudioCache::Bytes bytes;
        FileStamp from;
    };

    /** Encodes answered a slice at a time: a thousand clips warmed at once
        never hold the message thread for all of them. */
    SlicedInbox<Warmed> warmed { "editor", [this] (Warmed&& w) { finished (std::move (w)); } };

    /** A clip whose file no longer is the one its warm audio was made from. */
    struct Changed
    {
        int id = 0;
        FileStamp was;
    };

    /** A look at the warm clips' files: the ones that changed, then one
        with id 0 that says the look is over. */
    SlicedInbox<Changed> changedFiles { "editor", [this] (Changed&& c) { fileChanged (c); } };
    bool rechecking = false;
    std::optional<juce::uint32> lastRecheck;

    /** Destroyed first: stops the encode under way and waits for it. */
    JobQueue audioJobs { "Quillark audio" };

    void finished (Warmed&& result);
    void fileChanged (const Changed& changed);

    JUCE_DECLARE_NON_COPYABLE (AudioWarmUp)
};

} // namespace quill_ark
