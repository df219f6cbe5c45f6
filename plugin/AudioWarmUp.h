#pragma once

#include "page/AudioCache.h"
#include "PageAudio.h"

#include "foundation/FileRecheck.h"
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
    is skipped). Results reach the message thread a slice at a time. A
    generated clip whose file changes afterwards is warmed again once a
    FileRecheck tells of it; a context clip's file is looked at through its
    probe (ContextClips), which warms it again once probed.

    Every member runs on the message thread; only the encoding runs on the
    worker, with a format manager of its own. */
class AudioWarmUp : public FileRecheck::Owner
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
    ~AudioWarmUp() override;

    /** Queues an encode of the clip's range; until it finishes the clip has
        no audio address. */
    void warmAudio (const Clip& clip);

    /** The clip's audio address under the page's root, or empty while the
        clip is not ready or its audio is not warm. It names the version of
        the file the audio was made from ("?v=" and file_stamp::token), so
        the page, which keeps what it fetched by address, fetches again once
        the file changed. */
    juce::String audioUrlFor (const Clip& clip) const;

    /** The generated clips with warm audio, each with the stamp of the file
        it was made from. */
    void addFilesToRecheck (std::vector<FileRecheck::Entry>& files) const override;

    /** Warms the clip again when its warm audio is still of that version of
        its file. */
    void fileChanged (const FileRecheck::Entry& was, const FileStamp& now) override;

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

    /** Destroyed first: stops the encode under way and waits for it. */
    JobQueue audioJobs { "Quillark audio" };

    void finished (Warmed&& result);

    JUCE_DECLARE_NON_COPYABLE (AudioWarmUp)
};

} // namespace quill_ark
