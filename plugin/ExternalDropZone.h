#pragma once

#include "FileOrTextDropTarget.h"
#include "JuceXQueueWatch.h"

namespace quill_ark
{

/** A drop area of the page. Drops from other programs reach the editor's
    window through JUCE's own drop handling, which asks the component under
    the pointer, so a plain component over the page's area is enough: the
    zone takes files and text and hands them on. Its component ID is its
    kind ("context", "reference", "melody" or another the page reports).

    A drop of files delivers the files only; a drop of text the text. Items
    that are no local file (an address with another host) are left out, and
    a file drop left with none is no drop. Message thread only. */
class ExternalDropZone final : public juce::Component,
                               public FileOrTextDropTarget
{
public:
    ExternalDropZone();
    ~ExternalDropZone() override;

    std::function<void (bool over)> onHover;
    std::function<void (const juce::StringArray& paths)> onFilesDropped;
    std::function<void (const juce::String& text)> onTextDropped;
    /** A host clip with no file behind it. No X11 program is known to offer
        one; kept so every zone refuses it the same way. */
    std::function<void()> onClipWithoutFile;

private:
    // A drop ends when JUCE reads the source's last message: that must not
    // wait for some later event on the display.
    juce::SharedResourcePointer<JuceXQueueWatch> xQueueWatch;

    bool acceptsDroppedText (const juce::String& text) override;
    void dropHover (bool over) override;
    void dropFiles (const juce::StringArray& localPaths) override;
    void dropText (const juce::String& text) override;

    JUCE_DECLARE_NON_COPYABLE (ExternalDropZone)
};

} // namespace quill_ark
