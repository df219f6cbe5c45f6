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

/** What a dialog hands back. */
struct FileDialogAnswer
{
    /** The picked files, in their order; none when the user cancelled or
        the answer was refused. */
    juce::Array<juce::File> chosen;
    /** Why the desktop's answer was refused whole, as the reason the page
        shows (FileDialogs::tooManyPicks, FileDialogs::unsafeAnswer); empty
        when nothing was. */
    juce::String refused;
};

/** Opens file dialogs without waiting for them: the answer comes later, on
    the message thread, so no modal loop ever runs inside a host. The editor
    uses the desktop's own dialog; tests inject one they answer themselves.
    Message thread. */
class FileDialogs
{
public:
    using Done = std::function<void (const FileDialogAnswer& answer)>;

    /** The most files one answer of a desktop dialog may give: far more
        than anyone picks to import at once. An answer naming more is
        refused whole (tooManyPicks), with a log line, rather than flooding
        the workspace with clips or importing an arbitrary part of what was
        picked. */
    static constexpr size_t maxPicks = 10000;

    /** The refusal of an answer naming more than maxPicks files. */
    static constexpr const char* tooManyPicks = "tooManyPicks";

    /** The refusal of an answer that could name files the user did not
        pick: one holding a NUL, or one that can be read two ways. */
    static constexpr const char* unsafeAnswer = "unsafeAnswer";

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
    /** The files picked; none when the user cancelled. */
    using Picked = std::function<void (const juce::Array<juce::File>& chosen)>;
    /** Why the answer was refused (FileDialogAnswer::refused). */
    using Refused = std::function<void (const juce::String& reason)>;

    /** Opens the dialog; it answers to `picked`, or to `refused` when the
        desktop's answer could not be taken. */
    void open (FileDialogs& dialogs, FileDialogRequest request, Picked picked, Refused refused)
    {
        current.reset();
        request.startFolder = dialog_folders::startFor (request.kind);
        current = dialogs.open (request, [kind = request.kind, picked = std::move (picked),
                                          refused = std::move (refused)] (const FileDialogAnswer& answer)
        {
            if (answer.refused.isNotEmpty())
                return refused (answer.refused);

            dialog_folders::remember (kind, answer.chosen);
            picked (answer.chosen);
        });
    }

    void close() { current.reset(); }

private:
    std::unique_ptr<FileDialogs::Dialog> current;
};

} // namespace quill_ark
