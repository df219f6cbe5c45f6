#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace quill_ark::bench
{

/** One measured figure and its baseline, measured in the same run.

    A figure either measured what it names or measured nothing: when the
    timed work did not happen, or ended without its result, the figure says
    why in nothingMeasured (through measuredOnlyIf or nothing()). The program
    then prints the reason on a line naming the figure instead of the figure,
    whatever `met` says, and exits with 2 (see runMeasurements). */
struct Figure
{
    double value = 0.0;
    double baseline = 0.0;
    juce::String unit;          ///< "MB/s", "MiB", ...
    juce::String baselineName;  ///< what the baseline is
    juce::String goal;          ///< the figure the product needs, in words
    bool met = false;
    juce::String note;          ///< anything worth saying (a check that failed, ...)
    /** Why the figure measured nothing of what it names, or "". */
    juce::String nothingMeasured;

    /** Records `why` as a reason the figure measured nothing unless
        `measured`; returns `measured`. Every reason given is kept. */
    bool measuredOnlyIf (bool measured, const juce::String& why)
    {
        if (! measured)
            nothingMeasured << (nothingMeasured.isEmpty() ? "" : "; ") << why;

        return measured;
    }

    /** A figure that measured nothing, for `why`. */
    static Figure nothing (const juce::String& why)
    {
        Figure f;
        f.nothingMeasured = why;
        return f;
    }
};

/** A named measurement of the benchmark program. */
struct Measurement
{
    juce::String name;
    juce::String description;
    std::function<Figure()> run;
};

/** The times of `runs` runs of work (one at least), in milliseconds, slowest
    first. */
template <typename Work>
std::vector<double> timesMs (Work&& work, int runs)
{
    std::vector<double> times;

    for (int i = 0; i < juce::jmax (1, runs); ++i)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        work();
        times.push_back (juce::Time::getMillisecondCounterHiRes() - start);
    }

    std::sort (times.begin(), times.end(), std::greater<>());
    return times;
}

/** The slowest of a few runs of work, in milliseconds: what a figure held to
    a goal reports, since a user meets every run. */
template <typename Work>
double worstMs (Work&& work, int runs)
{
    return timesMs (work, runs).front();
}

/** Runs the measurements named in `wanted` (all of them when it is empty),
    printing each figure beside its baseline and goal to `out`, or, for a
    figure that measured nothing, a line naming it and why. With "--list"
    only lists the measurements.

    Returns the program's exit status: 2 when a figure measured nothing or
    a name in `wanted` is no measurement's (the names are then listed and
    nothing runs), else 1 when a goal was missed, else 0. */
int runMeasurements (const std::vector<Measurement>& measurements, const juce::StringArray& wanted, std::FILE* out);

/** The measurements, one entry per figure; each file adds its own. */
Measurement digestThroughput();
Measurement uploadMemory();
Measurement pageLineRedaction();
Measurement manyKeysJson();
Measurement keyDetectionSpeed();
Measurement melodyRenderTime();
Measurement heldMelodyRenderTime();
Measurement onePitchMelodyRenderTime();
Measurement melodyPreviewCancel();
Measurement melodyPreviewAnswer();
Measurement mixdownTime();
Measurement processBlockIdle();
Measurement processBlockRecording();
Measurement mp3RangeRead();
Measurement editorOpenCold();
Measurement editorOpenWarm();
Measurement editorMemory();
Measurement warmUpClose();
Measurement libraryAnswer();
Measurement streamedStemDuplicates();
Measurement waveformAddressDuplicates();
Measurement knownLengthOpen();
Measurement thousandFilesImport();
Measurement thousandFilesRewritten();
Measurement generateCopies();

/** Writes 10,000 notes, the most a melody may have, all struck at once and
    held 300 s, as held.mid in the folder; returns the file. */
juce::File writeHeldMelody (const juce::File& folder);
Measurement keptDrag();
Measurement keptLibraryPage();
Measurement keptStemBatch();
Measurement keptRemember();
Measurement keptRemoval();
Measurement keptRemovalBusy();
Measurement keptUnload();
Measurement keptExit();
Measurement libraryShown();
Measurement libraryScroll();
Measurement libraryIdleShort();
Measurement libraryIdleLong();
Measurement libraryMemory();

/** The process's resident memory now and its peak since the last
    resetPeakMemory(), in bytes (from /proc/self/status). */
juce::int64 residentBytes();
juce::int64 peakResidentBytes();

/** Starts a new peak at the current resident size. */
void resetPeakMemory();

/** A scratch folder removed when the object goes. */
struct ScratchFolder
{
    ScratchFolder();
    ~ScratchFolder();
    juce::File folder;
};

} // namespace quill_ark::bench
