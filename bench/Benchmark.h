#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace quill_ark::bench
{

/** One measured figure and its baseline, measured in the same run. */
struct Figure
{
    double value = 0.0;
    double baseline = 0.0;
    juce::String unit;          ///< "MB/s", "MiB", ...
    juce::String baselineName;  ///< what the baseline is
    juce::String goal;          ///< the figure the product needs, in words
    bool met = false;
    juce::String note;          ///< anything worth saying (a check that failed, ...)
    /** Why the figure measured nothing of what it names (the timed work did
        not happen, or ended without its result), or "". When set, the run
        fails whatever the figure says. */
    juce::String nothingMeasured;
};

/** A named measurement of the benchmark program. */
struct Measurement
{
    juce::String name;
    juce::String description;
    std::function<Figure()> run;
};

/** The best time of a few runs of work, in milliseconds. */
template <typename Work>
double bestMs (Work&& work, int runs)
{
    double best = 0.0;

    for (int i = 0; i < runs; ++i)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        work();
        const auto ms = juce::Time::getMillisecondCounterHiRes() - start;
        best = i == 0 ? ms : juce::jmin (best, ms);
    }

    return best;
}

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
Measurement generateCopies();

/** Writes 10,000 notes, the most a melody may have, all struck at once and
    held 300 s, as held.mid in the folder; returns the file. */
juce::File writeHeldMelody (const juce::File& folder);
Measurement keptDrag();
Measurement keptLibraryPage();
Measurement keptStemBatch();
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
