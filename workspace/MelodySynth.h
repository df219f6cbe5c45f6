#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace quill_ark::melody_synth
{

constexpr double sampleRate = 44100.0;
constexpr double attackSeconds = 0.005;
constexpr double releaseSeconds = 0.08;

/** One note to sound: a MIDI note number (0 to 127), its start and the end
    of its sustained part in seconds, and its velocity (1 to 127). */
struct Note
{
    int noteNumber = 0;
    double startSeconds = 0.0;
    double endSeconds = 0.0;
    int velocity = 0;
};

/** The work a rendering did, counted in steps: one for each sample worked
    out for each pitch holding notes (a search, logarithmic in the pitch's
    notes), one for each turn of a wave placed while reshaping a pitch's
    held notes, one for each note joining or leaving them (a logarithmic
    update). The attacks and releases, a few thousand samples a note, are
    not counted. */
struct Work
{
    std::uint64_t steps = 0;
};

/** Adds every note to `buffer` (one channel at sampleRate) as a triangle
    wave with a linear attack and release, cut at the buffer's end.

    The cost follows the buffer's length times the pitches sounding at once,
    and the attacks and releases; not how long the notes are held, nor how
    many share a pitch: while a pitch's set of held notes stays the same,
    their sum is one periodic wave, evaluated once a sample, and a note
    joining or leaving it costs a logarithm of the pitch's notes (up to the
    note limit, every sample and every change costs a few dozen steps at
    most).

    Looks at `shouldStop` every block of samples and returns false as soon
    as it says true (the buffer is then incomplete); true when done. Counts
    its steps into `work` when given. Any thread. */
bool render (const std::vector<Note>& notes, std::vector<float>& buffer, const std::function<bool()>& shouldStop,
             Work* work = nullptr);

} // namespace quill_ark::melody_synth
