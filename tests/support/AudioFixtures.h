#pragma once

#include "foundation/Launcher.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <memory>

namespace quill_ark::testing
{

/** A sine of a different pitch on each channel at half scale. */
inline juce::AudioBuffer<float> makeSine (int channels, int samples, double sampleRate)
{
    juce::AudioBuffer<float> buffer (channels, samples);

    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < samples; ++i)
            buffer.setSample (ch, i, 0.5f * std::sin (juce::MathConstants<float>::twoPi * 440.0f * (float) (ch + 1) * (float) i / (float) sampleRate));

    return buffer;
}

/** Writes the buffer as a file of the format (replacing the file). */
inline bool writeAudioFile (juce::AudioFormat& format, const juce::File& file, const juce::AudioBuffer<float>& buffer,
                            double sampleRate, int bits, int quality = 0)
{
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);

    if (! stream->openedOk())
        return false;

    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (stream.get(), sampleRate, (unsigned int) buffer.getNumChannels(), bits, {}, quality));

    if (writer == nullptr)
        return false;

    stream.release();
    return writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}

/** Encodes a WAV file as MP3 with Debian's lame; false when that failed. */
inline bool encodeMp3 (const juce::File& wav, const juce::File& mp3)
{
    return launcher::runAndWait ({ "lame", "--quiet", "-b", "192", wav.getFullPathName(), mp3.getFullPathName() }, 60000) == 0;
}

} // namespace quill_ark::testing
