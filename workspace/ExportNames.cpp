/*
 * Shapes file names and turns them into children of a given folder. The fitted and numbered
 * variants only compose a name within the byte limit and leave the checks to childInside.
 */
#include "ExportNames.h"

#include "foundation/FileNames.h"
#include "foundation/NameBudget.h"

namespace quill_ark::export_names
{

juce::String clean (const juce::String& name)
{
    return file_names::cleaned (name);
}

juce::String withoutExtension (const juce::String& fileName)
{
    // "take.1.wav" gives "take.1"; ".wav" has its dot at 0 and a name without a dot gives -1, so
    // both stay whole.
    const auto dot = fileName.lastIndexOfChar ('.');
    return dot > 0 ? fileName.substring (0, dot) : fileName;
}

juce::File childInside (const juce::File& folder, const juce::String& name)
{
    if (folder == juce::File() || ! file_names::isSafeSegment (name) || name_budget::bytesOf (name) > name_budget::mostBytes)
        return {};

    const auto child = folder.getChildFile (name);
    // getChildFile follows absolute paths and ".." parts, so the result's parent is compared with
    // the folder again.
    return child.getParentDirectory() == folder ? child : juce::File();
}

juce::File fittedChild (const juce::File& folder, const juce::String& head, const juce::String& tail)
{
    return childInside (folder, name_budget::fitted (head, tail));
}

juce::File numberedChild (const juce::File& folder, const juce::String& head, int n, const juce::String& tail)
{
    return childInside (folder, name_budget::numbered (head, n, tail));
}

} // namespace quill_ark::export_names
