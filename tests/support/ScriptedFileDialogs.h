#pragma once

#include "workspace/FileDialogs.h"

#include <algorithm>
#include <vector>

namespace quill_ark::testing
{

/** File dialogs the test answers: every request is recorded, and answer()
    plays the user's choice in the newest dialog still open. A dialog closed
    by its owner never answers. */
class ScriptedFileDialogs final : public FileDialogs
{
public:
    std::vector<FileDialogRequest> requests;

    std::unique_ptr<Dialog> open (const FileDialogRequest& request, Done done) override
    {
        requests.push_back (request);
        auto dialog = std::make_unique<Open> (*this, std::move (done));
        open_.push_back (dialog.get());
        return dialog;
    }

    /** Dialogs still open, oldest first. */
    std::size_t openCount() const { return open_.size(); }

    /** The user picks these files (none: cancels) in the newest open dialog.
        False when no dialog is open. */
    bool answer (const juce::Array<juce::File>& files) { return answerWith ({ files, {} }); }

    /** The newest open dialog's answer is refused for this reason. False
        when no dialog is open. */
    bool refuse (const juce::String& reason) { return answerWith ({ {}, reason }); }

private:
    bool answerWith (const FileDialogAnswer& answer)
    {
        if (open_.empty())
            return false;

        auto* dialog = open_.back();
        open_.pop_back();
        auto done = std::move (dialog->done);
        done (answer);
        return true;
    }

    struct Open final : Dialog
    {
        Open (ScriptedFileDialogs& o, Done d) : owner (o), done (std::move (d)) {}
        ~Open() override { owner.open_.erase (std::remove (owner.open_.begin(), owner.open_.end(), this), owner.open_.end()); }

        ScriptedFileDialogs& owner;
        Done done;
    };

    std::vector<Open*> open_;
};

} // namespace quill_ark::testing
