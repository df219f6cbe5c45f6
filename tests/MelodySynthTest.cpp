#include "workspace/MelodySynth.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <random>

using namespace quill_ark;
using melody_synth::Note;

namespace
{
/** Every note worked out sample by sample over its whole length: the
    envelope, then the triangle of its own phase. */
std::vector<float> noteByNote (const std::vector<Note>& notes, size_t length)
{
    using namespace melody_synth;
    // Summed in double, so that hundreds of notes add no rounding of their own.
    std::vector<double> sum (length, 0.0);

    for (const auto& note : notes)
    {
        const double frequency = 440.0 * std::pow (2.0, (note.noteNumber - 69) / 12.0);
        const double amplitude = note.velocity * 0.2 / 127.0;
        const auto first = (long long) std::round (note.startSeconds * sampleRate);
        const auto last = std::min ((long long) std::ceil ((note.endSeconds + releaseSeconds) * sampleRate), (long long) length);

        for (auto i = std::max (first, 0LL); i < last; ++i)
        {
            // Rising over the attack, level while held, falling over the
            // release: the lowest of the three lines.
            const double t = (double) i / sampleRate, d = t - note.startSeconds;
            const double release = 1.0 - std::max (0.0, t - note.endSeconds) / releaseSeconds;
            const double envelope = amplitude * std::min (d / attackSeconds, release);

            if (envelope <= 0.0)
                continue;

            const double p = std::fmod (d * frequency, 1.0);
            const double wave = p < 0.25 ? 4.0 * p : p < 0.75 ? 2.0 - 4.0 * p : 4.0 * p - 4.0;
            sum[(size_t) i] += envelope * wave;
        }
    }

    return std::vector<float> (sum.begin(), sum.end());
}

float largestDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    float most = 0.0f;

    for (size_t i = 0; i < a.size(); ++i)
        most = std::max (most, std::abs (a[i] - b[i]));

    return most;
}
} // namespace

TEST (MelodySynth, SoundsAsEveryNoteWorkedOutOnItsOwn)
{
    std::mt19937 random (36);
    const auto uniform = [&] (double lo, double hi) { return std::uniform_real_distribution<double> (lo, hi) (random); };

    struct Case
    {
        const char* name;
        std::vector<Note> notes;
    };

    std::vector<Note> overlapping, chords, shortOnes, crowded;

    // Overlapping notes of a few pitches, so that most pitches hold several
    // at once, joining and leaving at different times and phases.
    for (int n = 0; n < 60; ++n)
    {
        const double start = uniform (0.0, 2.0);
        overlapping.push_back ({ 48 + (int) uniform (0, 4) * 7, start, start + uniform (0.01, 1.5), 1 + (int) uniform (0, 127) });
    }

    // Equal notes started together (their turns fall in the same places),
    // and the highest and lowest pitches.
    for (int n = 0; n < 8; ++n)
        for (const int pitch : { 0, 60, 64, 127 })
            chords.push_back ({ pitch, 0.25, 2.25, 100 });

    // Notes too short to reach their held part, or ending past the end.
    for (int n = 0; n < 30; ++n)
    {
        const double start = uniform (0.0, 2.95);
        shortOnes.push_back ({ 30 + n, start, start + 0.01 + uniform (0.0, 0.004), 127 });
    }

    shortOnes.push_back ({ 69, 2.5, 9.0, 127 });

    // Hundreds of soft notes of two pitches held together, joining every
    // 3 ms and leaving at random: fewer samples go between two changes
    // than notes are held.
    for (int n = 0; n < 300; ++n)
        crowded.push_back ({ n % 5 == 0 ? 64 : 57, n * 0.003, uniform (1.0, 2.9), 10 + n % 20 });

    const Case cases[] = { { "overlapping", overlapping }, { "chords", chords }, { "short ones", shortOnes }, { "crowded", crowded } };

    for (const auto& c : cases)
    {
        std::vector<float> buffer (3 * 44100, 0.0f);
        ASSERT_TRUE (melody_synth::render (c.notes, buffer, {})) << c.name;

        const auto expected = noteByNote (c.notes, buffer.size());
        // A 24-bit sample's step is 1.2e-7; single precision sums differ by
        // a few of their own steps.
        EXPECT_LT (largestDifference (buffer, expected), 2.0e-6f) << c.name;
        EXPECT_GT (*std::max_element (expected.begin(), expected.end()), 0.1f) << c.name;
    }
}

TEST (MelodySynth, NotesHeldTogetherOnOnePitchCostNoMoreThanAFewDo)
{
    // Notes of one pitch joining one by one over 10 s, all held to the end
    // of 20 s. Reshaping the pitch's wave whenever a note joined once cost
    // as many steps as notes were held: the square of the notes in all.
    const auto stepsFor = [] (int count)
    {
        std::vector<Note> notes;

        for (int n = 0; n < count; ++n)
            notes.push_back ({ 60, 10.0 * n / count, 20.0, 1 + n % 127 });

        std::vector<float> buffer (20 * 44100, 0.0f);
        melody_synth::Work work;
        EXPECT_TRUE (melody_synth::render (notes, buffer, {}, &work));
        return work.steps;
    };

    const auto few = stepsFor (250), many = stepsFor (4000);

    // Both mostly the 882,000 samples of one sounding pitch.
    EXPECT_GE (few, 882000u);
    EXPECT_LT (many, 2 * few);
}

TEST (MelodySynth, HeldNotesCostTheOutputsLengthNotTheirs)
{
    // 10,000 notes held far past the end, on every pitch: worked out note by
    // note this took half a minute a second of output.
    std::vector<Note> notes;

    for (int n = 0; n < 10000; ++n)
        notes.push_back ({ n % 128, (n % 7) * 0.001, 300.0, 100 });

    std::vector<float> buffer (44100, 0.0f);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE (melody_synth::render (notes, buffer, {}));
    const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();

    EXPECT_LT (seconds, 20.0);
    EXPECT_GT (*std::max_element (buffer.begin(), buffer.end()), 0.5f);
}

TEST (MelodySynth, AStopRequestEndsTheRenderingAtOnce)
{
    std::vector<Note> notes;

    for (int n = 0; n < 128; ++n)
        notes.push_back ({ n, 0.0, 300.0, 100 });

    std::vector<float> buffer ((size_t) (300 * 44100), 0.0f);
    int looks = 0;

    // Asked to stop after its third look: it gives up well before the end.
    EXPECT_FALSE (melody_synth::render (notes, buffer, [&] { return ++looks > 3; }));
    EXPECT_EQ (looks, 4);
    EXPECT_EQ (buffer.back(), 0.0f);
}

TEST (MelodySynth, ANoteEndingFarPastTheEndIsHeldToIt)
{
    // An end no sample number can count to, as a file of huge ticks gives.
    std::vector<float> buffer (44100, 0.0f);
    ASSERT_TRUE (melody_synth::render ({ { 69, 0.0, 1.0e300, 127 } }, buffer, {}));
    EXPECT_GT (*std::max_element (buffer.end() - 200, buffer.end()), 0.15f);
}
