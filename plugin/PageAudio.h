#pragma once

#include "page/AudioCache.h"

#include "webview/WireFormat.h"

namespace quill_ark
{

/** The largest encoded audio the page can be sent: what the page helper
    accepts in one answer, less room for the answer's other fields. */
constexpr std::size_t mostPageAudioBytes = wire::maxBodyToHelper - 4096;

/** The file from `startSample` to `endSample` (-1: the end of the file) as
    a 24-bit WAV at the source's rate and channel count. Empty when the file
    cannot be read, the range holds nothing, the WAV would take more than
    `mostBytes` (checked before anything is encoded), or the calling thread
    is asked to stop (api::shouldStop). Any thread, with a format manager of
    that thread's own. */
AudioCache::Bytes transcodeToWav (juce::AudioFormatManager& formats, const juce::File& file,
                                  juce::int64 startSample, juce::int64 endSample,
                                  std::size_t mostBytes = mostPageAudioBytes);

/** The range as the page plays it: the 24-bit WAV when it fits in
    `mostBytes`, otherwise Ogg Vorbis at about 128 kbps (WebKitGTK decodes
    it through GStreamer's base plugins, which it depends on), given up
    (empty) as soon as that passes `mostBytes` too. A long range takes seconds: worker
    threads only, with a format manager of that thread's own. */
AudioCache::Bytes encodeForPage (juce::AudioFormatManager& formats, const juce::File& file,
                                 juce::int64 startSample, juce::int64 endSample,
                                 std::size_t mostBytes = mostPageAudioBytes);

/** The MIME type of bytes made by the two above: "audio/ogg" or
    "audio/wav". */
juce::String pageAudioType (const AudioCache::Bytes& bytes);

} // namespace quill_ark
