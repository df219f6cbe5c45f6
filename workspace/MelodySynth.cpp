#include "workspace/MelodySynth.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace quill_ark::melody_synth
{
namespace
{
using Sample = std::int64_t;

/** How many samples go between two looks at the stop request. */
constexpr Sample blockSamples = 16384;

double timeOf (Sample i)
{
    return static_cast<double> (i) / sampleRate;
}

double frequencyOf (int noteNumber)
{
    return 440.0 * std::pow (2.0, (noteNumber - 69) / 12.0);
}

double amplitudeOf (int velocity)
{
    return velocity * 0.2 / 127.0;
}

/** x - floor (x), in [0, 1) even where rounding would make it 1. */
double fractionOf (double x)
{
    const double fraction = x - std::floor (x);
    return fraction < 1.0 ? fraction : 0.0;
}

/** The wave: 0 at phase 0, rising to +1 at a quarter, -1 at three quarters. */
float triangle (double phase)
{
    if (phase < 0.25)
        return static_cast<float> (4.0 * phase);
    if (phase < 0.75)
        return static_cast<float> (2.0 - 4.0 * phase);
    return static_cast<float> (4.0 * phase - 4.0);
}

/** The triangle's slope just after a phase in [0, 1). */
double slopeAfter (double phase)
{
    return phase < 0.25 || phase >= 0.75 ? 4.0 : -4.0;
}

/** A note's samples: [first, heldFirst) is its attack, [heldFirst, heldEnd)
    its held part at full level, [heldEnd, last) its release; each cut at the
    buffer's end. */
struct Span
{
    Sample first = 0, heldFirst = 0, heldEnd = 0, last = 0;
};

Span spanOf (const Note& note, Sample length)
{
    // A note may end far past the buffer (ticks of a huge tempo): its
    // sample numbers are bounded before they become integers.
    const auto bounded = [length] (double sample) { return std::min (sample, static_cast<double> (length)); };

    Span span;
    span.first = std::max<Sample> (0, static_cast<Sample> (std::round (bounded (note.startSeconds * sampleRate))));
    span.last = static_cast<Sample> (std::ceil (bounded ((note.endSeconds + releaseSeconds) * sampleRate)));

    // The same tests as the envelope's, sample by sample, so that every
    // sample lands in the part the envelope puts it in; the attack is a few
    // hundred samples at most.
    span.heldFirst = span.first;

    while (span.heldFirst < span.last && timeOf (span.heldFirst) - note.startSeconds < attackSeconds)
        ++span.heldFirst;

    auto end = std::clamp (static_cast<Sample> (std::floor (bounded (note.endSeconds * sampleRate))) + 1, span.heldFirst,
                           std::max (span.heldFirst, span.last));

    while (end > span.heldFirst && timeOf (end - 1) > note.endSeconds)
        --end;

    while (end < span.last && timeOf (end) <= note.endSeconds)
        ++end;

    span.heldEnd = end;
    return span;
}

/** Samples [from, to) of one note, the envelope worked out for each: its
    attack and its release. */
void addRamps (const Note& note, Sample from, Sample to, std::vector<float>& buffer)
{
    const double frequency = frequencyOf (note.noteNumber);
    const double amplitude = amplitudeOf (note.velocity);

    for (auto i = from; i < to; ++i)
    {
        const double t = timeOf (i);
        const double d = t - note.startSeconds;

        double envelope = amplitude;

        if (d < attackSeconds)
            envelope = amplitude * d / attackSeconds;
        else if (t > note.endSeconds)
            envelope = amplitude * (1.0 - (t - note.endSeconds) / releaseSeconds);

        if (envelope <= 0.0)
            continue;

        buffer[(size_t) i] += static_cast<float> (envelope) * triangle (std::fmod (d * frequency, 1.0));
    }
}

/** The notes of one pitch held at full level. Each is a triangle of that
    pitch's frequency, so together they make one periodic wave of straight
    pieces: it is worked out once whenever a note joins or leaves, as the
    places where its slope changes, and then costs one search a sample
    however many notes it holds. */
class HeldPitch
{
public:
    void setFrequency (double hz) { frequency = hz; }

    /** A note joins; its phase is where its wave stands at time 0. */
    void add (size_t note, double amplitude, double phase)
    {
        held.push_back ({ note, amplitude, phase });
        changed = true;
    }

    void remove (size_t note)
    {
        const auto found = std::find_if (held.begin(), held.end(), [note] (const Held& h) { return h.note == note; });

        if (found != held.end())
        {
            *found = held.back();
            held.pop_back();
            changed = true;
        }
    }

    bool isSilent() const { return held.empty(); }

    void addTo (std::vector<float>& buffer, Sample from, Sample to)
    {
        if (changed)
            shape();

        for (auto i = from; i < to; ++i)
            buffer[(size_t) i] += static_cast<float> (valueAt (fractionOf (timeOf (i) * frequency)));
    }

private:
    struct Held
    {
        size_t note;
        double amplitude, phase;
    };

    double frequency = 440.0;
    std::vector<Held> held;
    bool changed = false;

    // The wave over one period [0, 1): its value and slope at 0, and at each
    // place its slope changes, in order, the value there and the slope after.
    double startValue = 0.0, startSlope = 0.0;
    std::vector<double> kinkAt, valueAtKink, slopeAfterKink;

    void shape()
    {
        std::vector<std::pair<double, double>> kinks; // where, change of slope
        startValue = startSlope = 0.0;

        for (const auto& h : held)
        {
            // A note's own phase at wave position u is u - phase: it peaks
            // (slope -8 turn) a quarter on and dips (+8) three quarters on.
            const double atStart = fractionOf (-h.phase);
            startValue += h.amplitude * triangle (atStart);
            startSlope += h.amplitude * slopeAfter (atStart);

            for (const auto& [offset, change] : { std::pair { 0.25, -8.0 }, std::pair { 0.75, 8.0 } })
                if (const double at = fractionOf (h.phase + offset); at > 0.0) // at 0 it is in startSlope
                    kinks.emplace_back (at, h.amplitude * change);
        }

        std::sort (kinks.begin(), kinks.end());
        kinkAt.clear();
        valueAtKink.clear();
        slopeAfterKink.clear();

        double value = startValue, slope = startSlope, position = 0.0;

        for (const auto& [at, change] : kinks)
        {
            value += slope * (at - position);
            slope += change;
            position = at;

            if (! kinkAt.empty() && kinkAt.back() == at)
            {
                slopeAfterKink.back() = slope;
                continue;
            }

            kinkAt.push_back (at);
            valueAtKink.push_back (value);
            slopeAfterKink.push_back (slope);
        }

        changed = false;
    }

    double valueAt (double u) const
    {
        const auto after = std::upper_bound (kinkAt.begin(), kinkAt.end(), u);

        if (after == kinkAt.begin())
            return startValue + startSlope * u;

        const auto k = (size_t) (after - kinkAt.begin() - 1);
        return valueAtKink[k] + slopeAfterKink[k] * (u - kinkAt[k]);
    }
};

/** A note joining or leaving its pitch's held notes at a sample. */
struct Change
{
    Sample at;
    size_t note;
    bool joins;
};
} // namespace

bool render (const std::vector<Note>& notes, std::vector<float>& buffer, const std::function<bool()>& shouldStop)
{
    const auto length = static_cast<Sample> (buffer.size());
    const auto stop = [&] { return shouldStop != nullptr && shouldStop(); };
    std::vector<Change> changes;
    changes.reserve (notes.size() * 2);

    for (size_t n = 0; n < notes.size(); ++n)
    {
        if (n % 256 == 0 && stop())
            return false;

        const auto span = spanOf (notes[n], length);
        addRamps (notes[n], span.first, span.heldFirst, buffer);
        addRamps (notes[n], span.heldEnd, span.last, buffer);

        if (span.heldEnd > span.heldFirst)
        {
            changes.push_back ({ span.heldFirst, n, true });
            changes.push_back ({ span.heldEnd, n, false });
        }
    }

    std::stable_sort (changes.begin(), changes.end(), [] (const Change& a, const Change& b) { return a.at < b.at; });

    std::array<HeldPitch, 128> pitches;

    for (int p = 0; p < 128; ++p)
        pitches[(size_t) p].setFrequency (frequencyOf (p));

    std::vector<int> sounding; // pitches holding a note
    Sample position = 0;

    for (size_t c = 0; c < changes.size();)
    {
        const auto until = changes[c].at;

        for (auto from = position; from < until; from += blockSamples)
        {
            if (stop())
                return false;

            for (const auto p : sounding)
                pitches[(size_t) p].addTo (buffer, from, std::min (until, from + blockSamples));
        }

        for (; c < changes.size() && changes[c].at == until; ++c)
        {
            const auto& note = notes[changes[c].note];
            auto& pitch = pitches[(size_t) note.noteNumber];

            if (changes[c].joins)
                pitch.add (changes[c].note, amplitudeOf (note.velocity),
                           fractionOf (note.startSeconds * frequencyOf (note.noteNumber)));
            else
                pitch.remove (changes[c].note);
        }

        sounding.clear();

        for (int p = 0; p < 128; ++p)
            if (! pitches[(size_t) p].isSilent())
                sounding.push_back (p);

        position = until;
    }

    return ! stop();
}

} // namespace quill_ark::melody_synth
