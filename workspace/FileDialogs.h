#pragma once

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
    open or the slot's end. Message thread. */
class FileDialogSlot
{
public:
    void open (FileDialogs& dialogs, const FileDialogRequest& request, FileDialogs::Done done)
    {
        current.reset();
        current = dialogs.open (request, std::move (done));
    }

    void close() { current.reset(); }

private:
    std::unique_ptr<FileDialogs::Dialog> current;
};

} // namespace quill_ark
