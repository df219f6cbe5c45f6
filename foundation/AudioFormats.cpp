/*
 * Fills a format manager with audio readers and makes WAV writers that refuse absurd rates and
 * channel counts. Registered formats pass to the manager as raw pointers it then owns, while a
 * writer goes back to the caller together with the stream it took over.
 */
#include "AudioFormats.h"
#include "Mp3Format.h"
#include "SndfileFormat.h"

#include <sndfile.h>

namespace quill_ark
{

// Both bounds are inclusive: 1000 Hz with 64 channels passes, 999 Hz or 65 channels fails. A NaN
// rate fails too, as every comparison with it is false.
bool audio_limits::isPlausible (double sampleRate, unsigned int channels)
{
    return sampleRate >= lowestSampleRate && sampleRate <= highestSampleRate && channels >= 1 && channels <= maxChannels;
}

void registerAudioFormats (juce::AudioFormatManager& manager)
{
    // The order decides which reader gets a stream that several would accept.
    manager.registerFormat (new SndfileFormat ("WAV file", { ".wav", ".bwf" },
                                               { SF_FORMAT_WAV, SF_FORMAT_WAVEX, SF_FORMAT_RF64 },
                                               std::make_unique<juce::WavAudioFormat>()),
                            true);
    manager.registerFormat (new SndfileFormat ("AIFF file", { ".aiff", ".aif" }, { SF_FORMAT_AIFF },
                                               std::make_unique<juce::AiffAudioFormat>()),
                            false);
    manager.registerFormat (new SndfileFormat ("FLAC file", { ".flac" }, { SF_FORMAT_FLAC },
                                               std::make_unique<juce::FlacAudioFormat>()),
                            false);
    manager.registerFormat (new SndfileFormat ("Ogg-Vorbis file", { ".ogg" }, { SF_FORMAT_OGG },
                                               std::make_unique<juce::OggVorbisAudioFormat>()),
                            false);
    manager.registerFormat (new Mp3Format(), false);
}

std::unique_ptr<juce::AudioFormatWriter> createWavWriter (std::unique_ptr<juce::OutputStream> stream, double sampleRate,
                                                          unsigned int channels, int bitsPerSample)
{
    if (stream == nullptr || ! audio_limits::isPlausible (sampleRate, channels))
        return nullptr;

    // The unique_ptr still owns the stream during this call, so when no writer is made the stream
    // is deleted on return. Releasing it any earlier would leak it then.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        juce::WavAudioFormat().createWriterFor (stream.get(), sampleRate, channels, bitsPerSample, {}, 0));

    if (writer != nullptr)
        stream.release(); // the writer owns it now

    return writer;
}

} // namespace quill_ark
