#include "ExternalDropZone.h"

#include "foundation/Log.h"
#include "workspace/DroppedFiles.h"

namespace quill_ark
{

ExternalDropZone::ExternalDropZone()
{
    // Clicks never come here (the page's window is above); drags are found
    // by position, which needs the zone to count in hit tests.
    setInterceptsMouseClicks (true, false);
}

ExternalDropZone::~ExternalDropZone() = default;

juce::StringArray ExternalDropZone::localFiles (const juce::StringArray& files)
{
    juce::StringArray paths;

    for (const auto& item : files)
    {
        if (const auto path = dropped_files::localPath (item))
        {
            if (log::isEnabled (log::trace))
                log::write (log::trace, "drag", "dropped file " + *path);

            paths.add (*path);
        }
        else if (log::isEnabled (log::warn))
        {
            log::write (log::warn, "drag", "ignored a dropped address that is no file on this machine: " + item);
        }
    }

    return paths;
}

bool ExternalDropZone::isInterestedInFileDrag (const juce::StringArray&)
{
    return true;
}

void ExternalDropZone::fileDragEnter (const juce::StringArray&, int, int)
{
    hover (true);
}

void ExternalDropZone::fileDragExit (const juce::StringArray&)
{
    hover (false);
}

void ExternalDropZone::filesDropped (const juce::StringArray& files, int, int)
{
    hover (false);
    const auto paths = localFiles (files);

    if (! paths.isEmpty() && onFilesDropped != nullptr)
        onFilesDropped (paths);
}

bool ExternalDropZone::isInterestedInTextDrag (const juce::String& text)
{
    return text.isNotEmpty();
}

void ExternalDropZone::textDragEnter (const juce::String&, int, int)
{
    hover (true);
}

void ExternalDropZone::textDragExit (const juce::String&)
{
    hover (false);
}

void ExternalDropZone::textDropped (const juce::String& text, int, int)
{
    hover (false);

    if (onTextDropped != nullptr)
        onTextDropped (text);
}

void ExternalDropZone::hover (bool over)
{
    if (onHover != nullptr)
        onHover (over);
}

} // namespace quill_ark
