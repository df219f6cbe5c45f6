#pragma once

#include "workspace/FileDialogs.h"

#include <atomic>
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
    /** The command that shows the request's dialog: kdialog in a KDE session
        or when zenity is missing, else zenity; empty when neither is on
        PATH. Any thread. */
    static juce::StringArray commandFor (const FileDialogRequest& request);

    /** The files a dialog program's output names: one absolute path a line,
        each line's bytes repaired to well-formed UTF-8 (U+FFFD in place of
        what cannot be read); other lines are left out. Pure; any thread. */
    static juce::Array<juce::File> filesFromOutput (std::string_view output);

    /** Runs `command` at once; `done` gets the chosen files (none when the
        user cancelled or the program failed) on the message thread, unless
        this object went first. Message thread. */
    ProgramFileChooser (const juce::StringArray& command, FileDialogs::Done done);

    /** Ends the program if it still runs and waits for its thread, which
        stops within a moment. Message thread. */
    ~ProgramFileChooser() override;

private:
    struct Shared;
    std::shared_ptr<Shared> shared;
    std::thread thread;

    JUCE_DECLARE_NON_COPYABLE (ProgramFileChooser)
};

} // namespace quill_ark
