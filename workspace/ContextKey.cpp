/*
 * Estimates the musical key of the context clips on a worker and stores it in the workspace.
 * startWhenSettled is the polled entry: once the clips have changed and settled it calls start,
 * which gathers their ranges and posts a job, whose answer returns to the message thread and ends
 * in apply. Each job keeps the cancel flag it was started with, so cancel can stop old work
 * without touching the next job.
 */
#include "workspace/ContextKey.h"

#include "foundation/Guarded.h"

namespace quill_ark::context_key
{

// A scale alone is enough. A key the user left wholly empty does not count, so an unforced
// detection may fill it.
bool isUsersKey (const WorkspaceState::ContextKey& key)
{
    return ! key.estimated && (key.root.isNotEmpty() || key.scale.isNotEmpty());
}

std::vector<ClipRange> rangesToAnalyse (const std::vector<WorkspaceState::DroppedClip>& clips)
{
    std::vector<ClipRange> ranges;

    for (const auto& clip : clips)
        if (clip.ready && ! clip.generated)
            ranges.push_back ({ clip.file, clip.startSample, clip.endSample });

    return ranges;
}

// An empty list counts as settled, which lets start clear an estimated key after the last clip is
// removed.
bool clipsSettled (const std::vector<WorkspaceState::DroppedClip>& clips, const std::set<int>& inspecting)
{
    for (const auto& clip : clips)
    {
        // A ready clip may be probed again, its file having changed.
        if (inspecting.count (clip.id) != 0)
            return false;

        // At 39 of 40 attempts an unready clip still holds detection back; at 40, with no probe
        // under way, it no longer does.
        if (! clip.ready && clip.inspectionAttempts < maxInspectionAttempts)
            return false;
    }

    return true;
}

void applyEstimate (WorkspaceState::ContextKey& key, const DetectedKey& estimate)
{
    if (const auto root = estimate.rootName(); root.isNotEmpty())
    {
        key.root = root;
        key.scale = estimate.scaleName();
        key.estimated = true;
    }

    key.detecting = false;
}

void setByUser (WorkspaceState::ContextKey& key, const juce::var& payload)
{
    if (const auto* object = payload.getDynamicObject())
    {
        if (object->hasProperty ("root"))
            key.root = object->getProperty ("root").toString();

        if (object->hasProperty ("scale"))
            key.scale = object->getProperty ("scale").toString();
    }

    key.estimated = false;
}

juce::var toPayload (const WorkspaceState::ContextKey& key)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("root", key.root);
    object->setProperty ("scale", key.scale);
    object->setProperty ("estimated", key.estimated);
    object->setProperty ("detecting", key.detecting);
    return juce::var (object);
}

} // namespace quill_ark::context_key

namespace quill_ark
{

ContextKeyDetection::ContextKeyDetection (WorkspaceState& w, std::function<void()> changed, Estimate e)
    : workspace (w), onChanged (std::move (changed)), estimate (std::move (e))
{
}

ContextKeyDetection::~ContextKeyDetection()
{
    cancel();
}

void ContextKeyDetection::cancel()
{
    keyDetectionCancel->store (true);
    keyJobs.dropQueued();
    // Also ends a reader's scan, which does not look at the flag.
    keyJobs.cancelRunning();
    // A new flag rather than a reset one: the old job shares the old flag, and setting that back
    // to false would let its answer through.
    keyDetectionCancel = std::make_shared<std::atomic<bool>> (false);
}

void ContextKeyDetection::start (bool force)
{
    auto& key = workspace.contextKey;

    if (! force && context_key::isUsersKey (key))
        return;

    // Cleared before the job runs, so a change made during it sets the mark again and leads to
    // another detection.
    workspace.clipsChanged = false;
    cancel();

    auto ranges = context_key::rangesToAnalyse (workspace.clips);

    if (ranges.empty())
    {
        key = {};
        onChanged();
        return;
    }

    key.detecting = true;
    onChanged();

    keyJobs.post ([weak = juce::WeakReference<ContextKeyDetection> (this),
                     cancelFlag = keyDetectionCancel,
                     run = estimate,
                     ranges = std::move (ranges)]
    {
        const auto result = run (ranges, *cancelFlag);

        // The flag is tested on the message thread, where cancel also runs, so no cancel can slip
        // in between the test and apply.
        guarded::callAsync ("key", "a key estimate", [weak, cancelFlag, result]
        {
            // A newer detection, a cleared context or a closed window took over.
            if (cancelFlag->load())
                return;

            if (auto* self = weak.get())
                self->apply (result);
        });
    }, {}, [this]
    {
        // No thread to detect on: the key stops detecting, and the next
        // change of the clips tries again.
        workspace.contextKey.detecting = false;
        workspace.clipsChanged = true;
        onChanged();
    });
}

void ContextKeyDetection::apply (const DetectedKey& result)
{
    context_key::applyEstimate (workspace.contextKey, result);
    onChanged();
}

void ContextKeyDetection::startWhenSettled (const std::set<int>& inspecting)
{
    if (workspace.clipsChanged && context_key::clipsSettled (workspace.clips, inspecting))
        start (false);
}

void ContextKeyDetection::close()
{
    if (workspace.contextKey.detecting)
    {
        // Reset here because the cancelled job's answer is dropped and applyEstimate, which
        // normally ends detecting, is not reached.
        workspace.contextKey.detecting = false;
        workspace.clipsChanged = true;
    }

    cancel();
}

} // namespace quill_ark
