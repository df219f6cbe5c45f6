// The project's benchmark program: each measurement prints its figure beside
// a baseline measured in the same run, and the goal it is held to.
//
//     quillark_bench            runs every measurement
//     quillark_bench NAME...    runs the named ones
//     quillark_bench --list     lists them
//
// Exits 1 when a goal is missed, 2 when a measurement measured nothing.

#include "Benchmark.h"

#include <cstdio>
#include <vector>

using namespace quill_ark::bench;

namespace
{
std::vector<Measurement> allMeasurements()
{
    return { digestThroughput(), uploadMemory(), pageLineRedaction(), manyKeysJson(), keyDetectionSpeed(), melodyRenderTime(), heldMelodyRenderTime(),
             onePitchMelodyRenderTime(), melodyPreviewCancel(), melodyPreviewAnswer(),
             mixdownTime(),
             processBlockIdle(), processBlockRecording(), editorOpenCold(), editorOpenWarm(), editorMemory(), warmUpClose(), libraryAnswer(),
             mp3RangeRead(),
             streamedStemDuplicates(), waveformAddressDuplicates(),
             knownLengthOpen(), thousandFilesImport(), keptDrag(), keptLibraryPage(), keptStemBatch(), keptRemoval(), keptRemovalBusy(), keptUnload(), keptExit(), generateCopies(), libraryShown(), libraryScroll(), libraryIdleShort(), libraryIdleLong(), libraryMemory() };
}

juce::String number (double value) { return value < 100.0 ? juce::String (value, 1) : juce::String (juce::roundToInt (value)); }
} // namespace

int main (int argc, char** argv)
{
    juce::StringArray wanted;

    for (int i = 1; i < argc; ++i)
        wanted.add (argv[i]);

    const auto measurements = allMeasurements();

    if (wanted.contains ("--list"))
    {
        for (const auto& m : measurements)
            std::printf ("%-18s %s\n", m.name.toRawUTF8(), m.description.toRawUTF8());

        return 0;
    }

    std::printf ("%-14s %12s %12s  %-36s %s\n", "measurement", "figure", "baseline", "baseline is", "goal");
    auto allMet = true;
    auto allMeasured = true;

    for (const auto& m : measurements)
    {
        if (! wanted.isEmpty() && ! wanted.contains (m.name))
            continue;

        const auto f = m.run();

        if (f.nothingMeasured.isNotEmpty())
        {
            allMeasured = false;
            std::printf ("%-14s MEASURED NOTHING: %s\n", m.name.toRawUTF8(), f.nothingMeasured.toRawUTF8());

            if (f.note.isNotEmpty())
                std::printf ("%-14s %s\n", "", f.note.toRawUTF8());

            std::fflush (stdout);
            continue;
        }

        allMet = allMet && f.met;

        std::printf ("%-14s %12s %12s  %-36s %s%s\n", m.name.toRawUTF8(), (number (f.value) + " " + f.unit).toRawUTF8(),
                     (number (f.baseline) + " " + f.unit).toRawUTF8(), f.baselineName.toRawUTF8(), f.goal.toRawUTF8(),
                     f.met ? " (met)" : " (NOT MET)");

        if (f.note.isNotEmpty())
            std::printf ("%-14s %s\n", "", f.note.toRawUTF8());

        std::fflush (stdout);
    }

    if (! allMeasured)
        std::printf ("A measurement measured nothing: its figure is not a result.\n");

    return ! allMeasured ? 2 : (allMet ? 0 : 1);
}
