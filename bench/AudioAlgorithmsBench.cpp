// Key detection, melody rendering and the context mixdown: how fast the
// editor turns a context into a key, a melody into audio and clips into a mix.

#include "Benchmark.h"

#include "workspace/ContextMixdown.h"
#include "workspace/KeyDetection.h"
#include "workspace/MelodyRender.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <cmath>

namespace quill_ark::bench
{
namespace
{
    // Wall-clock time of a single call, so waiting and disk access inside the work count too.
    double secondsOf (const std::function<void()>& work)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        work();
        return (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
    }

    // The writer owns the file stream. Both are destroyed on return, which completes the WAV
    // header and flushes the data, so the caller gets a finished file.
    juce::File writeWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, double rate)
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), rate,
                                                                              (unsigned int) buffer.getNumChannels(), 24, {}, 0));
        writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
        return file;
    }

    // 60 s of an A minor chord with harmonics, stereo at 48 kHz, 24-bit.
    juce::File writeContext (const juce::File& folder)
    {
        constexpr double rate = 48000.0;
        const int samples = (int) (60.0 * rate);
        juce::AudioBuffer<float> buffer (2, samples);
        const double notes[] = { 220.0, 261.63, 329.63 };

        for (int i = 0; i < samples; ++i)
        {
            double value = 0.0;
            // Harmonic h has amplitude 1/h, so a note peaks at no more than 1 + 1/2 + 1/3 + 1/4,
            // about 2.08. Three notes stay under 6.25, and the factor 0.15 below brings that to
            // 0.94, short of clipping.
            for (auto f : notes)
                for (int h = 1; h <= 4; ++h)
                    value += std::sin (juce::MathConstants<double>::twoPi * f * h * i / rate) / h;
            buffer.setSample (0, i, (float) (0.15 * value));
            buffer.setSample (1, i, (float) (0.15 * value));
        }

        return writeWav (folder.getChildFile ("context.wav"), buffer, rate);
    }

    // A sine on each channel (the second an octave up), at a fifth of full scale.
    juce::File writeTone (const juce::File& folder, const juce::String& name, int channels, double seconds, double rate, double hz)
    {
        const int samples = (int) (seconds * rate);
        juce::AudioBuffer<float> buffer (channels, samples);

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < samples; ++i)
                buffer.setSample (c, i, (float) (0.2 * std::sin (juce::MathConstants<double>::twoPi * hz * (c + 1) * i / rate)));

        return writeWav (folder.getChildFile (name + ".wav"), buffer, rate);
    }

    // One note a quarter second, 1,200 of them: a 300 s melody.
    juce::File writeMelody (const juce::File& folder)
    {
        juce::MidiMessageSequence track;
        for (int n = 0; n < 1200; ++n)
        {
            // Keys run from 48 to 71 and start over. At 480 ticks a quarter and 120 bpm, 240 ticks
            // are 0.25 s; each note ends after 200 ticks, leaving a gap of 40 before the next.
            track.addEvent (juce::MidiMessage::noteOn (1, 48 + n % 24, (juce::uint8) 100), n * 240.0);
            track.addEvent (juce::MidiMessage::noteOff (1, 48 + n % 24), n * 240.0 + 200.0);
        }

        juce::MidiFile midi;
        // The event times above are plain tick counts, so this must stay 480 for them to mean a
        // quarter second.
        midi.setTicksPerQuarterNote (480);
        midi.addTrack (track);
        const auto file = folder.getChildFile ("melody.mid");
        juce::FileOutputStream out (file);
        midi.writeTo (out);
        return file;
    }

    // The melody rendered at 120 bpm, padded to `seconds`: the time taken,
    // met when it rendered, and the WAV's size.
    Figure timeRendering (const juce::File& midi, double seconds)
    {
        // Both are set inside the timed work and read after it, to tell a real rendering from a
        // quick failure.
        bool ok = false;
        juce::int64 bytes = 0;

        Figure f;
        f.unit = "s";
        f.value = secondsOf ([&]
        {
            // Rendering into memory keeps the disk out of the time.
            juce::MemoryOutputStream out;
            ok = renderMidiMelody (midi, 120.0, 0.0, seconds, true, out);
            bytes = (juce::int64) out.getDataSize();
        });
        // Only says that the rendering succeeded; a caller with a time goal must add its own
        // condition.
        f.met = ok;
        f.note = juce::String (bytes) + " WAV bytes";

        if (! ok || bytes == 0)
            f.nothingMeasured = "the melody was not rendered";

        return f;
    }

    // Mono 24-bit WAV at 44.1 kHz in memory, as the melody is written.
    void encodeWav (const std::vector<float>& samples)
    {
        // Declared before the writer so that it outlives it: the writer's destructor still updates
        // the WAV header through the stream into this block.
        juce::MemoryBlock block;
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::MemoryOutputStream (block, false), 44100.0, 1, 24, {}, 0));
        const float* channels[] = { samples.data() };
        writer->writeFromFloatArrays (channels, 1, (int) samples.size());
    }

    // One sine the length of the rendering, computed and encoded.
    double encodeOneSine (double seconds)
    {
        return secondsOf ([&]
        {
            // Rounded up, so a fractional last sample still gets a place. 60.05 s come to about
            // 2.6 million samples.
            std::vector<float> sine ((size_t) std::ceil (seconds * 44100.0));

            for (size_t i = 0; i < sine.size(); ++i)
                sine[i] = (float) (0.2 * std::sin (juce::MathConstants<double>::twoPi * 440.0 * (double) i / 44100.0));

            encodeWav (sine);
        });
    }
} // namespace

// Five tracks of 2,000 notes, each on every key of 16 channels.
juce::File writeHeldMelody (const juce::File& folder)
{
    juce::MidiFile midi;
    midi.setTicksPerQuarterNote (480);

    for (int t = 0; t < 5; ++t)
    {
        juce::MidiMessageSequence track;

        // n / 128 picks the channel and n % 128 the key, so no pair repeats within a track and
        // each note-off below has just one note-on to end. The last note, 1999, is key 79 on
        // channel 16.
        for (int n = 0; n < 2000; ++n)
            track.addEvent (juce::MidiMessage::noteOn (1 + n / 128, n % 128, (juce::uint8) 100), 0.0);

        // 600 quarter notes, which are 300 s at 120 bpm.
        for (int n = 0; n < 2000; ++n)
            track.addEvent (juce::MidiMessage::noteOff (1 + n / 128, n % 128), 600.0 * 480.0);

        midi.addTrack (track);
    }

    const auto file = folder.getChildFile ("held.mid");
    juce::FileOutputStream out (file);
    midi.writeTo (out);
    return file;
}

Measurement keyDetectionSpeed()
{
    return { "key", "key detection of 60 s of stereo 48 kHz audio, times faster than real time on one core", []
    {
        // Declared first so that it is destroyed last, after everything that uses its files.
        const ScratchFolder scratch;
        const auto file = writeContext (scratch.folder);
        // Stays false: detection takes a cancel flag, but here it must run to its end.
        std::atomic<bool> cancel { false };

        // Baseline: only decoding the same file, 4096 samples at a time.
        const auto decoding = secondsOf ([&]
        {
            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::FileInputStream (file), true));
            juce::AudioBuffer<float> block (2, 4096);
            // Reads whole blocks only. 2,880,000 samples make 703 blocks, and the 512 samples left
            // over are too few to matter to the baseline.
            for (juce::int64 p = 0; p + 4096 <= reader->lengthInSamples; p += 4096)
                reader->read (block.getArrayOfWritePointers(), 2, p, 4096);
        });

        DetectedKey key;
        // The fastest of three runs is the one least disturbed by other work. The start value is
        // larger than any real time, so the first run replaces it.
        double best = 1.0e9;
        for (int run = 0; run < 3; ++run)
            best = std::min (best, secondsOf ([&] { key = key_detection::detect ({ { file, 0, 0 } }, cancel); }));

        Figure f;
        f.unit = "x";
        // Seconds of audio per second of work: 0.3 s for the 60 s file is 200x. The baseline uses
        // the same scale, so higher is better for both.
        f.value = 60.0 / best;
        f.baseline = 60.0 / decoding;
        f.baselineName = "decoding the file alone";
        f.goal = "at least 200x (under 0.3 s)";
        // Speed alone is not enough: the key must also be the A minor that writeContext put in the
        // file.
        f.met = f.value >= 200.0 && key.rootName() == "A" && key.minor;
        f.note = juce::String (best, 3) + " s; estimated " + key.rootName() + " " + key.scaleName();

        if (key.rootName().isEmpty())
            f.nothingMeasured = "no key was detected";

        return f;
    } };
}

Measurement melodyRenderTime()
{
    return { "melody", "rendering a 300 s melody (1,200 notes) to a 24-bit WAV in memory, seconds", []
    {
        const ScratchFolder scratch;
        const auto midi = writeMelody (scratch.folder);

        // Baseline: encoding 300 s of silence with the same WAV writer.
        const auto encoding = secondsOf ([] { encodeWav (std::vector<float> (300 * 44100, 0.0f)); });

        // A single run, not the best of several. met stays as timeRendering set it, since no time
        // goal applies.
        auto f = timeRendering (midi, 300.0);
        f.baseline = encoding;
        f.baselineName = "encoding 300 s of silence";
        f.goal = "printed (no goal)";
        return f;
    } };
}

Measurement heldMelodyRenderTime()
{
    return { "melody-held", "rendering 10,000 notes held 300 s (the note limit) for the longest context, 60.05 s, seconds", []
    {
        const ScratchFolder scratch;
        const auto midi = writeHeldMelody (scratch.folder);
        // Far shorter than the 300 s the notes are held, so none of the 10,000 ends before the
        // rendering does.
        constexpr double seconds = 60.05;
        const auto baseline = encodeOneSine (seconds);

        auto f = timeRendering (midi, seconds);
        f.baseline = baseline;
        f.baselineName = "computing and encoding one sine as long";
        f.goal = "under 5 s, on a worker (note by note: about 9 minutes)";
        // Keeps the earlier result in the condition, or a rendering that failed quickly would meet
        // the goal.
        f.met = f.met && f.value < 5.0;
        return f;
    } };
}

Measurement mixdownTime()
{
    return { "mixdown", "a 60 s context mixdown of three clips (one at 44.1 kHz in a 48 kHz mix), seconds", []
    {
        const ScratchFolder scratch;
        GenerationRequest request;
        request.requestId = "bench";
        request.contextDuration = 60.0;
        // The durations given here repeat the lengths of the files written, and must be changed
        // together with them.
        request.context.add ({ 1, writeTone (scratch.folder, "drums", 2, 60.0, 48000.0, 110.0), 60.0, 0.0 });
        request.context.add ({ 2, writeTone (scratch.folder, "bass", 1, 40.0, 48000.0, 55.0), 40.0, 10.0 });
        request.context.add ({ 3, writeTone (scratch.folder, "keys", 2, 40.0, 44100.0, 220.0), 40.0, 20.0 });

        juce::AudioFormatManager formats;
        // Registers WAV among others; without it the manager could open none of the clips. The
        // baseline and the mixdown share this manager.
        formats.registerBasicFormats();

        // Baseline: decoding the same three files whole.
        const auto decoding = secondsOf ([&]
        {
            for (const auto& clip : request.context)
            {
                std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (clip.file));
                // Sized from the reader, so mono and stereo clips both fit. Allocating it is part
                // of the baseline's time.
                juce::AudioBuffer<float> whole ((int) reader->numChannels, (int) reader->lengthInSamples);
                reader->read (&whole, 0, whole.getNumSamples(), 0, true, true);
            }
        });

        // Holds the result of the last run, while best may come from an earlier one. The checks
        // below therefore look at the last mix only.
        std::optional<context_mixdown::Written> written;
        double best = 1.0e9;
        for (int run = 0; run < 3; ++run)
            best = std::min (best, secondsOf ([&] { written = context_mixdown::make (request, scratch.folder, formats); }));

        Figure f;
        f.unit = "s";
        f.value = best;
        f.baseline = decoding;
        f.baselineName = "decoding the three clips alone";
        f.goal = "printed (no goal)";
        // 60 s of stereo 24-bit audio at 48 kHz are 17,280,000 bytes. The file must be larger,
        // since its header comes on top; a mono or shortened mix would fall below.
        f.met = written.has_value() && written->file.getSize() > 60 * 48000 * 2 * 3;
        f.note = written.has_value() ? juce::String (written->file.getSize()) + " WAV bytes" : juce::String();

        // The empty case is tested first, as written can only be dereferenced when it holds a
        // value.
        if (! written.has_value() || written->file.getSize() == 0)
            f.nothingMeasured = "no mix was written";

        return f;
    } };
}

} // namespace quill_ark::bench
