#include "AudioWarmUp.h"

#include "foundation/AudioFormats.h"
#include "page/PageAddress.h"

#include <algorithm>

namespace quill_ark
{

AudioWarmUp::AudioWarmUp (const std::vector<Clip>& c, AudioCache& a, Announcers announce, std::size_t most)
    : clips (c), cache (a), announcers (std::move (announce)), mostBytes (most)
{
}

AudioWarmUp::~AudioWarmUp() = default;

void AudioWarmUp::warmAudio (const Clip& clip)
{
    cache.unmarkWarmed (clip.id);

    audioJobs.post ([answers = warmed.poster(), id = clip.id, file = clip.file,
                     start = clip.startSample, end = clip.endSample, most = mostBytes]
    {
        juce::AudioFormatManager formats;
        registerAudioFormats (formats);
        auto bytes = encodeForPage (formats, file, start, end, most);

        // Cut short: the editor is going.
        if (api::shouldStop())
            return;

        answers.post ({ id, start, end, std::move (bytes) });
    });
}

void AudioWarmUp::finished (int id, juce::int64 startSample, juce::int64 endSample, AudioCache::Bytes bytes)
{
    const auto clip = std::find_if (clips.begin(), clips.end(), [id] (const Clip& c) { return c.id == id; });

    // Gone, or trimmed again since: a newer warm-up answers for it.
    if (clip == clips.end() || clip->startSample != startSample || clip->endSample != endSample)
        return;

    if (! bytes.empty())
    {
        cache.cacheAudio (id, std::move (bytes));
        cache.markWarmed (id);
    }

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
    if (! clip.ready || ! cache.isWarmed (clip.id))
        return {};

    return juce::String (page_address::root) + "clip-audio/" + juce::String (clip.id) + ".wav";
}

} // namespace quill_ark
