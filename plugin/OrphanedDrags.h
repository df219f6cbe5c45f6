#pragma once

#include "DragBackend.h"

#include <juce_events/juce_events.h>

#include <map>
#include <memory>

namespace quill_ark
{

/** Drag sources whose window closed after their drop, while the target may
    still be reading the files: each lives on until its drag ends (the
    target's answer or its time-out), so the target is not cut off, and is
    destroyed soon after. Any still kept go when JUCE shuts down.

    Message thread only. */
class OrphanedDrags final : public juce::DeletedAtShutdown
{
public:
    /** Keeps the backend. Call the returned function once its drag has
        ended (it may be called from inside the backend's completion); the
        backend is destroyed on a later turn of the message loop. */
    static std::function<void()> keepUntilEnded (std::unique_ptr<DragBackend> backend);

    OrphanedDrags() = default;
    ~OrphanedDrags() override;

    JUCE_DECLARE_SINGLETON_SINGLETHREADED (OrphanedDrags, false)

private:
    void release (int id);

    std::map<int, std::unique_ptr<DragBackend>> kept;
    int nextId = 1;

    JUCE_DECLARE_NON_COPYABLE (OrphanedDrags)
};

} // namespace quill_ark
