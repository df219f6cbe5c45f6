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

/** How many samples go between two looks at the stop request: with every
    pitch sounding, a few milliseconds of work, so that a cancelled preview
    stops at once. */
constexpr Sample blockSamples = 4096;

/** Up to this many held notes a pitch's wave is reshaped whenever it
    changes, whatever comes next: the cost is a handful of steps. */
constexpr size_t fewHeld = 16;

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

/** Where on the wave a note's triangle turns, a quarter and three quarters
    into its own period, and how its slope changes there. */
constexpr std::array<std::pair<double, double>, 2> turns { std::pair { 0.25, -8.0 }, std::pair { 0.75, 8.0 } };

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

/** A held note: its level and where its wave stands at time 0. */
struct Voice
{
    double amplitude = 0.0, phase = 0.0;
};

/** The notes of one pitch held at full level. Each is a triangle of that
    pitch's frequency, so together they make one periodic wave of straight
    pieces, worked out in one of two ways:

    - as a table of the places where its slope changes, with the value at
      each: one search a sample, but each note joining or leaving costs a
      new table, in proportion to the notes held;
    - from a tree over the places where any of the pitch's notes may turn
      (made the first time it is needed): a note joining or leaving costs a
      logarithm of the pitch's notes, a sample a search and a walk up the
      tree.

    The table is used when few notes are held or when it is kept long
    enough to pay for itself (at least as many samples as notes held), so
    that neither way's cost follows the number of notes held together. */
class HeldPitch
{
public:
    HeldPitch (const std::vector<Voice>& v, std::vector<size_t>& s) : voices (v), slots (s) {}

    void setFrequency (double hz) { frequency = hz; }

    /** A note of this pitch that will be held at some time. */
    void plan (size_t note) { planned.push_back (note); }

    void add (size_t note, std::uint64_t& steps)
    {
        slots[note] = held.size();
        held.push_back (note);
        changed = true;
        steps += enterTree (note, 1.0);
    }

    void remove (size_t note, std::uint64_t& steps)
    {
        // The last note takes the leaving one's place.
        const auto slot = slots[note];
        held[slot] = held.back();
        slots[held[slot]] = slot;
        held.pop_back();
        changed = true;
        steps += enterTree (note, -1.0);
    }

    bool isSilent() const { return held.empty(); }

    /** Chooses how the next `run` samples, over which the held notes stay
        the same, are worked out. */
    void prepare (Sample run, std::uint64_t& steps)
    {
        if (! changed)
            return;

        if (held.size() <= fewHeld || run >= static_cast<Sample> (held.size()))
            steps += shape();
        else if (tree.empty())
            steps += plantTree();
    }

    void addTo (std::vector<float>& buffer, Sample from, Sample to)
    {
        if (changed)
        {
            for (auto i = from; i < to; ++i)
                buffer[(size_t) i] += static_cast<float> (valueFromTree (fractionOf (timeOf (i) * frequency)));
        }
        else
        {
            for (auto i = from; i < to; ++i)
                buffer[(size_t) i] += static_cast<float> (valueAt (fractionOf (timeOf (i) * frequency)));
        }
    }

private:
    const std::vector<Voice>& voices;
    std::vector<size_t>& slots; // where each held note stands in `held`

    double frequency = 440.0;
    std::vector<size_t> held;
    std::vector<size_t> planned;
    bool changed = false; // the table is out of date

    // The table: the wave over one period [0, 1), its value and slope at 0,
    // and at each place its slope changes, in order, the value there and
    // the slope after.
    double startValue = 0.0, startSlope = 0.0;
    std::vector<double> kinkAt, valueAtKink, slopeAfterKink;

    // The tree: every place one of the planned notes turns, in order, and a
    // Fenwick tree over them of the held notes' slope changes and of those
    // changes times their places; the held notes' value and slope at 0.
    // Empty until planted.
    std::vector<double> places;
    std::vector<std::pair<double, double>> tree;
    double treeStartValue = 0.0, treeStartSlope = 0.0;

    /** Makes the table; returns the turns placed. */
    size_t shape()
    {
        std::vector<std::pair<double, double>> kinks; // where, change of slope
        startValue = startSlope = 0.0;

        for (const auto note : held)
        {
            const auto& h = voices[note];
            // A note's own phase at wave position u is u - phase: it peaks
            // (slope -8 turn) a quarter on and dips (+8) three quarters on.
            const double atStart = fractionOf (-h.phase);
            startValue += h.amplitude * triangle (atStart);
            startSlope += h.amplitude * slopeAfter (atStart);

            for (const auto& [offset, change] : turns)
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
        return kinks.size();
    }

    double valueAt (double u) const
    {
        const auto after = std::upper_bound (kinkAt.begin(), kinkAt.end(), u);

        if (after == kinkAt.begin())
            return startValue + startSlope * u;

        const auto k = (size_t) (after - kinkAt.begin() - 1);
        return valueAtKink[k] + slopeAfterKink[k] * (u - kinkAt[k]);
    }

    /** Makes the tree of the planned notes and enters the held ones; returns
        the steps taken. */
    size_t plantTree()
    {
        for (const auto note : planned)
            for (const auto& turn : turns)
                if (const double at = fractionOf (voices[note].phase + turn.first); at > 0.0)
                    places.push_back (at);

        std::sort (places.begin(), places.end());
        places.erase (std::unique (places.begin(), places.end()), places.end());
        tree.assign (places.size() + 1, {});

        size_t steps = places.size();

        for (const auto note : held)
            steps += enterTree (note, 1.0);

        return steps;
    }

    /** Adds a note's wave to the tree (sign 1) or takes it out (-1), when
        there is a tree; returns the steps taken. */
    size_t enterTree (size_t note, double sign)
    {
        if (tree.empty())
            return 0;

        const auto& h = voices[note];
        const double amplitude = sign * h.amplitude;
        const double atStart = fractionOf (-h.phase);
        treeStartValue += amplitude * triangle (atStart);
        treeStartSlope += amplitude * slopeAfter (atStart);

        for (const auto& [offset, change] : turns)
        {
            const double at = fractionOf (h.phase + offset);

            if (at <= 0.0)
                continue;

            auto i = (size_t) (std::lower_bound (places.begin(), places.end(), at) - places.begin()) + 1;

            for (; i < tree.size(); i += i & (~i + 1))
            {
                tree[i].first += amplitude * change;
                tree[i].second += amplitude * change * at;
            }
        }

        return 1;
    }

    /** The held notes' wave at u from the tree: the value and slope at 0,
        and every turn before u bending the line from there on. */
    double valueFromTree (double u) const
    {
        double changes = 0.0, changesTimesPlaces = 0.0;

        for (auto i = (size_t) (std::upper_bound (places.begin(), places.end(), u) - places.begin()); i > 0; i &= i - 1)
        {
            changes += tree[i].first;
            changesTimesPlaces += tree[i].second;
        }

        return treeStartValue + treeStartSlope * u + changes * u - changesTimesPlaces;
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

bool render (const std::vector<Note>& notes, std::vector<float>& buffer, const std::function<bool()>& shouldStop,
             Work* work)
{
    const auto length = static_cast<Sample> (buffer.size());
    const auto stop = [&] { return shouldStop != nullptr && shouldStop(); };
    std::uint64_t steps = 0;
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

    std::vector<Voice> voices (notes.size());
    std::vector<size_t> slots (notes.size());
    std::vector<HeldPitch> pitches (128, HeldPitch (voices, slots));

    for (int p = 0; p < 128; ++p)
        pitches[(size_t) p].setFrequency (frequencyOf (p));

    for (const auto& change : changes)
    {
        if (! change.joins)
            continue;

        const auto& note = notes[change.note];
        voices[change.note] = { amplitudeOf (note.velocity), fractionOf (note.startSeconds * frequencyOf (note.noteNumber)) };
        pitches[(size_t) note.noteNumber].plan (change.note);
    }

    std::vector<int> sounding; // pitches holding a note
    Sample position = 0;

    for (size_t c = 0; c < changes.size();)
    {
        const auto until = changes[c].at;

        for (const auto p : sounding)
            pitches[(size_t) p].prepare (until - position, steps);

        for (auto from = position; from < until; from += blockSamples)
        {
            if (stop())
                return false;

            const auto to = std::min (until, from + blockSamples);

            for (const auto p : sounding)
                pitches[(size_t) p].addTo (buffer, from, to);

            steps += (std::uint64_t) (to - from) * sounding.size();
        }

        for (; c < changes.size() && changes[c].at == until; ++c)
        {
            auto& pitch = pitches[(size_t) notes[changes[c].note].noteNumber];

            if (changes[c].joins)
                pitch.add (changes[c].note, steps);
            else
                pitch.remove (changes[c].note, steps);
        }

        sounding.clear();

        for (int p = 0; p < 128; ++p)
            if (! pitches[(size_t) p].isSilent())
                sounding.push_back (p);

        position = until;
    }

    if (work != nullptr)
        work->steps = steps;

    return ! stop();
}

} // namespace quill_ark::melody_synth
