#pragma once

#include "workspace/DialogFolders.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace quill_ark
{

/** What an open-file dialog asks of the user. */
struct FileDialogRequest
{
    juce::String title;
    /** Wildcards joined with ";", e.g. "*.mid;*.midi". */
    juce::String patterns;
    bool multiple = false;
    /** The kind of file asked for (dialog_folders::audio, ::midi): dialogs
        for one kind start where the last one left off. */
    juce::String kind;
    /** Where the dialog opens; FileDialogSlot fills it in from `kind`. */
    juce::File startFolder;
};

/** Opens file dialogs without waiting for them: the answer comes later, on
    the message thread, so no modal loop ever runs inside a host. The editor
    uses the desktop's own dialog; tests inject one they answer themselves.
    Message thread. */
class FileDialogs
{
public:
    /** The chosen files; empty when the user cancelled. */
    using Done = std::function<void (const juce::Array<juce::File>& chosen)>;

    /** The most files one answer of a desktop dialog may give: far more
        than anyone picks to import at once. An answer naming more is
        refused whole, with a log line, rather than flooding the workspace
        with clips or importing an arbitrary part of what was picked. */
    static constexpr size_t maxPicks = 10000;

    /** An open dialog. Destroying it closes the dialog if it is still up, and
        its Done is never called afterwards. */
    class Dialog
    {
    public:
        virtual ~Dialog() = default;
    };

    virtual ~FileDialogs() = default;

    /** Shows the dialog and returns at once; `done` runs once when the user
        answers, unless the returned Dialog has been destroyed first. */
    virtual std::unique_ptr<Dialog> open (const FileDialogRequest& request, Done done) = 0;
};

/** One purpose's dialog: opening it again closes the earlier one, which then
    never answers. The dialog stays here after it answered until the next
    open or the slot's end. It starts in the folder last used for its kind of
    file and remembers where the user picked from. Message thread. */
class FileDialogSlot
{
public:
    void open (FileDialogs& dialogs, FileDialogRequest request, FileDialogs::Done done)
    {
        current.reset();
        request.startFolder = dialog_folders::startFor (request.kind);
        current = dialogs.open (request, [kind = request.kind, done = std::move (done)] (const juce::Array<juce::File>& chosen)
        {
            dialog_folders::remember (kind, chosen);
            done (chosen);
        });
    }

    void close() { current.reset(); }

private:
    std::unique_ptr<FileDialogs::Dialog> current;
};

} // namespace quill_ark
