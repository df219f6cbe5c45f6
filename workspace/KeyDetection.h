#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <vector>

namespace quill_ark
{

/** A key estimate of the context: a pitch class and, when known, the scale. */
struct DetectedKey
{
    int root = -1;          ///< 0 (C) to 11 (B); -1 when there is no estimate
    bool minor = false;     ///< false for major or when no scale is known
    bool rootOnly = false;  ///< only the root could be estimated

    /** "C" ... "B" with sharps; empty when there is no estimate. */
    juce::String rootName() const;

    /** "minor" or "major"; empty for a root-only estimate or none. */
    juce::String scaleName() const;
};

/** One clip the detection reads: a used range of an audio file. */
struct ClipRange
{
    juce::File file;
    juce::int64 startSample = 0;
    juce::int64 endSample = 0;  ///< not above startSample: up to the end of the file
};

} // namespace quill_ark

/** Key detection: the building blocks of the analysis, each a pure function
    so that every step can be checked with numbers, and the whole run over a
    list of clips. Everything here runs on the caller's thread (the editor's
    key-detection worker) and touches no shared state but the cancel flag. */
namespace quill_ark::key_detection
{

constexpr int fftOrder = 12;
constexpr int frameSize = 1 << fftOrder;  // 4096
constexpr int hopSize = frameSize / 2;
constexpr int profileBins = 36;           // three bins per semitone
constexpr int envelopePoints = 61;        // 0 to 6000 Hz in 100 Hz steps

/** The minor-key profile, indexed by the interval above the tonic. The major
    candidate uses a flat profile. */
extern const std::array<float, 12> minorProfile;

using Profile = std::array<float, profileBins>;
using Envelope = std::array<double, envelopePoints>;

/** Bin limits of one clip's sample rate. */
struct Limits
{
    double binWidth = 0.0;  ///< Hz per bin
    int k5 = 0;             ///< flatness and maxima use bins 1 ... k5
    int k = 0;              ///< a frame row keeps bins 0 ... k + 1
    int rowSize() const { return k + 2; }
};

Limits limitsFor (double sampleRate);

/** The symmetric 4-term Blackman-Harris window of frameSize points, scaled so
    that its values sum to frameSize. */
std::vector<float> analysisWindow();

/** Adds the magnitudes of bins 0 ... row.size() - 1 of one windowed channel to
    the row. work holds 2 * frameSize floats and is overwritten. */
void addMagnitudes (const float* samples, const std::vector<float>& window,
                    juce::dsp::FFT& fft, std::vector<float>& work, float* row, int rowSize);

/** The same for two channels at once: one complex transform carries both
    (the left as the real part, the right as the imaginary part) and is
    split afterwards; the left's magnitudes are added first. work holds
    4 * frameSize floats and is overwritten. */
void addPairMagnitudes (const float* left, const float* right, const std::vector<float>& window,
                        juce::dsp::FFT& fft, std::vector<float>& work, float* row, int rowSize);

/** Spectral flatness of one row over bins 1 ... k5 (at most 1) and the row's
    energy there. */
struct Flatness { double flatness = 1.0; double energy = 0.0; };
Flatness flatnessOf (const float* row, int k5);

/** Whether a clip with these per-frame values is tonal enough to count. */
bool passesTonalityGate (const std::vector<Flatness>& frames);

/** Each envelope point's band of bins and their weights, which depend only
    on the sample rate: worked out once per clip. */
struct EnvelopeBands
{
    struct Band
    {
        long first = 0;               ///< the band's first bin
        std::vector<double> weights;  ///< one per bin from the first on
    };

    std::array<Band, envelopePoints> bands;
};

EnvelopeBands envelopeBandsFor (const Limits& limits);

/** The spectral envelope of one row, in dB at 0, 100 ... 6000 Hz. */
Envelope envelopeOf (const float* row, const Limits& limits);
Envelope envelopeOf (const float* row, const EnvelopeBands& bands);

/** Finds the row's peaks, weighs each against the envelope and credits it and
    its sub-harmonics to the 36-bin profile. */
void creditPeaks (const float* row, const Limits& limits, const Envelope& envelope, Profile& profile);

/** The tuning offset of a total profile, in bins (-1.5 ... 1.5). */
float tuningOffset (const Profile& total);

/** Folds a total profile onto twelve pitch classes, undoing the offset. */
std::array<float, 12> fold (const Profile& total, float offset);

/** The decision over a total profile. */
DetectedKey decide (const Profile& total);

/** What analysing one clip gave. */
enum class ClipOutcome { added, skipped, cancelled };

/** Reads one clip from an open reader and adds its normalised profile to the
    total when it passes the tonality gate. */
ClipOutcome addClip (juce::AudioFormatReader& reader, juce::int64 startSample, juce::int64 endSample,
                     const std::atomic<bool>& cancel, Profile& total);

/** The whole detection over the clips, in order; logs its one line. A cancel
    seen before or during the run gives the empty estimate (root -1), as does
    a context with nothing tonal in it. */
DetectedKey detect (const std::vector<ClipRange>& clips, const std::atomic<bool>& cancel);

} // namespace quill_ark::key_detection
