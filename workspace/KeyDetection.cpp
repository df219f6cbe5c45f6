/*
 * Estimates a key from the spectral peaks of audio clips. detect() hands each clip that opens to
 * addClip(), which sums the channels' FFT magnitudes into one row per frame, drops clips that look
 * like noise and credits the peaks of the rest to a 36-bin pitch profile. Each such profile is
 * scaled to a maximum of 1 before it joins the total, and decide() then corrects the tuning, folds
 * the total to twelve pitch classes and scores the candidates. Limits, rows and envelope bands
 * must come from the same sample rate, because bin indices are not checked on access.
 */
#include "workspace/KeyDetection.h"

#include "foundation/AudioFormats.h"
#include "foundation/Log.h"
#include "foundation/StoppableReading.h"
#include "workspace/RegularFile.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <complex>

namespace quill_ark
{

juce::String DetectedKey::rootName() const
{
    static const char* const names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    // The range check keeps a root of -1, the value for no estimate, from indexing the table.
    return juce::isPositiveAndBelow (root, 12) ? juce::String (names[root]) : juce::String();
}

juce::String DetectedKey::scaleName() const
{
    if (root < 0 || rootOnly)
        return {};
    return minor ? "minor" : "major";
}

} // namespace quill_ark

namespace quill_ark::key_detection
{

const std::array<float, 12> minorProfile {
    0.17235348f, 0.04f, 0.0761009f, 0.12f, 0.05621498f, 0.08527853f,
    0.0497915f, 0.13451001f, 0.07458916f, 0.05003023f, 0.09187879f, 0.05545106f
};

namespace
{
constexpr double pi = juce::MathConstants<double>::pi;

// Index into the twelve pitch classes or the 36 profile bins, wrapping
// negative values round.
int wrap (long value, int size)
{
    // The remainder takes the sign of the value, so -2 with size 36 gives -2 here and 34 after the
    // correction.
    const auto r = static_cast<int> (value % size);
    return r < 0 ? r + size : r;
}

double decibels (double amplitude)
{
    // 1.0e-10 is exactly -200 dB, so the floor joins the curve without a jump and silence gives a
    // finite level.
    return amplitude < 1.0e-10 ? -200.0 : 20.0 * std::log10 (amplitude);
}
} // namespace

// Turns fixed frequencies into bin numbers. At 44100 Hz a bin is about 10.77 Hz wide, so k5 is 465
// + 1 = 466, k is 881 and a row holds 883 bins. At low rates the cap of 2046 limits a row to bins
// 0 to 2047, below the Nyquist bin 2048. k5 never exceeds k + 1, so loops up to k5 stay inside a
// row.
Limits limitsFor (double sampleRate)
{
    Limits limits;
    limits.binWidth = sampleRate / frameSize;
    limits.k5 = std::min (static_cast<int> (std::ceil (5000.0 / limits.binWidth)), 2046) + 1;
    // 9480 Hz is the upper edge of the last envelope band: 6000 + 0.58 * 6000.
    limits.k = std::min (static_cast<int> (std::ceil (9480.0 / limits.binWidth)), 2046);
    return limits;
}

std::vector<float> analysisWindow()
{
    std::vector<float> window (frameSize);
    double sum = 0.0;

    for (int n = 0; n < frameSize; ++n)
    {
        const double x = 2.0 * pi * n / (frameSize - 1);
        window[(size_t) n] = static_cast<float> (0.35875 - 0.48829 * std::cos (x)
                                                 + 0.14128 * std::cos (2.0 * x)
                                                 - 0.01168 * std::cos (3.0 * x));
        sum += window[(size_t) n];
    }

    // With this scale a sine of amplitude 1 centred on a bin gives a magnitude of about 2048, half
    // the frame size, whatever the window's shape.
    juce::FloatVectorOperations::multiply (window.data(), static_cast<float> (frameSize / sum), frameSize);
    return window;
}

void addMagnitudes (const float* samples, const std::vector<float>& window,
                    juce::dsp::FFT& fft, std::vector<float>& work, float* row, int rowSize)
{
    // The real transform works in place and needs twice the frame size; the samples fill the first
    // half and the rest must start at zero.
    juce::FloatVectorOperations::clear (work.data(), 2 * frameSize);
    juce::FloatVectorOperations::multiply (work.data(), samples, window.data(), frameSize);
    // The flag asks for the non-negative frequencies alone, which is enough because a row ends
    // below bin 2048. The magnitudes are then added to the row, so channels in opposite phase do
    // not cancel as they would in a mix of the samples.
    fft.performRealOnlyForwardTransform (work.data(), true);

    // The transform leaves bin k as (re, im) at 2k, 2k + 1.
    for (int k = 0; k < rowSize; ++k)
        row[k] += std::hypot (work[(size_t) (2 * k)], work[(size_t) (2 * k + 1)]);
}

void addPairMagnitudes (const float* left, const float* right, const std::vector<float>& window,
                        juce::dsp::FFT& fft, std::vector<float>& work, float* row, int rowSize)
{
    using Complex = std::complex<float>;
    jassert (work.size() >= 4 * (size_t) frameSize);
    auto* z = reinterpret_cast<Complex*> (work.data());
    // The buffer is split in two: the first 2 * frameSize floats hold the complex input, the
    // second half receives the transform, so input and output do not overlap.
    auto* spectrum = z + frameSize;

    for (int n = 0; n < frameSize; ++n)
        z[n] = { left[n] * window[(size_t) n], right[n] * window[(size_t) n] };

    fft.perform (z, spectrum, false);

    // With Z the transform of l + i r: L[k] = (Z[k] + conj Z[N - k]) / 2 and
    // R[k] = (Z[k] - conj Z[N - k]) / 2i.
    for (int k = 0; k < rowSize; ++k)
    {
        const auto a = spectrum[k];
        // The modulo matters for k = 0, where frameSize - k would point one past the spectrum; bin
        // 0 pairs with itself.
        const auto b = std::conj (spectrum[(frameSize - k) % frameSize]);
        const auto l = 0.5f * (a + b);
        // The division by i is left out because it turns the phase but leaves the magnitude
        // unchanged.
        const auto r = 0.5f * (a - b);
        row[k] += std::hypot (l.real(), l.imag());
        row[k] += std::hypot (r.real(), r.imag());
    }
}

// Divides the geometric mean of the bin powers by their arithmetic mean: near 1 for an even,
// noise-like spectrum, near 0 when a few bins stand out.
Flatness flatnessOf (const float* row, int k5)
{
    double logSum = 0.0, sum = 0.0;

    for (int k = 1; k <= k5; ++k)
    {
        // The lower bound keeps the logarithm finite and the energy above zero. A silent frame
        // therefore gets a flatness of about 1 but an energy of only k5 * 1.0e-12, so it hardly
        // counts in the weighted mean of the gate.
        const double p = std::max (static_cast<double> (row[k]) * row[k], 1.0e-12);
        logSum += std::log (p);
        sum += p;
    }

    const double geometric = std::exp (logSum / k5);
    const double arithmetic = sum / k5;
    // Rounding can lift the ratio slightly above 1 when all bins are equal, hence the limit.
    return { std::min (geometric / arithmetic, 1.0), sum };
}

// Two tests must both pass: the energy-weighted mean flatness may not exceed 0.2, and the flatness
// about a tenth of the way up the sorted frames may not exceed 0.05. The first judges the loud
// parts, the second asks for some clearly tonal frames.
bool passesTonalityGate (const std::vector<Flatness>& frames)
{
    if (frames.empty())
        return false;

    double weighted = 0.0, energy = 0.0;
    std::vector<double> values;
    values.reserve (frames.size());

    for (const auto& frame : frames)
    {
        weighted += frame.flatness * frame.energy;
        energy += frame.energy;
        values.push_back (frame.flatness);
    }

    if (weighted / energy > 0.2)
        return false;

    // With 25 frames the index is 2, the third smallest value; below 10 frames it is 0, the
    // smallest. It stays below the size, so the access is in range.
    const auto index = static_cast<size_t> (std::floor (0.1 * static_cast<double> (values.size())));
    std::nth_element (values.begin(), values.begin() + (long) index, values.end());
    return values[index] <= 0.05;
}

// Each band reaches from 34 % below its point to 58 % above it, but at least 50 Hz each way. At
// 44100 Hz the point at 0 Hz covers bins 0 to 4 with centre 2 and half width 3, giving the weights
// 0.012, 0.198, 1, 0.198 and 0.012.
EnvelopeBands envelopeBandsFor (const Limits& limits)
{
    EnvelopeBands result;

    for (int point = 0; point < envelopePoints; ++point)
    {
        const double f = 100.0 * point;
        const double lower = f - std::max (0.34 * f, 50.0);
        const double upper = f + std::max (0.58 * f, 50.0);

        const long upperBin = std::lround (upper / limits.binWidth);
        const long a = std::clamp (std::lround (lower / limits.binWidth), 0L, (long) limits.k + 1);
        // b is exclusive and at most k + 2, the row size. When bins are so wide that both edges
        // round to the same bin, the band still gets that one bin.
        const long b = a >= upperBin ? a + 1 : std::min (upperBin, (long) limits.k + 2);

        // Whole bins: the centre is the integer midpoint, so a one-bin window
        // still weighs its bin fully.
        const long centre = (a + b) / 2;
        const double halfWidth = static_cast<double> (b - centre);

        auto& band = result.bands[(size_t) point];
        band.first = a;

        for (long k = a; k < b; ++k)
        {
            const double x = static_cast<double> (std::labs (k - centre)) / halfWidth;
            band.weights.push_back (std::pow (1.0 - x, 4.0));
        }
    }

    return result;
}

Envelope envelopeOf (const float* row, const Limits& limits)
{
    return envelopeOf (row, envelopeBandsFor (limits));
}

Envelope envelopeOf (const float* row, const EnvelopeBands& bands)
{
    Envelope levels {};

    for (int point = 0; point < envelopePoints; ++point)
    {
        const auto& band = bands.bands[(size_t) point];
        const float* bins = row + band.first;
        double numerator = 0.0, denominator = 0.0;

        for (size_t i = 0; i < band.weights.size(); ++i)
        {
            const double weight = band.weights[i];
            const double p = static_cast<double> (bins[i]) * bins[i];
            numerator += weight * p * p;
            denominator += weight * p;
        }

        // A band without any power would divide zero by zero; it becomes 0 and so -200 dB.
        const double e = denominator != 0.0 ? numerator / denominator : 0.0;
        levels[(size_t) point] = decibels (std::sqrt (e));
    }

    return levels;
}

namespace
{
// Credits one peak and its lower sub-harmonics, each spread over +-1.5 bins
// with a raised-cosine shape.
void creditPitch (double frequency, double weight, Profile& profile)
{
    // Each further sub-harmonic counts 0.6 times the one before. A peak at 440 Hz gives A the
    // weights 1, 0.6 and 0.216 (440, 220 and 110 Hz) and gives D 0.36 (about 146.7 Hz).
    static constexpr double harmonicWeights[] = { 1.0, 0.6, 0.36, 0.216 };

    for (int h = 1; h <= 4; ++h)
    {
        const double fh = frequency / h;

        // Later sub-harmonics are lower still, so the loop can end here.
        if (fh < 15.0)
            return;

        // MIDI note numbers modulo 12, with A at 440 Hz as 69, so C is 0 and A is 9. The fraction
        // is kept, because tuningOffset() reads the tuning from it.
        double pitch = std::fmod (12.0 * std::log2 (fh / 440.0) + 69.0, 12.0);

        if (pitch < 0.0)
            pitch += 12.0;

        const auto c = static_cast<float> (3.0 * pitch);
        const auto w = weight * harmonicWeights[h - 1];

        // The range is one bin generous at each end, and the delta test below drops what lies too
        // far out. For c = 27 it visits 25 to 29 and credits bins 26, 27 and 28 with the shapes
        // 0.25, 1 and 0.25.
        for (auto j = static_cast<long> (std::floor (c - 1.5f)); j <= static_cast<long> (std::ceil (c + 1.5f)); ++j)
        {
            const float delta = std::abs (c - static_cast<float> (j)) / 3.0f;

            if (delta > 0.5f)
                continue;

            const double shape = std::cos (pi * delta);
            // Near C and B the spread leaves 0 to 35, so it wraps into the neighbouring octave.
            profile[(size_t) wrap (j, profileBins)] += static_cast<float> (w * shape * shape);
        }
    }
}
} // namespace

void creditPeaks (const float* row, const Limits& limits, const Envelope& envelope, Profile& profile)
{
    float frameMaximum = 0.0f;

    for (int k = 1; k <= limits.k5; ++k)
        frameMaximum = std::max (frameMaximum, row[k]);

    if (! (frameMaximum > 0.0f))
        return;

    // About 46 dB below the strongest bin; weaker maxima are ignored.
    const float floor = 0.005f * frameMaximum;

    for (int k = 2; k <= limits.k5 - 1; ++k)
    {
        const float m = row[k], l = row[k - 1], r = row[k + 1];

        // The uneven comparisons let a plateau count once: in 1, 4, 4, 1 the first 4 passes and
        // the second fails. Written as negations, they also reject NaN.
        if (m < floor || ! (m > l) || ! (m >= r))
            continue;

        // Fits a parabola through the three bins to find the peak between them. With l = 6, m = 10
        // and r = 8 the curvature is -6, d is 0.167 and the height below becomes 10.08.
        const float curvature = l - 2.0f * m + r;
        const float d = curvature != 0.0f ? std::clamp (0.5f * (l - r) / curvature, -0.5f, 0.5f) : 0.0f;
        const double f = (k + static_cast<double> (d)) * limits.binWidth;

        if (f < 38.0 || f > 5000.0)
            continue;

        const float peak = m - 0.25f * (l - r) * d;

        if (! (peak > 0.0f))
            continue;

        const double level = decibels (peak);
        // f is at most 5000 Hz here, so i + 1 is at most 51 and stays inside the 61 envelope
        // points.
        const auto i = static_cast<size_t> (std::floor (f / 100.0));
        const double envelopeLevel = envelope[i] + (envelope[i + 1] - envelope[i]) * (f / 100.0 - static_cast<double> (i));

        // Peaks above the envelope all count alike, those up to 30 dB below it lose that
        // difference, and lower ones keep -200 dB, which makes their weight negligible.
        double relative = -200.0;

        if (level > envelopeLevel)
            relative = 0.0;
        else if (level > envelopeLevel - 30.0)
            relative = level - envelopeLevel;

        // High peaks lose a further 5 dB per 1000 Hz. A peak at 1000 Hz lying 6 dB under the
        // envelope gets -11 dB, a weight of about 0.28.
        const double weight = std::pow (10.0, (relative - 20.0 * f / 4000.0) / 20.0);
        creditPitch (f, weight, profile);
    }
}

// A circular mean over one semitone: bins three apart share an angle, so deviations from all pitch
// classes add up. If the whole profile lies in bins 1, 4, 7 and so on, the result is 1 bin, a
// third of a semitone sharp.
float tuningOffset (const Profile& total)
{
    float sinSum = 0.0f, cosSum = 0.0f;

    for (int k = 0; k < profileBins; ++k)
    {
        const float angle = static_cast<float> (2.0 * pi * k / 3.0);
        sinSum += total[(size_t) k] * std::sin (angle);
        cosSum += total[(size_t) k] * std::cos (angle);
    }

    if (sinSum == 0.0f && cosSum == 0.0f)
        return 0.0f;

    return 3.0f * std::atan2 (sinSum, cosSum) / static_cast<float> (2.0 * pi);
}

std::array<float, 12> fold (const Profile& total, float offset)
{
    std::array<float, 12> pitchClasses {};

    // Rounds to the nearest semitone centre. With no offset bin 35 gives 11.67, so 12, which wraps
    // to C.
    for (int k = 0; k < profileBins; ++k)
        pitchClasses[(size_t) wrap (std::lroundf ((static_cast<float> (k) - offset) / 3.0f), 12)] += total[(size_t) k];

    return pitchClasses;
}

namespace
{
// The correlation coefficient of the pitch classes with the minor profile moved to the root. Both
// means are removed, so neither loudness nor an even background affects the score.
float minorScore (const std::array<float, 12>& pc, int root)
{
    float pcMean = 0.0f, templateMean = 0.0f;

    for (int i = 0; i < 12; ++i)
    {
        pcMean += pc[(size_t) i];
        templateMean += minorProfile[(size_t) i];
    }

    pcMean /= 12.0f;
    templateMean /= 12.0f;

    float products = 0.0f, pcSquares = 0.0f, templateSquares = 0.0f;

    for (int i = 0; i < 12; ++i)
    {
        const float x = pc[(size_t) i] - pcMean;
        // For root 9 (A), pitch class 0 (C) reads profile entry 3, the minor third.
        const float t = minorProfile[(size_t) wrap (i - root, 12)] - templateMean;
        products += x * t;
        pcSquares += x * x;
        templateSquares += t * t;
    }

    const float under = pcSquares * templateSquares;
    // Pitch classes without any variation would divide by zero; they score 0.
    return under > 0.0f ? products / std::sqrt (under) : 0.0f;
}
} // namespace

DetectedKey decide (const Profile& total)
{
    const auto pc = fold (total, tuningOffset (total));

    int strongest = 0;

    for (int i = 1; i < 12; ++i)
        if (pc[(size_t) i] > pc[(size_t) strongest])
            strongest = i;

    const float maximum = pc[(size_t) strongest];

    if (! (maximum > 0.0f))
        return {};

    // Fewer than three pitch classes above half the maximum are too few to judge a scale, so the
    // strongest one is returned as the root alone.
    const auto strong = std::count_if (pc.begin(), pc.end(), [maximum] (float v) { return v > 0.5f * maximum; });

    if (strong < 3)
        return { strongest, false, true };

    // Correlations are at least -1, so -2 lets the first candidates replace both values.
    float best = -2.0f, second = -2.0f;
    DetectedKey bestKey;

    const auto visit = [&] (float score, int root, bool minor)
    {
        if (score > best)
        {
            second = best;
            best = score;
            bestKey = { root, minor, false };
        }
        else if (score > second)
        {
            second = score;
        }
    };

    for (int root = 0; root < 12; ++root)
    {
        visit (0.0f, root, false);  // the flat major profile correlates with nothing
        visit (minorScore (pc, root), root, true);
    }

    // The zero scores above act as a threshold, so a winner needs at least 0.02 itself and the
    // same lead over the runner-up. Scores of 0.61 and 0.60 give no estimate; 0.61 and 0.55 do.
    if (best > 0.0f && best - second >= 0.02f)
        return bestKey;

    return {};
}

// total changes only in the last step, so a skipped or cancelled clip leaves it as it was.
ClipOutcome addClip (juce::AudioFormatReader& reader, juce::int64 startSample, juce::int64 endSample,
                     const std::atomic<bool>& cancel, Profile& total)
{
    const double sampleRate = reader.sampleRate;
    const int channels = static_cast<int> (reader.numChannels);

    if (! (sampleRate > 0.0) || channels <= 0)
        return ClipOutcome::skipped;

    const juce::int64 end = endSample > startSample ? endSample : reader.lengthInSamples;
    // At most the first minute is analysed, which also bounds the memory for the rows: at 44100 Hz
    // that is 1290 frames of 883 floats, about 4.6 MB.
    const juce::int64 length = std::min (end - startSample, static_cast<juce::int64> (sampleRate * 60.0));

    if (length < frameSize)
        return ClipOutcome::skipped;

    const auto limits = limitsFor (sampleRate);
    const int rowSize = limits.rowSize();
    // Counts whole frames only, each starting half a frame after the last: 8192 samples give 3
    // frames, and a remainder shorter than a hop is left out.
    const auto frameCount = static_cast<size_t> ((length - frameSize) / hopSize + 1);

    // Every row is held until the gate has seen all frames' flatness.
    std::vector<float> rows (frameCount * (size_t) rowSize, 0.0f);
    const auto window = analysisWindow();
    juce::dsp::FFT fft (fftOrder);
    std::vector<float> work (4 * frameSize);
    juce::AudioBuffer<float> samples (channels, frameSize);
    size_t framesTaken = 0;

    for (; framesTaken < frameCount; ++framesTaken)
    {
        if (framesTaken % 8 == 0 && cancel.load())
            return ClipOutcome::cancelled;

        const auto position = startSample + static_cast<juce::int64> (framesTaken) * hopSize;

        // A failed read ends the clip early; the frames read before it are still analysed.
        if (! reader.read (samples.getArrayOfWritePointers(), channels, position, frameSize))
            break;

        float* row = rows.data() + framesTaken * (size_t) rowSize;

        int channel = 0;

        for (; channel + 1 < channels; channel += 2)
            addPairMagnitudes (samples.getReadPointer (channel), samples.getReadPointer (channel + 1),
                               window, fft, work, row, rowSize);

        // An odd channel count leaves one channel without a partner: with three, 0 and 1 share a
        // transform and 2 gets its own.
        if (channel < channels)
            addMagnitudes (samples.getReadPointer (channel), window, fft, work, row, rowSize);
    }

    if (framesTaken == 0)
        return ClipOutcome::skipped;

    std::vector<Flatness> flatness;
    flatness.reserve (framesTaken);

    for (size_t frame = 0; frame < framesTaken; ++frame)
        flatness.push_back (flatnessOf (rows.data() + frame * (size_t) rowSize, limits.k5));

    if (! passesTonalityGate (flatness))
        return ClipOutcome::skipped;

    Profile clipProfile {};
    const auto bands = envelopeBandsFor (limits);

    for (size_t frame = 0; frame < framesTaken; ++frame)
    {
        const float* row = rows.data() + frame * (size_t) rowSize;
        creditPeaks (row, limits, envelopeOf (row, bands), clipProfile);
    }

    const float maximum = *std::max_element (clipProfile.begin(), clipProfile.end());

    if (! (maximum > 0.0f))
        return ClipOutcome::skipped;

    // Dividing by the maximum gives each clip the same say in the total, however long or loud it
    // is.
    for (size_t k = 0; k < clipProfile.size(); ++k)
        total[k] += clipProfile[k] / maximum;

    return ClipOutcome::added;
}

DetectedKey detect (const std::vector<ClipRange>& clips, const std::atomic<bool>& cancel)
{
    if (cancel.load())
        return {};

    juce::AudioFormatManager formats;
    registerAudioFormats (formats);
    Profile total {};

    for (const auto& clip : clips)
    {
        if (cancel.load())
            return {};

        // Opened so that closing the window also ends a reader's long scan.
        const auto reader = isRegularFile (clip.file) ? openStoppableReader (formats, clip.file) : nullptr;

        if (reader == nullptr)
        {
            if (log::isEnabled (log::warn))
                log::write (log::warn, "key", "skipped a clip no reader opens: " + clip.file.getFileName());
            continue;
        }

        if (addClip (*reader, clip.startSample, clip.endSample, cancel, total) == ClipOutcome::cancelled)
            return {};
    }

    const auto key = decide (total);

    if (log::isEnabled (log::info))
    {
        const auto named = key.root < 0 ? juce::String ("nothing") : key.rootName() + " " + key.scaleName();
        // The count is of the clips passed in, including those that were skipped.
        log::write (log::info, "key", "estimated " + named + " from " + juce::String ((int) clips.size()) + " clip(s)");
    }

    return key;
}

} // namespace quill_ark::key_detection
