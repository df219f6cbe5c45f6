#include "ExternalDropZone.h"

namespace quill_ark
{

ExternalDropZone::ExternalDropZone()
{
    // Clicks never come here (the page's window is above); drags are found
    // by position, which needs the zone to count in hit tests.
    setInterceptsMouseClicks (true, false);
}

ExternalDropZone::~ExternalDropZone() = default;

bool ExternalDropZone::acceptsDroppedText (const juce::String& text)
{
    return text.isNotEmpty();
}

void ExternalDropZone::dropHover (bool over)
{
    if (onHover != nullptr)
        onHover (over);
}

void ExternalDropZone::dropFiles (const juce::StringArray& localPaths)
{
    if (! localPaths.isEmpty() && onFilesDropped != nullptr)
        onFilesDropped (localPaths);
}

void ExternalDropZone::dropText (const juce::String& text)
{
    if (onTextDropped != nullptr)
        onTextDropped (text);
}

} // namespace quill_ark
