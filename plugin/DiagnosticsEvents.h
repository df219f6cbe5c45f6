#pragma once

#include "PageView.h"

#include "foundation/LogSink.h"

namespace quill_ark
{

/** The page's diagnostics card: its five events ("log", "setLogLevel",
    "revealLogs", "saveDiagnostics", "requestDiagnostics") and the
    "diagnostics" state sent back.

    The editor owns one and registers its handlers with its page view; it must
    outlive the handlers' use (the editor destroys its page view first). Every
    member runs on the message thread. */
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

    /** Registers the five page events with the view, in the order above. */
    void registerHandlers();

    /** Sends "diagnostics" (dropped while the page is hidden). */
    void sendDiagnostics();

    /** Full path of the last archive written; empty before the first and
        after a failed attempt. */
    const juce::String& getLastArchive() const noexcept { return lastArchive; }

private:
    void saveDiagnostics();
    void revealLogs();

    PageView& view;
    log::Sink& sink;
    std::function<juce::File()> archiveFolder;
    std::function<bool (const juce::File&)> reveal;
    juce::String lastArchive;

    JUCE_DECLARE_NON_COPYABLE (DiagnosticsEvents)
};

} // namespace quill_ark
