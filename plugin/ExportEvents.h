#pragma once

#include "page/PageView.h"

#include "account/AuthService.h"
#include "foundation/ProcessWorker.h"
#include "workspace/DragExports.h"

namespace quill_ark
{

/** The page's "revealFiles" and "generatedToContext": files written for
    drag items and shown in the file manager, and kept stems added to the
    context. Owns the editor's DragExports, which the drag handling uses
    too.

    The editor owns one and registers its handlers. Handlers run on the
    message thread and write files synchronously; showing files in the file
    manager (which waits for it) and the export log run on the process's
    worker. */
class ExportEvents
{
public:
    struct Options
    {
        /** Shows a file in the file manager; called on the worker thread.
            The argument-list launcher when empty. */
        std::function<bool (const juce::File&)> reveal;

        /** Adds a kept stem to the context as a new clip at a place on the
            context timeline (seconds) and sends the clips; message thread.
            Without it "generatedToContext" adds nothing. */
        std::function<void (const juce::File&, double startSeconds)> addToContext;
    };

    /** The files go to the instance's export folder. */
    ExportEvents (PageView& view, WorkspaceState& workspace, juce::AudioFormatManager& formats, InstanceExportFolder& folder);
    ExportEvents (PageView& view, WorkspaceState& workspace, juce::AudioFormatManager& formats, InstanceExportFolder& folder,
                  Options options);

    /** Registers "revealFiles" and "generatedToContext". */
    void registerHandlers();

    /** The files behind the workspace's clips, and the moves of the drag
        under way. */
    DragExports& getExports() noexcept { return exports; }

    /** The process's worker this object holds a share of. */
    ProcessWorker& getWorker() noexcept { return *worker; }

private:
    void revealFiles (const juce::var& payload);
    void generatedToContext (const juce::var& payload);

    PageView& view;
    WorkspaceState& workspace;
    DragExports exports;
    std::function<bool (const juce::File&)> reveal;
    std::function<void (const juce::File&, double)> addToContext;
    juce::SharedResourcePointer<AuthService> account;
    juce::SharedResourcePointer<ProcessWorker> worker;

    JUCE_DECLARE_NON_COPYABLE (ExportEvents)
};

} // namespace quill_ark
