#include "DesktopFileDialogs.h"

#include "PortalFileChooser.h"
#include "ProgramFileChooser.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace quill_ark
{
namespace
{
/** JUCE's own dialog window, launched asynchronously. */
class ChooserDialog final : public FileDialogs::Dialog
{
public:
    ChooserDialog (const FileDialogRequest& request, FileDialogs::Done done)
        : chooser (request.title, request.startFolder, request.patterns, true)
    {
        auto flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;

        if (request.multiple)
            flags |= juce::FileBrowserComponent::canSelectMultipleItems;

        // JUCE's own dialog answers through an asynchronous modal callback
        // that can still arrive after this object is gone; the flag keeps a
        // closed dialog silent whichever way it was shown.
        chooser.launchAsync (flags, [alive = std::weak_ptr<bool> (alive), done = std::move (done)] (const juce::FileChooser& c)
        {
            if (alive.lock() != nullptr)
                done ({ c.getResults(), {} });
        });
    }

    ~ChooserDialog() override
    {
        alive.reset();
    }

private:
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);
    juce::FileChooser chooser;
};

/** The portal's dialog, or JUCE's when the portal does not answer. */
class DesktopDialog final : public FileDialogs::Dialog
{
public:
    DesktopDialog (const FileDialogRequest& r, FileDialogs::Done d)
        : request (r), done (std::move (d))
    {
        portal = std::make_unique<PortalFileChooser> (request, juce::String(), [this] (PortalFileChooser::Outcome outcome,
                                                                                       const FileDialogAnswer& chosen)
        {
            if (outcome == PortalFileChooser::Outcome::unavailable)
                fallback = openWithoutPortal();
            else
                done (chosen);
        });
    }

private:
    /** The desktop's dialog program, whose answer is read here as bytes;
        JUCE's own dialog only when there is none. */
    std::unique_ptr<FileDialogs::Dialog> openWithoutPortal()
    {
        auto invocation = ProgramFileChooser::invocationFor (request);

        if (invocation.command.isEmpty())
            return std::make_unique<ChooserDialog> (request, done);

        return std::make_unique<ProgramFileChooser> (std::move (invocation), done);
    }

    FileDialogRequest request;
    FileDialogs::Done done;
    std::unique_ptr<PortalFileChooser> portal;
    std::unique_ptr<FileDialogs::Dialog> fallback;
};
} // namespace

std::unique_ptr<FileDialogs::Dialog> DesktopFileDialogs::open (const FileDialogRequest& request, Done done)
{
    return std::make_unique<DesktopDialog> (request, std::move (done));
}

} // namespace quill_ark
