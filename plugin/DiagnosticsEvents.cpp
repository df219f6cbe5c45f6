/*
 * Answers the page's log and diagnostics events by acting on one log sink and sending back a
 * snapshot of its state. Quick requests finish on the message thread; writing an archive and
 * revealing a file go to two background jobs that touch no member of this object. An archive's end
 * is posted back to the message thread, which updates the saving flag and the last path and sends
 * a fresh snapshot.
 */
#include "DiagnosticsEvents.h"

#include "foundation/ApiSettings.h"
#include "foundation/CancelToken.h"
#include "foundation/DiagnosticsArchive.h"
#include "foundation/Environment.h"
#include "foundation/FileReveal.h"
#include "foundation/Guarded.h"
#include "foundation/LogControl.h"

#include <juce_events/juce_events.h>

namespace quill_ark
{

namespace
{
    /** A payload value as text; missing reads as empty, and an object or an
        array as its JSON rather than JUCE's "Object 0x..." placeholder. */
    juce::String textOf (const juce::var& payload, const juce::Identifier& key)
    {
        const auto value = payload.getProperty (key, {});

        // The second argument asks for single-line JSON, so a structured message does not spread
        // over several log lines.
        if (value.isObject() || value.isArray())
            return juce::JSON::toString (value, true);

        return value.toString();
    }
} // namespace

DiagnosticsEvents::DiagnosticsEvents (PageView& pageView)
    : DiagnosticsEvents (pageView, Options {})
{
}

// The fallbacks are filled in here, so later code calls archiveFolder and reveal without testing
// them. The sink is kept by reference and must outlive this object and its jobs.
DiagnosticsEvents::DiagnosticsEvents (PageView& pageView, Options options)
    : view (pageView),
      sink (options.sink != nullptr ? *options.sink : log::getSink()),
      archiveFolder (options.archiveFolder != nullptr ? std::move (options.archiveFolder)
                                                      : std::function<juce::File()> (diagnostics::defaultArchiveFolder)),
      reveal (options.reveal != nullptr ? std::move (options.reveal)
                                        : std::function<bool (const juce::File&)> (launcher::reveal))
{
}

void DiagnosticsEvents::registerHandlers()
{
    view.addListener ("log", [this] (const juce::var& payload)
    {
        log::writePageLine (sink, textOf (payload, "level"), textOf (payload, "category"), textOf (payload, "message"));
    });

    view.addListener ("setLogLevel", [this] (const juce::var& payload)
    {
        // The reply goes out after the request and reads the level back from the sink, so the page
        // sees the level in force and not merely the one it asked for.
        log::requestLevel (sink, textOf (payload, "level"));
        sendDiagnostics();
    });

    view.addListener ("revealLogs", [this] (const juce::var&) { revealLogs(); });
    view.addListener ("saveDiagnostics", [this] (const juce::var&) { saveDiagnostics(); });
    view.addListener ("requestDiagnostics", [this] (const juce::var&) { sendDiagnostics(); });
}

void DiagnosticsEvents::sendDiagnostics()
{
    const auto currentFile = sink.getCurrentFile();

    juce::Array<juce::var> environment;

    for (const auto& line : log::getEnvironmentSummary())
        environment.add (line);

    auto* object = new juce::DynamicObject();
    object->setProperty ("version", api::getClientVersion());
    object->setProperty ("logLevel", log::levelNameLower (sink.getLevel()));
    object->setProperty ("logFile", currentFile == juce::File() ? juce::String() : currentFile.getFullPathName());
    object->setProperty ("logFolder", sink.getFolder().getFullPathName());
    object->setProperty ("lastArchive", lastArchive);
    object->setProperty ("environment", environment);

    view.emit ("diagnostics", juce::var (object));
}

DiagnosticsEvents::~DiagnosticsEvents()
{
    // Explicitly, before the weak reference goes: a job's report may then
    // still be queued, but finds this object gone.
    archiveJob.cancelAndWait();
    revealJob.cancelAndWait();
}

void DiagnosticsEvents::revealLogs()
{
    if (sink.isEnabled (log::info))
        sink.write (log::info, "log", "user opened the log folder");

    const auto currentFile = sink.getCurrentFile();
    const auto shown = currentFile == juce::File() ? sink.getFolder() : currentFile;

    // The job gets its own copies of the function and the file, so the worker thread reads no
    // member.
    if (! revealJob.start ([show = reveal, shown] { show (shown); }))
        sink.write (log::warn, "log", "the file manager has not answered yet; not asking again");
}

void DiagnosticsEvents::saveDiagnostics()
{
    // Stays set until archiveFinished runs on the message thread, so it also covers the time when
    // the thread is done but its report is still queued.
    if (saving)
    {
        sink.write (log::warn, "log", "diagnostics are already being saved");
        return;
    }

    const auto target = diagnostics::archiveTarget (archiveFolder(), juce::Time::getCurrentTime());

    // The worker only passes the weak reference along; get() is called in the queued callback, on
    // the thread that destroys the owner.
    auto work = [&logSink = sink, show = reveal, target, owner = juce::WeakReference<DiagnosticsEvents> (this)]
    {
        const auto written = diagnostics::writeArchive (logSink, target);

        // Stopped because this object is going: nothing to report to.
        if (api::shouldStop())
            return;

        if (written)
        {
            if (logSink.isEnabled (log::info))
                logSink.write (log::info, "log", "diagnostics written to " + target.getFullPathName());

            // Runs on the archive's thread before the report is queued, so the page's event waits
            // until this call returns.
            show (target);
        }
        else
        {
            logSink.write (log::error, "log", "could not write diagnostics to " + target.getFullPathName());
        }

        // Queued after a failure too, because archiveFinished is what clears saving and lets the
        // next save through.
        guarded::callAsync ("log", "a diagnostics archive's end", [owner, target, written]
        {
            if (auto* self = owner.get())
                self->archiveFinished (target, written);
        });
    };

    // The previous archive's thread may still be ending just after its report.
    archiveJob.cancelAndWait();
    // A start that fails leaves saving false, so the next request can try again.
    saving = archiveJob.start (std::move (work));
}

void DiagnosticsEvents::archiveFinished (const juce::File& target, bool written)
{
    saving = false;
    lastArchive = written ? target.getFullPathName() : juce::String();
    sendDiagnostics();
}

} // namespace quill_ark
