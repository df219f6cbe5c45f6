#pragma once

#include "foundation/Launcher.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <memory>
#include <vector>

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

/** The frequency of a MIDI note, optionally some cents sharp. */
inline double noteFrequency (double midiNote, double centsSharp = 0.0)
{
    return 440.0 * std::pow (2.0, (midiNote - 69.0 + centsSharp / 100.0) / 12.0);
}

/** Sustained tones, each with its first harmonics (1, 1/2, 1/3, 1/4), the
    same on every channel. */
inline juce::AudioBuffer<float> chord (const std::vector<double>& frequencies, int harmonics, double seconds,
                                       double sampleRate, int channels)
{
    const int samples = (int) (seconds * sampleRate);
    juce::AudioBuffer<float> buffer (channels, samples);
    buffer.clear();

    for (int i = 0; i < samples; ++i)
    {
        double value = 0.0;

        for (auto f : frequencies)
            for (int h = 1; h <= harmonics; ++h)
                value += std::sin (juce::MathConstants<double>::twoPi * f * h * i / sampleRate) / h;

        for (int ch = 0; ch < channels; ++ch)
            buffer.setSample (ch, i, (float) (0.15 * value));
    }

    return buffer;
}

/** Writes the buffer as a file of the format (replacing the file). */
/** A writer of the format over the file (replacing it); null when either
    cannot be made. */
inline std::unique_ptr<juce::AudioFormatWriter> createFileWriter (juce::AudioFormat& format, const juce::File& file, double sampleRate,
                                                                  int channels, int bits, int quality = 0)
{
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);

    if (! stream->openedOk())
        return nullptr;

    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (stream.get(), sampleRate, (unsigned int) channels, bits, {}, quality));

    if (writer != nullptr)
        stream.release(); // the writer owns it now

    return writer;
}

inline bool writeAudioFile (juce::AudioFormat& format, const juce::File& file, const juce::AudioBuffer<float>& buffer,
                            double sampleRate, int bits, int quality = 0)
{
    const auto writer = createFileWriter (format, file, sampleRate, buffer.getNumChannels(), bits, quality);
    return writer != nullptr && writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}

/** A stem of an instrument that plays once: `toneSeconds` of a sine, then
    digital silence to `seconds`, written in blocks (no buffer of the whole)
    as a 16-bit file of the format. */
inline bool writeQuietStem (juce::AudioFormat& format, const juce::File& file, double seconds, double toneSeconds,
                            double sampleRate, int channels, int quality = 0)
{
    const auto writer = createFileWriter (format, file, sampleRate, channels, 16, quality);

    if (writer == nullptr)
        return false;

    constexpr int block = 65536;
    const auto frames = (juce::int64) (seconds * sampleRate);
    const auto toneFrames = (juce::int64) (toneSeconds * sampleRate);
    juce::AudioBuffer<float> buffer (channels, block);

    for (juce::int64 start = 0; start < frames; start += block)
    {
        const auto count = (int) std::min<juce::int64> (block, frames - start);
        buffer.clear();

        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < count && start + i < toneFrames; ++i)
                buffer.setSample (ch, i, 0.5f * std::sin (juce::MathConstants<float>::twoPi * 440.0f * (float) (start + i) / (float) sampleRate));

        if (! writer->writeFromAudioSampleBuffer (buffer, 0, count))
            return false;
    }

    return true;
}

/** A one-track MIDI file of one middle C, a quarter note long at 480
    ticks a quarter; the file is replaced. */
inline juce::File writeOneNoteMidi (const juce::File& file)
{
    juce::MidiMessageSequence track;
    track.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0.0);
    track.addEvent (juce::MidiMessage::noteOff (1, 60), 480.0);
    juce::MidiFile midi;
    midi.setTicksPerQuarterNote (480);
    midi.addTrack (track);
    file.deleteFile();
    juce::FileOutputStream out (file);
    midi.writeTo (out);
    return file;
}

/** A 16-bit PCM WAV of silence of that many seconds, written as a header
    and a hole: the file takes no room on disk however long it plays. */
inline bool writeSparseSilentWav (const juce::File& file, double seconds, int sampleRate = 48000, int channels = 1)
{
    const auto dataBytes = (juce::int64) (seconds * sampleRate) * channels * 2;

    if (dataBytes > 0xffffffffLL - 36)
        return false;

    juce::MemoryOutputStream header;
    header.write ("RIFF", 4);
    header.writeInt ((int) (36 + dataBytes));
    header.write ("WAVEfmt ", 8);
    header.writeInt (16);
    header.writeShort (1); // PCM
    header.writeShort ((short) channels);
    header.writeInt (sampleRate);
    header.writeInt (sampleRate * channels * 2);
    header.writeShort ((short) (channels * 2));
    header.writeShort (16);
    header.write ("data", 4);
    header.writeInt ((int) dataBytes);

    file.deleteFile();

    if (! file.replaceWithData (header.getData(), header.getDataSize()))
        return false;

    juce::FileOutputStream out (file);
    return out.openedOk() && out.setPosition (44 + dataBytes - 1) && out.writeByte (0);
}

/** Encodes a WAV file as MP3 with Debian's lame, at 192 kbps unless other
    lame options are given; false when that failed. */
inline bool encodeMp3 (const juce::File& wav, const juce::File& mp3, juce::StringArray options = { "-b", "192" })
{
    juce::StringArray command { "lame", "--quiet" };
    command.addArray (options);
    command.add (wav.getFullPathName());
    command.add (mp3.getFullPathName());
    return launcher::runAndWait (command, 60000) == 0;
}

} // namespace quill_ark::testing
