/*
 * Turns JUCE's file and text drag callbacks into the hooks a drop target implements. Enter and
 * exit become dropHover; a drop ends the hover first, then hands over the local paths or the
 * unchanged text. Each hook runs inside guarded::run, so an exception thrown there does not unwind
 * into JUCE's event code.
 */
#include "FileOrTextDropTarget.h"

#include "foundation/Guarded.h"
#include "foundation/Log.h"
#include "foundation/LogRedaction.h"
#include "workspace/DroppedFiles.h"

namespace quill_ark
{

juce::StringArray FileOrTextDropTarget::localFiles (const juce::StringArray& files)
{
    juce::StringArray paths;

    for (const auto& item : files)
    {
        // Of three items whose second names another host, the first and third are added in that
        // order and the second is only logged.
        if (const auto path = dropped_files::localPath (item))
        {
            if (log::isEnabled (log::trace))
                log::write (log::trace, "drag", "dropped file " + *path);

            paths.add (*path);
        }
        else if (log::isEnabled (log::warn))
        {
            log::write (log::warn, "drag", "ignored a dropped address that is no file on this machine: " + log::abbreviate (item, 300));
        }
    }

    return paths;
}

bool FileOrTextDropTarget::isInterestedInFileDrag (const juce::StringArray&)
{
    // Accepted without a look at the items: they are sorted out on the drop, so a drag holding no
    // local file hovers too.
    return true;
}

// JUCE calls these straight from the windowing system's events.

void FileOrTextDropTarget::fileDragEnter (const juce::StringArray&, int, int)
{
    guarded::run ("drag", "a file drag's entry", [this] { dropHover (true); });
}

void FileOrTextDropTarget::fileDragExit (const juce::StringArray&)
{
    guarded::run ("drag", "a file drag's exit", [this] { dropHover (false); });
}

void FileOrTextDropTarget::filesDropped (const juce::StringArray& files, int, int)
{
    guarded::run ("drag", "a file drop", [&]
    {
        // Both steps share one guard: if dropHover throws, dropFiles is not called.
        dropHover (false);
        dropFiles (localFiles (files));
    });
}

bool FileOrTextDropTarget::isInterestedInTextDrag (const juce::String& text)
{
    // Stays false when acceptsDroppedText throws, which refuses the drag.
    auto interested = false;
    guarded::run ("drag", "a text drag", [&] { interested = acceptsDroppedText (text); });
    return interested;
}

void FileOrTextDropTarget::textDragEnter (const juce::String&, int, int)
{
    guarded::run ("drag", "a text drag's entry", [this] { dropHover (true); });
}

void FileOrTextDropTarget::textDragExit (const juce::String&)
{
    guarded::run ("drag", "a text drag's exit", [this] { dropHover (false); });
}

void FileOrTextDropTarget::textDropped (const juce::String& text, int, int)
{
    guarded::run ("drag", "a text drop", [&]
    {
        dropHover (false);
        dropText (text);
    });
}

} // namespace quill_ark
