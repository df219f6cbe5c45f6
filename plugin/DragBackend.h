#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace quill_ark
{

/** How a drag of files out of the plug-in ended, as far as the drop target
    told. */
enum class DragOutcome
{
    /** The target said it took the files. */
    accepted,
    /** Nothing took them: the drag was cancelled, ended where nothing accepts
        files, or the target said it refused them. */
    refused,
    /** The target cannot tell (an older drag protocol) or never answered in
        time. It may have taken the files, so callers treat this like
        accepted: the files stay. */
    unknown
};

/** "accepted", "refused" or "unknown", for the log. */
juce::String describe (DragOutcome outcome);

/** Starts drags of files into other programs. The editor holds one; tests
    give it a scripted one. Message thread only. */
class DragBackend
{
public:
    using Completion = std::function<void (DragOutcome)>;

    virtual ~DragBackend() = default;

    /** Starts dragging the files (absolute paths), following the pointer
        while its button is held. Returns false when no drag could start; the
        completion is then never called. Otherwise the completion is called
        exactly once, on the message thread, when the drag has ended. A
        backend destroyed during a drag ends it without calling it. */
    virtual bool startDrag (const juce::StringArray& paths, Completion onEnded) = 0;

    /** Whether the files of the drag under way were dropped on a target that
        has not said yet whether it took them: it may be reading them now. */
    virtual bool isAwaitingAnswer() const { return false; }
};

} // namespace quill_ark
