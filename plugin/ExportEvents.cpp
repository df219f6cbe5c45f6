/*
 * Answers two page events by having workspace clips written out as files, then shows those files
 * or hands one on as a context clip. Both handlers keep the same order: DragExports writes,
 * takePendingExports clears its list of moves, and only then is the result checked, so an early
 * return leaves no move behind to be rolled back. Writing happens on the calling thread; showing
 * the files is posted to the worker.
 */
#include "ExportEvents.h"

#include "foundation/CancelToken.h"
#include "foundation/FileReveal.h"
#include "foundation/Log.h"
#include "services/ExportLog.h"

namespace quill_ark
{

// With empty options, reveals go through launcher::reveal, and "generatedToContext" still writes
// its file but adds no clip.
ExportEvents::ExportEvents (PageView& pageView, WorkspaceState& workspaceState, juce::AudioFormatManager& formats,
                            InstanceExportFolder& folder)
    : ExportEvents (pageView, workspaceState, formats, folder, Options {})
{
}

ExportEvents::ExportEvents (PageView& pageView, WorkspaceState& state, juce::AudioFormatManager& formats,
                            InstanceExportFolder& folder, Options options)
    : view (pageView),
      workspace (state),
      exports (state, formats, folder),
      reveal (options.reveal != nullptr ? std::move (options.reveal) : std::function<bool (const juce::File&)> (launcher::reveal)),
      addToContext (std::move (options.addToContext))
{
}

void ExportEvents::registerHandlers()
{
    view.addListener ("revealFiles", [this] (const juce::var& payload) { revealFiles (payload); });
    view.addListener ("generatedToContext", [this] (const juce::var& payload) { generatedToContext (payload); });
}

void ExportEvents::revealFiles (const juce::var& payload)
{
    const auto* items = payload.getProperty ("items", {}).getArray();

    if (items == nullptr)
        return;

    const auto paths = exports.materialiseDragItems (*items);

    // A reveal's moves are final: nothing rolls them back.
    exports.takePendingExports();

    if (paths.isEmpty())
        return;

    export_log::logExports (*worker, *items, account->getAccessToken());

    // Each folder once, with the first of its files selected.
    juce::StringArray folders;
    juce::Array<juce::File> shown;

    for (const auto& path : paths)
    {
        // For /a/1.wav, /a/2.wav and /b/3.wav the folders are /a, /a and /b, so only 1.wav and
        // 3.wav are shown.
        const auto folder = path.upToLastOccurrenceOf ("/", false, false);

        if (! folders.contains (folder))
        {
            folders.add (folder);
            shown.add (juce::File (path));
        }
    }

    // The job carries its own copies of the list and the callback, so it needs nothing of this
    // object when it runs. The stop is asked for before each file and takes effect between two of
    // them.
    worker->post ([shown, show = reveal]
    {
        for (const auto& file : shown)
            if (! api::shouldStop())
                show (file);
    });
}

void ExportEvents::generatedToContext (const juce::var& payload)
{
    const auto uri = payload.getProperty ("uri", {}).toString();
    auto& clips = workspace.clips;
    const auto stem = std::find_if (clips.begin(), clips.end(), [&uri] (const WorkspaceState::DroppedClip& c)
    {
        // A generated clip matches only once it is ready; the first match in list order is taken.
        return c.generated && c.ready && c.tag == uri;
    });

    if (stem == clips.end())
    {
        if (log::isEnabled (log::warn))
            log::write (log::warn, "clip", "to Context: no downloaded stem for " + uri);

        return;
    }

    const auto kept = exports.materialiseForDrag (*stem, payload.getProperty ("name", {}).toString());

    // Kept for good: nothing rolls this back.
    exports.takePendingExports();

    if (kept == juce::File() || ! kept.existsAsFile())
    {
        if (log::isEnabled (log::error))
            log::write (log::error, "clip", "to Context: could not materialise " + uri);

        return;
    }

    // Without a "startSeconds" in the payload the clip starts at 0.
    if (addToContext != nullptr)
        addToContext (kept, static_cast<double> (payload.getProperty ("startSeconds", 0.0)));
}

} // namespace quill_ark
