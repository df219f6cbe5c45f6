#pragma once

#include "foundation/Launcher.h"
#include "workspace/FileDialogs.h"

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace quill_ark
{

/** One open-file dialog shown by a desktop's dialog program, zenity or
    kdialog, run on a thread of its own so that neither the dialog nor a
    program that never exits holds up the message thread. Its answer is
    read as bytes and repaired before any of it becomes a string: a chosen
    file's name may be any bytes. */
class ProgramFileChooser final : public FileDialogs::Dialog
{
public:
    /** A dialog program's command and how its answer lists the picks. */
    struct Invocation
    {
        juce::StringArray command;
        /** What the program writes between two picked paths; empty when
            the dialog picks one file, whose path is then the whole answer
            but its last line break. */
        std::string separator;
    };

    /** The dialog program for the request: kdialog in a KDE session or
        when zenity is missing, else zenity; an empty command when neither
        is on PATH. Any thread. */
    static Invocation invocationFor (const FileDialogRequest& request);

    /** The files a dialog program's answer names, in its order, each path's
        bytes repaired to well-formed UTF-8 (U+FFFD in place of what cannot
        be read). A file name may hold any byte but "/" and NUL, a line break
        too, so an answer that could be read another way gives no file at
        all rather than one the user did not pick (FileDialogs::unsafeAnswer):
        one holding a NUL, one with a pick that is no absolute path, or one
        where a pick followed by the separator names a folder (the separator
        could then belong to a name). One naming more than
        FileDialogs::maxPicks files gives none either
        (FileDialogs::tooManyPicks). A pick longer than the system opens is
        left out. Each refusal is logged. Reads the file system; time linear
        in the answer; the chooser's own thread (any thread but the message
        thread, for an answer of up to 16 MiB). */
    static FileDialogAnswer filesFromOutput (std::string_view output, std::string_view separator);

    /** How the program is run and its answer read: launcher::runForOutput. */
    using Run = std::function<std::optional<launcher::ProgramOutput> (const juce::StringArray&, const std::atomic<bool>& stop, size_t maxBytes)>;

    /** Runs the program at once; `done` gets its answer (no file when the
        user cancelled or the program failed, however it failed) on the
        message thread, unless this object went first. Message thread. */
    ProgramFileChooser (Invocation invocation, FileDialogs::Done done, Run run = launcher::runForOutput);

    /** Ends the program and what it started if it still runs, and waits for
        its thread, which stops within a moment. Message thread. */
    ~ProgramFileChooser() override;

private:
    struct Shared;
    std::shared_ptr<Shared> shared;
    std::thread thread;

    JUCE_DECLARE_NON_COPYABLE (ProgramFileChooser)
};

} // namespace quill_ark
