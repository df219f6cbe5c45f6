#include "FileOrTextDropTarget.h"

#include "foundation/Log.h"
#include "workspace/DroppedFiles.h"

namespace quill_ark
{

juce::StringArray FileOrTextDropTarget::localFiles (const juce::StringArray& files)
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

bool FileOrTextDropTarget::isInterestedInFileDrag (const juce::StringArray&)
{
    return true;
}

void FileOrTextDropTarget::fileDragEnter (const juce::StringArray&, int, int)
{
    dropHover (true);
}

void FileOrTextDropTarget::fileDragExit (const juce::StringArray&)
{
    dropHover (false);
}

void FileOrTextDropTarget::filesDropped (const juce::StringArray& files, int, int)
{
    dropHover (false);
    dropFiles (localFiles (files));
}

bool FileOrTextDropTarget::isInterestedInTextDrag (const juce::String& text)
{
    return acceptsDroppedText (text);
}

void FileOrTextDropTarget::textDragEnter (const juce::String&, int, int)
{
    dropHover (true);
}

void FileOrTextDropTarget::textDragExit (const juce::String&)
{
    dropHover (false);
}

void FileOrTextDropTarget::textDropped (const juce::String& text, int, int)
{
    dropHover (false);
    dropText (text);
}

} // namespace quill_ark
