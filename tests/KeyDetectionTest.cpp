/*
 * Tests key estimation from audio, first step by step and then end to end. The early tests pass
 * hand-made spectra and 36-bin profiles to the single steps, so a failure there points at one
 * step: window, magnitudes, tonality gate, envelope, peak credits, tuning, folding or decision.
 * The later ones write synthesised clips as WAV files into a temporary folder and call detect on
 * them, or hand a reader straight to addClip. Cancelling goes through an atomic flag that the test
 * owns and the detection code reads. Noise comes from fixed seeds, so each run sees the same
 * samples.
 */
#include "workspace/KeyDetection.h"

#include "support/AudioFixtures.h"
#include "support/LogCapture.h"
#include "support/TemporaryFolder.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace quill_ark;
using namespace quill_ark::key_detection;
using quill_ark::testing::chord;
using quill_ark::testing::noteFrequency;

namespace
{
constexpr double twoPi = juce::MathConstants<double>::twoPi;

// The seed is fixed so that a result near a threshold cannot change from run to run.
juce::AudioBuffer<float> noise (double seconds, double sampleRate)
{
    juce::Random random (1234);
    juce::AudioBuffer<float> buffer (1, (int) (seconds * sampleRate));

    // nextFloat gives values from 0 up to but not including 1. Taking 0.5 away centres the noise
    // on zero; otherwise it would carry a constant offset of about 0.5, which shows up as a strong
    // bin 0.
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        buffer.setSample (0, i, random.nextFloat() - 0.5f);

    return buffer;
}

/** Four bars of a kick whose pitch falls from 150 to 50 Hz as it decays. */
juce::AudioBuffer<float> sweptKicks (double seconds, double sampleRate)
{
    juce::AudioBuffer<float> buffer (1, (int) (seconds * sampleRate));
    // A new kick starts every half second: 22050 samples at 44.1 kHz, so 4 s hold eight kicks.
    const int period = (int) (0.5 * sampleRate);
    double phase = 0.0;

    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const double t = (i % period) / sampleRate;
        // Restarting the phase makes each kick begin at the same point of the sine, so all kicks
        // have the same shape.
        if (i % period == 0)
            phase = 0.0;
        // The phase is summed sample by sample because the frequency keeps changing; sin (2 pi
        // f(t) t) would sweep along another curve. The frequency is 150 Hz at t = 0 and about 63.5
        // Hz at t = 0.1 s (50 + 100 * e^-2).
        phase += twoPi * (50.0 + 100.0 * std::exp (-t * 20.0)) / sampleRate;
        buffer.setSample (0, i, (float) (0.8 * std::exp (-t * 6.0) * std::sin (phase)));
    }

    return buffer;
}

/** Short noise bursts, like a snare and hats without any tone. */
juce::AudioBuffer<float> noiseHits (double seconds, double sampleRate)
{
    juce::Random random (99);
    juce::AudioBuffer<float> buffer (1, (int) (seconds * sampleRate));
    const int period = (int) (0.25 * sampleRate);

    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        // Four bursts a second, each decaying quickly: after 0.1 s the level is e^-3, about 5 %,
        // and at the end of the 0.25 s period it is below 0.1 %, so there are near-silent gaps
        // between the hits.
        const double t = (i % period) / sampleRate;
        buffer.setSample (0, i, (float) (std::exp (-t * 30.0) * (random.nextFloat() - 0.5f)));
    }

    return buffer;
}

// Writes the buffer as a 32-bit WAV file and returns a clip with both range ends at 0, which
// covers the whole file. It uses EXPECT_TRUE because the ASSERT macros return without a value and
// so only compile in void functions.
ClipRange writeClip (const quill_ark::testing::TemporaryFolder& folder, const juce::String& name,
                     const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    juce::WavAudioFormat wav;
    const auto file = folder / (name + ".wav");
    EXPECT_TRUE (quill_ark::testing::writeAudioFile (wav, file, buffer, sampleRate, 32));
    return { file, 0, 0 };
}

/** A profile with weight only at the in-tune bins (plus a shift in bins). */
Profile profileFromPitchClasses (const std::array<float, 12>& pitchClasses, int binShift = 0)
{
    Profile profile {};
    // Three bins make a semitone, so pitch class pc sits on bin 3 * pc. Adding 36 before the
    // modulo keeps a negative shift in range: C shifted by -1 gives (0 - 1 + 36) % 36 = 35.
    // Without it the index would be -1, a huge number after the cast.
    for (int pc = 0; pc < 12; ++pc)
        profile[(size_t) ((3 * pc + binShift + 36) % 36)] = pitchClasses[(size_t) pc];
    return profile;
}

// Turns the minor profile so that its first weight lands on the root. For root 9 (A), pitch class
// 9 gets minorProfile[0], and C gets minorProfile[(0 - 9 + 12) % 12] = minorProfile[3], the weight
// of the minor third.
std::array<float, 12> rotatedMinorProfile (int root)
{
    std::array<float, 12> pc {};
    for (int i = 0; i < 12; ++i)
        pc[(size_t) i] = minorProfile[(size_t) ((i - root + 12) % 12)];
    return pc;
}
} // namespace

TEST (KeyDetection, RootAndScaleNames)
{
    // The three values are root, minor and rootOnly, with roots counted in semitones up from C, so
    // 9 is A.
    EXPECT_EQ ((DetectedKey { 9, true, false }).rootName(), "A");
    EXPECT_EQ ((DetectedKey { 9, true, false }).scaleName(), "minor");
    EXPECT_EQ ((DetectedKey { 1, false, false }).rootName(), "C#");
    EXPECT_EQ ((DetectedKey { 1, false, false }).scaleName(), "major");
    // rootOnly takes precedence over the minor flag: the same key without it would read "major". A
    // default key has no root either, so both of its names are empty.
    EXPECT_EQ ((DetectedKey { 11, false, true }).scaleName(), "");
    EXPECT_EQ (DetectedKey().rootName(), "");
    EXPECT_EQ (DetectedKey().scaleName(), "");
}

TEST (KeyDetection, LimitsFollowTheSampleRate)
{
    // The bin width is the sample rate over 4096: 44100 / 4096 = 10.7666 Hz. At 48 kHz the bins
    // are wider (11.71875 Hz), so the same frequency has a lower index: 466 * 10.7666 and 428 *
    // 11.71875 both come to about 5.02 kHz.
    const auto at44 = limitsFor (44100.0);
    EXPECT_EQ (at44.k5, 466);
    EXPECT_EQ (at44.k, 881);
    EXPECT_NEAR (at44.binWidth, 10.7666, 1.0e-3);

    const auto at48 = limitsFor (48000.0);
    EXPECT_EQ (at48.k5, 428);
    EXPECT_EQ (at48.k, 809);

    // Very high rates are capped at the bins a frame has.
    const auto at8 = limitsFor (8000.0);
    EXPECT_EQ (at8.k5, 2047);
    EXPECT_EQ (at8.k, 2046);
}

TEST (KeyDetection, WindowIsSymmetricWithMeanOne)
{
    const auto window = analysisWindow();
    ASSERT_EQ (window.size(), (size_t) frameSize);

    double sum = 0.0;
    for (auto w : window)
        sum += w;

    // A mean of 1 over 4096 samples gives a sum of 4096. The magnitude tests below rely on this
    // scale.
    EXPECT_NEAR (sum, 4096.0, 1.0e-2);
    // Sample i mirrors sample 4095 - i, hence the pairs 0 and 4095, 100 and 3995. With an even
    // length the centre lies between 2047 and 2048, so those two are the equal top values.
    EXPECT_FLOAT_EQ (window[0], window[4095]);
    EXPECT_FLOAT_EQ (window[100], window[3995]);
    EXPECT_LT (window[0], 1.0e-4f * window[2048]);
    EXPECT_NEAR (window[2047], window[2048], 1.0e-5);
}

TEST (KeyDetection, MagnitudesAreThoseOfTheUnnormalisedTransform)
{
    const auto window = analysisWindow();
    juce::dsp::FFT fft (fftOrder);
    std::vector<float> work (2 * frameSize);

    // A constant 1 sums the window: 4096 at bin 0.
    std::vector<float> ones (frameSize, 1.0f);
    // addMagnitudes adds to the row instead of overwriting it, so the row has to start at zero. It
    // fills only as many bins as it is told, here the first ten.
    std::vector<float> row (10, 0.0f);
    addMagnitudes (ones.data(), window, fft, work, row.data(), (int) row.size());
    EXPECT_NEAR (row[0], 4096.0f, 0.05f);
    EXPECT_LT (row[5], 1.0e-3f);

    // A sine exactly on bin 100 at amplitude a peaks at a * 4096 / 2; a second
    // channel adds to the same row.
    std::vector<float> sine (frameSize);
    for (int n = 0; n < frameSize; ++n)
        sine[(size_t) n] = 0.5f * (float) std::sin (twoPi * 100.0 * n / frameSize);

    // The row ends at bin 102, just past the peak. Bin 90 lies ten bins away from it, where the
    // window should leave almost no leakage.
    std::vector<float> wide (103, 0.0f);
    addMagnitudes (sine.data(), window, fft, work, wide.data(), (int) wide.size());
    addMagnitudes (sine.data(), window, fft, work, wide.data(), (int) wide.size());
    EXPECT_NEAR (wide[100], 2.0f * 1024.0f, 0.5f);
    EXPECT_LT (wide[90], 1.0e-2f);
}

TEST (KeyDetection, AChannelPairGivesTheMagnitudesOfEachChannel)
{
    const auto window = analysisWindow();
    juce::dsp::FFT fft (fftOrder);
    std::vector<float> work (4 * frameSize);
    const auto limits = limitsFor (44100.0);
    // The two channels are unrelated signals, since equal ones would hide a leak from one channel
    // into the other. At 0.1 s the noise has 4410 samples, enough for one whole frame of 4096.
    const auto pair = chord ({ noteFrequency (57), noteFrequency (64) }, 3, 0.1, 44100.0, 1);
    juce::AudioBuffer<float> right = noise (0.1, 44100.0);

    std::vector<float> separate ((size_t) limits.rowSize(), 0.0f), together = separate;
    addMagnitudes (pair.getReadPointer (0), window, fft, work, separate.data(), limits.rowSize());
    addMagnitudes (right.getReadPointer (0), window, fft, work, separate.data(), limits.rowSize());
    addPairMagnitudes (pair.getReadPointer (0), right.getReadPointer (0), window, fft, work, together.data(), limits.rowSize());

    // The tolerance has a fixed part for bins near zero and a relative part for loud ones: a
    // magnitude of 1000 may differ by 0.101.
    for (int k = 0; k < limits.rowSize(); ++k)
        ASSERT_NEAR (together[(size_t) k], separate[(size_t) k], 1.0e-3f + 1.0e-4f * separate[(size_t) k]) << "bin " << k;
}

TEST (KeyDetection, FlatnessSeparatesSilenceFromTone)
{
    std::vector<float> silent (470, 0.0f);
    const auto silence = flatnessOf (silent.data(), 466);
    EXPECT_NEAR (silence.flatness, 1.0, 1.0e-9);
    // Each bin's power has a floor of 1e-12, so 466 silent bins sum to 466e-12. The floor keeps
    // the logarithms finite and makes silence perfectly flat, with flatness 1, so silence looks
    // like noise and not like a tone.
    EXPECT_NEAR (silence.energy, 466.0e-12, 1.0e-15);

    auto tonal = silent;
    tonal[40] = 100.0f;
    const auto tone = flatnessOf (tonal.data(), 466);
    EXPECT_LT (tone.flatness, 1.0e-3);
    // Energy is the sum of squared magnitudes: one bin at 100 gives 10000, and the floors of the
    // other bins vanish beside it.
    EXPECT_NEAR (tone.energy, 10000.0, 1.0e-3);
}

TEST (KeyDetection, TonalityGate)
{
    // Each frame is a pair of flatness and energy. Two conditions must both hold: the 10th
    // percentile of flatness is low, and so is the mean weighted by energy. Loud noise fails the
    // second, since (0.01 * 1 + 0.9 * 10) / 11 is about 0.82. A single tonal frame in ten fails
    // the first, although its weighted mean is only about 0.01. The last case averages 0.61 / 3 =
    // 0.203.
    struct Case { const char* name; std::vector<Flatness> frames; bool passes; };
    const std::vector<Case> cases {
        { "all tonal", { { 0.01, 1.0 }, { 0.02, 1.0 }, { 0.03, 1.0 } }, true },
        { "no frames", {}, false },
        { "loud noise outweighs tone", { { 0.01, 1.0 }, { 0.9, 10.0 } }, false },
        // Ten frames: the 10th percentile is the second smallest value.
        { "one tonal frame among near silence", { { 0.01, 100.0 }, { 1.0, 1e-9 }, { 1.0, 1e-9 }, { 1.0, 1e-9 }, { 1.0, 1e-9 },
                                                  { 1.0, 1e-9 }, { 1.0, 1e-9 }, { 1.0, 1e-9 }, { 1.0, 1e-9 }, { 1.0, 1e-9 } }, false },
        { "two tonal frames among near silence", { { 0.01, 100.0 }, { 0.04, 100.0 }, { 1.0, 1e-9 }, { 1.0, 1e-9 }, { 1.0, 1e-9 },
                                                   { 1.0, 1e-9 }, { 1.0, 1e-9 }, { 1.0, 1e-9 }, { 1.0, 1e-9 }, { 1.0, 1e-9 } }, true },
        { "weighted mean just above 0.2", { { 0.01, 1.0 }, { 0.3, 1.0 }, { 0.3, 1.0 } }, false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (passesTonalityGate (c.frames), c.passes) << c.name;
}

TEST (KeyDetection, EnvelopeFollowsAFlatSpectrum)
{
    const auto limits = limitsFor (44100.0);
    std::vector<float> row ((size_t) limits.rowSize(), 10.0f);
    const auto envelope = envelopeOf (row.data(), limits);

    // With every magnitude 10 the power-weighted power is 100: 20 dB everywhere.
    for (auto level : envelope)
        EXPECT_NEAR (level, 20.0, 1.0e-9);

    std::vector<float> silent ((size_t) limits.rowSize(), 0.0f);
    // A floor keeps the logarithm finite for silence: -200 dB corresponds to a power of 1e-20.
    EXPECT_DOUBLE_EQ (envelopeOf (silent.data(), limits)[30], -200.0);
}

TEST (KeyDetection, PeakCreditsItsPitchClassAndSubHarmonics)
{
    const auto limits = limitsFor (44100.0);
    std::vector<float> row ((size_t) limits.rowSize(), 0.0f);

    // A peak on bin k of a 440 Hz-centred triangle: refined to 440 Hz.
    const double bin = 440.0 / limits.binWidth;
    const int k = (int) std::lround (bin);
    row[(size_t) k - 1] = 50.0f;
    row[(size_t) k] = 100.0f;
    row[(size_t) k + 1] = 50.0f;

    Profile profile {};
    creditPeaks (row.data(), limits, envelopeOf (row.data(), limits), profile);

    // A at bin 27 gets the fundamental and its halves and quarters (octaves);
    // a third below A is D (bin 6).
    const auto strongest = std::max_element (profile.begin(), profile.end()) - profile.begin();
    EXPECT_NEAR ((double) strongest, 27.0, 1.0);
    // 440 / 3 is 146.7 Hz, a D. The sum covers all three bins of D, so the credit may land on a
    // neighbour of bin 6.
    EXPECT_GT (profile[6] + profile[5] + profile[7], 0.0f);
    // 440 / 5 is 88 Hz, close to an F at 87.3 Hz, so an exact zero shows that the fifth part of
    // the frequency earns no credit.
    EXPECT_FLOAT_EQ (profile[15], 0.0f);  // F: nothing
}

TEST (KeyDetection, TuningOffset)
{
    const auto minor = rotatedMinorProfile (9);
    // The offset is measured in profile bins, so 1 means a third of a semitone sharp and -1 a
    // third flat. An empty profile has no tuning to measure and gives 0.
    EXPECT_NEAR (tuningOffset (profileFromPitchClasses (minor)), 0.0f, 1.0e-5f);
    EXPECT_NEAR (tuningOffset (profileFromPitchClasses (minor, 1)), 1.0f, 1.0e-5f);
    EXPECT_NEAR (tuningOffset (profileFromPitchClasses (minor, -1)), -1.0f, 1.0e-5f);
    EXPECT_FLOAT_EQ (tuningOffset (Profile {}), 0.0f);

    // A third of a semitone sharp folds onto the same pitch classes as in tune.
    const auto sharp = profileFromPitchClasses (minor, 1);
    // Folding takes the offset into account before it gathers three bins for each pitch class, so
    // weight at bin 3 * pc + 1 comes back to pc.
    const auto folded = fold (sharp, tuningOffset (sharp));
    for (int pc = 0; pc < 12; ++pc)
        EXPECT_FLOAT_EQ (folded[(size_t) pc], minor[(size_t) pc]) << pc;

    // In tune, C collects bins 35, 0 and 1.
    Profile spread {};
    // The weights 1, 2 and 4 give a different sum for every choice of bins, so 7 is reached only
    // if each of the three is counted once. Bin 35 also checks the wrap below C.
    spread[35] = 1.0f;
    spread[0] = 2.0f;
    spread[1] = 4.0f;
    EXPECT_FLOAT_EQ (fold (spread, 0.0f)[0], 7.0f);
}

TEST (KeyDetection, EachRotationOfTheMinorProfileGivesItsRoot)
{
    for (int root = 0; root < 12; ++root)
    {
        // All twelve roots are tried because the wrap past B falls at a different place in the
        // profile for each of them.
        const auto key = decide (profileFromPitchClasses (rotatedMinorProfile (root)));
        EXPECT_EQ (key.root, root);
        EXPECT_TRUE (key.minor) << root;
        EXPECT_FALSE (key.rootOnly) << root;

        // One bin sharp has to be absorbed by the tuning step; the root must not move up to the
        // next semitone.
        const auto sharp = decide (profileFromPitchClasses (rotatedMinorProfile (root), 1));
        EXPECT_EQ (sharp.root, root) << "a third sharp";
        EXPECT_TRUE (sharp.minor) << root;
    }
}

TEST (KeyDetection, DecisionEdges)
{
    // A root without a scale is expected when fewer than three pitch classes exceed half of the
    // strongest one. The strongest then names the root: 1.0 on E against 0.8 on A gives 4. A root
    // of -1 means no key at all.
    struct Case { const char* name; std::array<float, 12> pc; int root; bool minor; bool rootOnly; };
    const std::vector<Case> cases {
        { "empty profile", {}, -1, false, false },
        { "one pitch class", { 0, 0, 0, 0, 0, 0, 0, 1.0f, 0, 0, 0, 0 }, 7, false, true },
        { "two pitch classes", { 0, 0, 0, 0, 1.0f, 0, 0, 0, 0, 0.8f, 0, 0 }, 4, false, true },
        { "two equal pitch classes: the lowest wins", { 0, 0, 1.0f, 0, 0, 0, 0, 0, 0, 1.0f, 0, 0 }, 2, false, true },
        { "third class at exactly half does not count", { 1.0f, 0, 0, 0, 0.5f, 0, 0, 0.9f, 0, 0, 0, 0 }, 0, false, true },
        // All twelve equal: every correlation is 0, so no candidate beats the
        // major floor by 0.02.
        { "flat profile", { 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 }, -1, false, false },
    };

    for (const auto& c : cases)
    {
        const auto key = decide (profileFromPitchClasses (c.pc));
        EXPECT_EQ (key.root, c.root) << c.name;
        EXPECT_EQ (key.minor, c.minor) << c.name;
        EXPECT_EQ (key.rootOnly, c.rootOnly) << c.name;
    }
}

TEST (KeyDetection, SynthesisedSignals)
{
    quill_ark::testing::TemporaryFolder folder;
    // The note numbers are MIDI notes: 57, 60 and 64 are A, C and E; 62, 65 and 69 are D, F and A.
    // The 33.3 cents added below are a third of a semitone, one profile bin.
    const std::vector<double> aMinor { noteFrequency (57), noteFrequency (60), noteFrequency (64) };
    const std::vector<double> dMinor { noteFrequency (62), noteFrequency (65), noteFrequency (69) };
    const std::vector<double> aMinorSharp { noteFrequency (57, 33.3), noteFrequency (60, 33.3), noteFrequency (64, 33.3) };

    struct Case { const char* name; juce::AudioBuffer<float> audio; double rate; juce::String root, scale; };
    const std::vector<Case> cases {
        { "sine 440 Hz", chord ({ 440.0 }, 1, 4.0, 44100.0, 1), 44100.0, "A", "" },
        { "A minor triad, 44.1 kHz mono", chord (aMinor, 4, 4.0, 44100.0, 1), 44100.0, "A", "minor" },
        { "A minor triad, 48 kHz stereo", chord (aMinor, 4, 4.0, 48000.0, 2), 48000.0, "A", "minor" },
        { "A minor triad a third of a semitone sharp", chord (aMinorSharp, 4, 4.0, 44100.0, 1), 44100.0, "A", "minor" },
        { "D minor triad", chord (dMinor, 4, 4.0, 44100.0, 1), 44100.0, "D", "minor" },
        { "white noise", noise (4.0, 44100.0), 44100.0, "", "" },
        { "silence", chord ({}, 1, 4.0, 44100.0, 1), 44100.0, "", "" },
        { "snare and hats alone", noiseHits (4.0, 44100.0), 44100.0, "", "" },
    };

    std::atomic<bool> cancel { false };
    int index = 0;

    for (const auto& c : cases)
    {
        // The running index gives each case a file of its own in the shared folder.
        const auto clip = writeClip (folder, "clip" + juce::String (index++), c.audio, c.rate);
        const auto key = detect ({ clip }, cancel);
        EXPECT_EQ (key.rootName(), c.root) << c.name;
        EXPECT_EQ (key.scaleName(), c.scale) << c.name;
    }
}

TEST (KeyDetection, KickWithAFallingPitchPassesTheGate)
{
    // A kick whose pitch sweeps down is tonal enough to count: it yields a key.
    quill_ark::testing::TemporaryFolder folder;
    std::atomic<bool> cancel { false };
    const auto key = detect ({ writeClip (folder, "kick", sweptKicks (4.0, 44100.0), 44100.0) }, cancel);
    // Only the presence of a root is checked. The pitch glides from 150 Hz down towards 50 Hz, so
    // no single note is the expected answer.
    EXPECT_GE (key.root, 0);
}

TEST (KeyDetection, UsedRangeAndUnreadableClips)
{
    quill_ark::testing::TemporaryFolder folder;
    std::atomic<bool> cancel { false };

    // A minor for 3 s, then a lone sine for 3 s: the range picks either half.
    auto audio = chord ({ noteFrequency (57), noteFrequency (60), noteFrequency (64) }, 4, 6.0, 44100.0, 1);
    const auto sine = chord ({ noteFrequency (67) }, 1, 3.0, 44100.0, 1);
    // Overwrites everything from sample 132300 on, so the chord and the lone G meet exactly at 3
    // s.
    audio.copyFrom (0, 3 * 44100, sine, 0, 0, 3 * 44100);
    auto clip = writeClip (folder, "halves", audio, 44100.0);

    clip.endSample = 3 * 44100;
    EXPECT_EQ (detect ({ clip }, cancel).scaleName(), "minor");

    clip.startSample = 3 * 44100;
    // An end of 0 reads to the end of the file, so this range is the second half.
    clip.endSample = 0;
    const auto second = detect ({ clip }, cancel);
    EXPECT_EQ (second.rootName(), "G");
    EXPECT_TRUE (second.rootOnly);

    // A range shorter than a frame adds nothing.
    clip.startSample = 0;
    // 4095 samples are one short of a frame of 4096, so no frame fits and no key is found.
    clip.endSample = 4095;
    EXPECT_EQ (detect ({ clip }, cancel).root, -1);

    // Clips no reader opens are skipped, logged, and still counted.
    const auto text = folder / "notes.wav";
    ASSERT_TRUE (text.replaceWithText ("not audio"));
    const auto directory = folder / "folder.wav";
    ASSERT_TRUE (directory.createDirectory());

    // The capture starts only here, so the messages counted below come from this one call. The
    // clip's start is still 0 from above, which makes its range the chord half again.
    quill_ark::testing::LogCapture log (log::info);
    clip.endSample = 3 * 44100;
    const auto key = detect ({ { text, 0, 0 }, { directory, 0, 0 }, { folder / "missing.wav", 0, 0 }, clip }, cancel);
    EXPECT_EQ (key.rootName() + " " + key.scaleName(), "A minor");
    EXPECT_TRUE (log.contains ("estimated A minor from 4 clip(s)")) << log.text();
    EXPECT_EQ (log.count ("skipped a clip"), 3);
}

TEST (KeyDetection, LogLines)
{
    quill_ark::testing::TemporaryFolder folder;
    std::atomic<bool> cancel { false };
    quill_ark::testing::LogCapture log (log::info);

    detect ({ writeClip (folder, "sine", chord ({ 440.0 }, 1, 2.0, 44100.0, 1), 44100.0) }, cancel);
    // The two spaces are expected: a key without a scale has an empty scale name between the
    // separators.
    EXPECT_TRUE (log.contains ("estimated A  from 1 clip(s)")) << log.text();

    detect ({}, cancel);
    EXPECT_TRUE (log.contains ("estimated nothing from 0 clip(s)")) << log.text();
}

namespace
{
/** A tonal reader that raises the cancel flag once it has served some reads. */
class CancellingReader : public juce::AudioFormatReader
{
public:
    CancellingReader (std::atomic<bool>& flag, int readsBeforeCancel)
        : juce::AudioFormatReader (nullptr, "test"), cancel (flag), remaining (readsBeforeCancel)
    {
        sampleRate = 44100.0;
        numChannels = 1;
        bitsPerSample = 32;
        usesFloatingPointData = true;
        lengthInSamples = 44100 * 10;
    }

    bool readSamples (int* const* destChannels, int, int startOffset, juce::int64 startSample, int numSamples) override
    {
        ++reads;
        // The flag goes up within the read that brings the counter to zero: a start value of 3
        // raises it in the third read. A start value of -1 only moves further away from zero, so
        // that reader leaves the flag alone.
        if (--remaining == 0)
            cancel = true;

        // The channel pointers are typed as int, but a reader that declares floating-point data
        // fills them with floats, hence the cast.
        auto* out = reinterpret_cast<float*> (destChannels[0]) + startOffset;
        for (int i = 0; i < numSamples; ++i)
            out[i] = (float) std::sin (twoPi * 440.0 * (double) (startSample + i) / sampleRate);
        return true;
    }

    int reads = 0;

private:
    std::atomic<bool>& cancel;
    int remaining;
};
} // namespace

TEST (KeyDetection, CancelBeforeOrDuringGivesTheEmptyAnswer)
{
    quill_ark::testing::TemporaryFolder folder;
    const auto clip = writeClip (folder, "chord", chord ({ noteFrequency (57), noteFrequency (60), noteFrequency (64) }, 4, 3.0, 44100.0, 1), 44100.0);

    std::atomic<bool> cancelled { true };
    quill_ark::testing::LogCapture log (log::info);
    EXPECT_EQ (detect ({ clip }, cancelled).root, -1);
    EXPECT_FALSE (log.contains ("estimated")) << "a cancelled run logs no estimate";

    // Raised during the first eight frames: noticed before the ninth.
    std::atomic<bool> cancel { false };
    CancellingReader reader (cancel, 3);
    Profile total {};
    EXPECT_EQ (addClip (reader, 0, 0, cancel, total), ClipOutcome::cancelled);
    // The flag is raised in the third read, yet the other five of the batch still happen, because
    // addClip looks at it only between batches of eight frames. The total stays empty, so a
    // cancelled clip leaves no partial result in it.
    EXPECT_EQ (reader.reads, 8);
    EXPECT_EQ (total, Profile {});

    // Left alone, the same reader gives a tonal clip.
    std::atomic<bool> untouched { false };
    std::atomic<bool> unused { false };
    // The reader holds one flag and addClip watches the other, and with -1 neither is raised.
    CancellingReader whole (unused, -1);
    EXPECT_EQ (addClip (whole, 0, 0, untouched, total), ClipOutcome::added);
    // The total was still empty, so it now holds just this clip's profile, whose largest bin is
    // scaled to 1.
    EXPECT_FLOAT_EQ (*std::max_element (total.begin(), total.end()), 1.0f);
}
