// The project's benchmark program: each measurement prints its figure beside
// a baseline measured in the same run, and the goal it is held to.
//
//     quillark_bench            runs every measurement
//     quillark_bench NAME...    runs the named ones
//     quillark_bench --list     lists them
//
// Exits 1 when a goal is missed; 2 when a figure measured nothing (a line
// names it and why) or when a name is no measurement's (the names are listed).

#include "Benchmark.h"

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
             knownLengthOpen(), thousandFilesImport(), thousandFilesRewritten(), keptDrag(), keptLibraryPage(), keptStemBatch(), keptRemember(), keptRemoval(), keptRemovalBusy(), keptUnload(), keptExit(), generateCopies(), libraryShown(), libraryScroll(), libraryIdleShort(), libraryIdleLong(), libraryMemory() };
}
} // namespace

int main (int argc, char** argv)
{
    juce::StringArray wanted;

    for (int i = 1; i < argc; ++i)
        wanted.add (argv[i]);

    return runMeasurements (allMeasurements(), wanted, stdout);
}
