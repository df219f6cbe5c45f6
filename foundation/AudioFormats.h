#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace quill_ark
{

/** What any audio file may declare before it counts as unreadable, and
    what any audio file written here may carry. Beyond these a header is
    lying or the file is not music: its lengths and buffers would be
    absurd. */
namespace audio_limits
{
    constexpr unsigned int maxChannels = 64;
    constexpr double lowestSampleRate = 1000.0;
    constexpr double highestSampleRate = 768000.0;

    /** A compressed stream may declare up to this many frames per byte of
        file before its frames are counted instead; real encoders stay far
        below it except on long digital silence. */
    constexpr juce::int64 maxCompressedFramesPerByte = 1024;

    /** A rate inside the bounds and 1 to maxChannels channels. */
    bool isPlausible (double sampleRate, unsigned int channels);
} // namespace audio_limits

/** Registers the readers every decoding place uses, in this order: WAV (the
    default), AIFF, FLAC, Ogg Vorbis and MP3 (MP3 reads only). Files are
    read by libsndfile, MP3 by libmpg123 (Mp3Format); WAV, AIFF, FLAC and Ogg Vorbis are written by JUCE's
    writers, for plausible rates and channel counts only. The manager owns
    them. Registration appends, so call it once on a fresh manager. Any
    thread; each user owns its manager. */
void registerAudioFormats (juce::AudioFormatManager& manager);

/** A WAV writer into the stream, which it owns from here on (also when
    refused); null for an implausible rate or channel count, or a bit depth
    WAV does not take. Any thread. */
std::unique_ptr<juce::AudioFormatWriter> createWavWriter (std::unique_ptr<juce::OutputStream> stream, double sampleRate,
                                                          unsigned int channels, int bitsPerSample);

} // namespace quill_ark
