#pragma once

#include "page/PageView.h"

#include "foundation/BackgroundJob.h"
#include "foundation/LogSink.h"

namespace quill_ark
{

/** The page's diagnostics card: its five events ("log", "setLogLevel",
    "revealLogs", "saveDiagnostics", "requestDiagnostics") and the
    "diagnostics" state sent back.

    The editor owns one and registers its handlers with its page view. The
    handlers hold this object, and the editor destroys it before its page
    view (which is declared first); that is safe because the view runs
    handlers only from the message loop, which does not run while the editor
    is being destroyed. Every member runs on the message thread.

    Writing an archive and showing a file in the file manager are slow, so
    they run on worker threads; a saved archive is reported by a later
    "diagnostics" event. While one archive is being written, another save is
    refused (with a log line), and so is a second reveal while the first one
    waits for the file manager. Destroying the object stops both and waits
    for them. */
class DiagnosticsEvents
{
public:
    /** What the handlers act on; tests replace the folders and the reveal. */
    struct Options
    {
        log::Sink* sink = nullptr;                                ///< the process's sink when null
        std::function<juce::File()> archiveFolder;               ///< Desktop, else home, when empty
        std::function<bool (const juce::File&)> reveal;          ///< the file manager when empty
    };

    explicit DiagnosticsEvents (PageView& view);
    DiagnosticsEvents (PageView& view, Options options);

    /** Stops a save or reveal in progress and waits for it; its answer is
        never sent. */
    ~DiagnosticsEvents();

    /** Registers the five page events with the view, in the order above. */
    void registerHandlers();

    /** Sends "diagnostics" (dropped while the page is hidden). */
    void sendDiagnostics();

    /** Full path of the last archive written; empty before the first and
        after a failed attempt. */
    const juce::String& getLastArchive() const noexcept { return lastArchive; }

    /** Whether an archive is being written; false again once its
        "diagnostics" event has been sent. */
    bool isSaving() const noexcept { return saving; }

private:
    void saveDiagnostics();
    void revealLogs();
    void archiveFinished (const juce::File& target, bool written);

    PageView& view;
    log::Sink& sink;
    std::function<juce::File()> archiveFolder;
    std::function<bool (const juce::File&)> reveal;
    juce::String lastArchive;
    bool saving = false;

    // Last members: destroyed (stopped and waited for) first.
    BackgroundJob archiveJob { "Quillark diag" };
    BackgroundJob revealJob { "Quillark reveal" };

    JUCE_DECLARE_WEAK_REFERENCEABLE (DiagnosticsEvents)
    JUCE_DECLARE_NON_COPYABLE (DiagnosticsEvents)
};

} // namespace quill_ark
