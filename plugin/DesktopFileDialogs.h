#pragma once

#include "workspace/FileDialogs.h"

namespace quill_ark
{

/** The desktop's own open-file dialog: the desktop portal's file chooser
    when the session bus has one; otherwise zenity or kdialog when installed
    (ProgramFileChooser), and JUCE's own dialog window when neither is.
    Every way is launched asynchronously and never runs a modal loop. Each
    opens in the request's start folder. Message thread. */
class DesktopFileDialogs final : public FileDialogs
{
public:
    std::unique_ptr<Dialog> open (const FileDialogRequest& request, Done done) override;
};

} // namespace quill_ark
