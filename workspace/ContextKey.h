#pragma once

#include "foundation/JobQueue.h"
#include "workspace/KeyDetection.h"
#include "workspace/WorkspaceState.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>
#include <set>

/** The context key's rules, as pure steps over the workspace record. */
namespace quill_ark::context_key
{

/** A key the user chose: not an estimate, and a root or a scale is set. */
bool isUsersKey (const WorkspaceState::ContextKey& key);

/** What key detection reads: the used range of every ready context clip
    (generated stems and mixdowns are not context), in list order. */
std::vector<ClipRange> rangesToAnalyse (const std::vector<WorkspaceState::DroppedClip>& clips);

/** A clip stops being inspected once it is ready or has used up its probes. */
constexpr int maxInspectionAttempts = 40;

/** Whether every clip has settled: ready, or out of probe attempts, and no
    longer being inspected (a ready clip is probed again when its file
    changes). Detection waits for this, so it reads the whole context at
    once rather than restarting as each clip arrives. */
bool clipsSettled (const std::vector<WorkspaceState::DroppedClip>& clips, const std::set<int>& inspecting);

/** Takes an estimate: a root (with its scale, possibly empty) replaces the
    key and marks it estimated; no root keeps the previous key. Either way
    the detection is over. */
void applyEstimate (WorkspaceState::ContextKey& key, const DetectedKey& estimate);

/** Stores what the user chose: "root" and/or "scale" as text, whichever the
    payload has; the key is then the user's, even when neither was present.
    A running detection is left alone. */
void setByUser (WorkspaceState::ContextKey& key, const juce::var& payload);

/** The "contextKey" payload: "root", "scale", "estimated", "detecting". */
juce::var toPayload (const WorkspaceState::ContextKey& key);

} // namespace quill_ark::context_key

namespace quill_ark
{

/** Estimates the context key in the background and applies the answer.

    One per editor: it owns the key-detection worker (one thread) and the
    cancel flag shared with the running job. A new start cancels the job
    before it; a result is applied only when its job was not cancelled and
    this object (and so the editor) still exists, so a restarted, cleared or
    closed detection never writes a stale key. onChanged is called whenever
    the key should be published again.

    Every member runs on the message thread; only the estimate itself runs on
    the worker. */
class ContextKeyDetection
{
public:
    using Estimate = std::function<DetectedKey (const std::vector<ClipRange>&, const std::atomic<bool>& cancel)>;

    ContextKeyDetection (WorkspaceState& workspace, std::function<void()> onChanged,
                         Estimate estimate = key_detection::detect);
    ~ContextKeyDetection();

    /** Starts a detection over the ready context clips, cancelling any that
        runs. Unforced, a key the user chose is left alone (and the clips stay
        marked as changed). With no clip to read the key is cleared. */
    void start (bool force);

    /** Stops the current job: sets its flag and asks its worker to stop it,
        drops queued jobs, all without waiting, and gives the next job a
        fresh flag. Going, this object then waits for the running job. */
    void cancel();

    /** The timer's step: once the clips changed and have all settled, starts
        an unforced detection. */
    void startWhenSettled (const std::set<int>& inspecting);

    /** As the window closes: a detection cut short leaves the clips marked
        as changed, so the next editor detects again; then cancels. */
    void close();

private:
    WorkspaceState& workspace;
    std::function<void()> onChanged;
    Estimate estimate;

    std::shared_ptr<std::atomic<bool>> keyDetectionCancel = std::make_shared<std::atomic<bool>> (false);
    JobQueue keyJobs { "Quillark key" };

    void apply (const DetectedKey& estimate);

    JUCE_DECLARE_WEAK_REFERENCEABLE (ContextKeyDetection)
    JUCE_DECLARE_NON_COPYABLE (ContextKeyDetection)
};

} // namespace quill_ark
