#include "ExportNames.h"

#include "foundation/FileNames.h"

namespace quill_ark::export_names
{

juce::String clean (const juce::String& name)
{
    return file_names::cleaned (name);
}

juce::File childInside (const juce::File& folder, const juce::String& name)
{
    if (folder == juce::File() || ! file_names::isSafeSegment (name))
        return {};

    const auto child = folder.getChildFile (name);
    return child.getParentDirectory() == folder ? child : juce::File();
}

} // namespace quill_ark::export_names
