#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace quill_ark
{

/** What every drop target of the editor does with a drag from another
    program: it takes files and text alike, hovers while either is over it
    and hands on what is dropped. Dropped files arrive as the local paths
    among the dropped items, in order: items that are no local file (an
    address with another host) are left out, with a warning in the log.
    Message thread only. */
class FileOrTextDropTarget : public juce::FileDragAndDropTarget,
                             public juce::TextDragAndDropTarget
{
public:
    /** The local files of a drop, in order (see dropped_files::localPath). */
    static juce::StringArray localFiles (const juce::StringArray& files);

    bool isInterestedInFileDrag (const juce::StringArray& files) final;
    void fileDragEnter (const juce::StringArray& files, int x, int y) final;
    void fileDragExit (const juce::StringArray& files) final;
    void filesDropped (const juce::StringArray& files, int x, int y) final;

    bool isInterestedInTextDrag (const juce::String& text) final;
    void textDragEnter (const juce::String& text, int x, int y) final;
    void textDragExit (const juce::String& text) final;
    void textDropped (const juce::String& text, int x, int y) final;

protected:
    /** Whether a drag of this text is taken at all. */
    virtual bool acceptsDroppedText (const juce::String& text) = 0;

    /** A drag came over the target (true) or left it, dropped or not. */
    virtual void dropHover (bool over) = 0;

    /** The local files of a drop; may be empty. */
    virtual void dropFiles (const juce::StringArray& localPaths) = 0;

    virtual void dropText (const juce::String& text) = 0;
};

} // namespace quill_ark
