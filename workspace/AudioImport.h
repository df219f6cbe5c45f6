#pragma once

#include "page/PageView.h"
#include "workspace/FileDialogs.h"
#include "workspace/WorkspaceState.h"

namespace quill_ark
{

/** Where new context audio starts on the timeline: at the earliest start of
    the context clips already there (generated clips do not count), or at 0
    without any. Message thread. */
double contextStartSeconds (const WorkspaceState& workspace);

/** The page's "importFiles": the "Import audio" dialog, whose chosen files
    become context clips with the source "Imported". Files of another format
    are refused with "format"; the outcome always ends with one
    "rejectedDrop" for the context, also when the dialog was cancelled.
    Every member runs on the message thread. */
class AudioImport
{
public:
    struct Targets
    {
        /** Adds one file as a context clip starting at that timeline position. */
        std::function<void (const juce::File& file, double startSeconds)> addClip;
        /** Sends "clips". */
        std::function<void()> sendClips;
    };

    AudioImport (PageView& view, const WorkspaceState& workspace, FileDialogs& dialogs, Targets targets);

    /** Registers "importFiles". */
    void registerHandlers();

    /** Opens the dialog, closing one still open. */
    void importFiles();

    /** What the dialog's answer does: adds the supported files in order,
        sends "clips" once when any was, then "rejectedDrop". */
    void addImported (const juce::Array<juce::File>& chosen);

private:
    PageView& view;
    const WorkspaceState& workspace;
    FileDialogs& dialogs;
    Targets targets;
    FileDialogSlot chooser;

    JUCE_DECLARE_NON_COPYABLE (AudioImport)
};

} // namespace quill_ark
