/*
 * Turns the page's import request into context clips. The dialog's files are filtered by
 * extension, handed one by one to the addClip target with one shared start, and followed by a
 * single sendClips if any was handed over. A refused file and a reason given by the dialog reach
 * the page through the same rejectedDrop call.
 */
#include "workspace/AudioImport.h"

#include "workspace/DropRefusal.h"

#include <juce_events/juce_events.h>

namespace quill_ark
{

double contextStartSeconds (const WorkspaceState& workspace)
{
    // Keeps the initial 0 out of the minimum: clips at 8 and 5 give 5, not 0.
    bool found = false;
    double earliest = 0.0;

    for (const auto& clip : workspace.clips)
    {
        if (clip.generated)
            continue;

        earliest = found ? std::min (earliest, clip.startSeconds) : clip.startSeconds;
        found = true;
    }

    return earliest;
}

AudioImport::AudioImport (PageView& v, const WorkspaceState& w, FileDialogs& d, Targets t)
    : view (v), workspace (w), dialogs (d), targets (std::move (t))
{
}

void AudioImport::registerHandlers()
{
    // The handler holds `this`, so this object must outlive any "importFiles" the view can still
    // deliver.
    view.addListener ("importFiles", [this] (const juce::var&) { importFiles(); });
}

void AudioImport::importFiles()
{
    JUCE_ASSERT_MESSAGE_THREAD
    chooser.open (dialogs, { "Import audio", drops::supportedWildcard(), true, dialog_folders::audio, {} },
                  [this] (const juce::Array<juce::File>& chosen) { addImported (chosen); },
                  [this] (const juce::String& reason) { drops::sendRejectedDrop (view, "context", reason); });
}

void AudioImport::addImported (const juce::Array<juce::File>& chosen)
{
    JUCE_ASSERT_MESSAGE_THREAD

    juce::String reason;
    bool added = false;

    // Every imported clip starts where the context starts, so adding them
    // leaves that place where it is.
    const auto startSeconds = contextStartSeconds (workspace);

    for (const auto& file : chosen)
    {
        if (! drops::hasSupportedExtension (file))
        {
            // A refused file doesn't stop the rest: if the second of three is unsupported, two are
            // still added.
            reason = "format";
            continue;
        }

        if (targets.addClip != nullptr)
        {
            targets.addClip (file, startSeconds);
            added = true;
        }
    }

    if (added && targets.sendClips != nullptr)
        targets.sendClips();

    // The reason is empty here when no file was refused, or none was chosen.
    drops::sendRejectedDrop (view, "context", reason);
}

} // namespace quill_ark
