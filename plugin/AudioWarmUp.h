#pragma once

#include "page/AudioCache.h"
#include "PageAudio.h"

#include "foundation/JobQueue.h"
#include "foundation/SlicedInbox.h"
#include "workspace/WorkspaceState.h"

#include <juce_events/juce_events.h>

#include <functional>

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
    is skipped). Results reach the message thread a slice at a time.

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
        clip is not ready or its audio is not warm. */
    juce::String audioUrlFor (const Clip& clip) const;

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
    };

    /** Encodes answered a slice at a time: a thousand clips warmed at once
        never hold the message thread for all of them. */
    SlicedInbox<Warmed> warmed { "editor", [this] (Warmed&& w) { finished (w.id, w.startSample, w.endSample, std::move (w.bytes)); } };

    /** Destroyed first: stops the encode under way and waits for it. */
    JobQueue audioJobs { "Quillark audio" };

    void finished (int id, juce::int64 startSample, juce::int64 endSample, AudioCache::Bytes bytes);

    JUCE_DECLARE_NON_COPYABLE (AudioWarmUp)
};

} // namespace quill_ark
