/*
 * Turns clips into page-ready audio on a worker and publishes the results through the shared
 * cache. A warm-up clears the clip's warmed mark, the job encodes from copied values, and its
 * answer comes back to be checked against the current clip list before it is cached, marked and
 * announced. The mark holds the file's stamp, which drives both the audio address and the later
 * check for changed files.
 */
#include "AudioWarmUp.h"

#include "foundation/AudioFormats.h"
#include "foundation/Log.h"
#include "page/PageAddress.h"

#include <algorithm>

namespace quill_ark
{

// The clip list and the cache are held by reference, so both must outlive this object.
AudioWarmUp::AudioWarmUp (const std::vector<Clip>& c, AudioCache& a, Announcers announce, std::size_t most)
    : clips (c), cache (a), announcers (std::move (announce)), mostBytes (most)
{
}

AudioWarmUp::~AudioWarmUp() = default;

void AudioWarmUp::warmAudio (const Clip& clip)
{
    // Withdraws the address at once, so the page is not given one for the old range while the new
    // encode runs.
    cache.unmarkWarmed (clip.id);

    // Captures copies, because the clip list may change while the job waits or runs.
    audioJobs.post ([answers = warmed.poster(), id = clip.id, file = clip.file,
                     start = clip.startSample, end = clip.endSample, most = mostBytes]
    {
        juce::AudioFormatManager formats;
        registerAudioFormats (formats);
        // Taken before the file is read: one changed while it is encoded
        // no longer matches, and is warmed again.
        auto from = file_stamp::of (file);
        auto bytes = encodeForPage (formats, file, start, end, most);

        // Cut short: the editor is going.
        if (api::shouldStop())
            return;

        answers.post ({ id, start, end, std::move (bytes), from });
    });
}

void AudioWarmUp::finished (Warmed&& result)
{
    // The clip is looked up again by id, as the one that queued the work may have been moved or
    // removed.
    const auto id = result.id;
    const auto clip = std::find_if (clips.begin(), clips.end(), [id] (const Clip& c) { return c.id == id; });

    // Gone, or trimmed again since: a newer warm-up answers for it.
    if (clip == clips.end() || clip->startSample != result.startSample || clip->endSample != result.endSample)
        return;

    // Empty bytes mean the encode failed: the clip stays unmarked and without an address, but is
    // still announced below.
    if (! result.bytes.empty())
    {
        cache.cacheAudio (id, std::move (result.bytes));
        cache.markWarmed (id, result.from);
    }

    // Announced only after the mark is set, so an announcer that asks for the address already gets
    // it.
    if (! clip->generated)
    {
        if (announcers.clips)
            announcers.clips();
    }
    else if (clip->tag.startsWith ("mixdown:"))
    {
        if (announcers.contextMixdown)
            announcers.contextMixdown (*clip);
    }
    else if (announcers.generatedClip)
    {
        announcers.generatedClip (*clip);
    }
}

juce::String AudioWarmUp::audioUrlFor (const Clip& clip) const
{
    const auto* from = cache.warmedFrom (clip.id);

    if (! clip.ready || from == nullptr)
        return {};

    // Clip 7 gives "clip-audio/7.wav?v=" and the stamp's token after the root.
    return juce::String (page_address::root) + "clip-audio/" + juce::String (clip.id) + ".wav?v=" + file_stamp::token (*from);
}

void AudioWarmUp::addFilesToRecheck (std::vector<FileRecheck::Entry>& files) const
{
    for (const auto& clip : clips)
        if (clip.generated && clip.ready)
            if (const auto* from = cache.warmedFrom (clip.id))
                files.push_back ({ clip.id, clip.file, *from });
}

// The new stamp is not needed, since the warm-up takes its own just before reading the file.
void AudioWarmUp::fileChanged (const FileRecheck::Entry& was, const FileStamp&)
{
    const auto clip = std::find_if (clips.begin(), clips.end(), [&was] (const Clip& c) { return c.id == was.id; });
    // Null while a warm-up is pending or after one failed, so a change reported then queues
    // nothing more.
    const auto* from = cache.warmedFrom (was.id);

    // Gone, or warmed again since the look.
    if (clip == clips.end() || from == nullptr || *from != was.seen || clip->file != was.file)
        return;

    if (log::isEnabled (log::info))
        log::write (log::info, "clip", "clip " + juce::String (was.id) + ": " + clip->file.getFileName()
                                           + " changed since its audio was made; making it again");

    warmAudio (*clip);
}

} // namespace quill_ark
