#pragma once

#include "workspace/FileDialogs.h"

#include <atomic>
#include <thread>

namespace quill_ark
{

/** One open-file request to the desktop portal's file chooser
    (org.freedesktop.portal.FileChooser on the session bus): the desktop's own
    dialog, whatever toolkit it uses. The D-Bus work runs on a thread of its
    own, so neither the request nor a bus that does not answer ever holds up
    the message thread. */
class PortalFileChooser
{
public:
    enum class Outcome
    {
        chosen,     ///< the user picked files
        cancelled,  ///< the user closed the dialog
        unavailable ///< no portal file chooser answered; use another dialog
    };

    /** Called once on the message thread, unless this object went first. */
    using Answer = std::function<void (Outcome, const FileDialogAnswer&)>;

    /** How the URIs of a chosen answer become files: filesFromUris. */
    using ReadUris = std::function<FileDialogAnswer (const char* const* uris, size_t count)>;

    /** Asks the portal at once. `parentWindow` is the portal's parent
        window handle ("x11:<hex id>"), or empty. An exception on the
        request's thread (no memory for the answer) ends the dialog as
        cancelled, with nothing chosen and a log line. Message thread. */
    PortalFileChooser (const FileDialogRequest& request, const juce::String& parentWindow, Answer answer,
                       ReadUris readUris = filesFromUris);

    /** Closes the dialog if it is still up and waits for the request's
        thread, which stops at once. Message thread. */
    ~PortalFileChooser();

    /** The local files an answer's URIs name, in their order; other URIs
        are left out. A path's bytes are repaired to well-formed UTF-8
        before they become a string, so an ill-formed name comes back with
        U+FFFD in place of what could not be read. More than
        FileDialogs::maxPicks URIs give no file (FileDialogs::tooManyPicks),
        with a log line. The request's own thread (any thread). */
    static FileDialogAnswer filesFromUris (const char* const* uris, size_t count);

    /** The bus name the request is sent to. */
    static constexpr const char* busName = "org.freedesktop.portal.Desktop";

private:
    struct Shared;
    std::shared_ptr<Shared> shared;
    std::thread thread;

    JUCE_DECLARE_NON_COPYABLE (PortalFileChooser)
};

} // namespace quill_ark
