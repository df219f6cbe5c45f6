#include "DiagnosticsEvents.h"

#include "foundation/ApiSettings.h"
#include "foundation/DiagnosticsArchive.h"
#include "foundation/Environment.h"
#include "foundation/FileReveal.h"
#include "foundation/LogControl.h"

namespace quill_ark
{

namespace
{
    /** A payload value as text; missing reads as empty, and an object or an
        array as its JSON rather than JUCE's "Object 0x..." placeholder. */
    juce::String textOf (const juce::var& payload, const juce::Identifier& key)
    {
        const auto value = payload.getProperty (key, {});

        if (value.isObject() || value.isArray())
            return juce::JSON::toString (value, true);

        return value.toString();
    }
} // namespace

DiagnosticsEvents::DiagnosticsEvents (PageView& pageView)
    : DiagnosticsEvents (pageView, Options {})
{
}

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

void DiagnosticsEvents::revealLogs()
{
    if (sink.isEnabled (log::info))
        sink.write (log::info, "log", "user opened the log folder");

    const auto currentFile = sink.getCurrentFile();
    reveal (currentFile == juce::File() ? sink.getFolder() : currentFile);
}

void DiagnosticsEvents::saveDiagnostics()
{
    const auto target = diagnostics::archiveTarget (archiveFolder(), juce::Time::getCurrentTime());

    if (diagnostics::writeArchive (sink, target))
    {
        lastArchive = target.getFullPathName();

        if (sink.isEnabled (log::info))
            sink.write (log::info, "log", "diagnostics written to " + lastArchive);

        reveal (target);
    }
    else
    {
        lastArchive = {};
        sink.write (log::error, "log", "could not write diagnostics to " + target.getFullPathName());
    }

    sendDiagnostics();
}

} // namespace quill_ark
