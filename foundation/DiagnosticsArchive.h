#pragma once

#include "LogSink.h"

namespace quill_ark::diagnostics
{

/** Where archives are saved: the user's Desktop folder, or the home folder
    when there is no Desktop folder. Message thread. */
juce::File defaultArchiveFolder();

/** A free name for a new archive in the folder,
    "Quillark-logs-20240131-235959.zip", numbered when that exists already. */
juce::File archiveTarget (const juce::File& folder, juce::Time now);

/** Zips every log file of the sink's folder (flushed first) into the target,
    each under its own name with its modification time. Fails when there is no
    log file or the archive cannot be written, and stops early (failing, with
    no archive left behind) once the calling thread's work should stop
    (api::shouldStop()). Slow for big logs: call it on a worker thread; the
    sink's lock is held only for the flush. */
bool writeArchive (log::Sink& sink, const juce::File& target);

} // namespace quill_ark::diagnostics
