#pragma once

#include <juce_core/juce_core.h>

namespace quill_ark
{

/** One plug-in instance's share of the drag-export folder, for the files
    that serve this instance alone: the melody rendered for upload, the
    context mixes of its requests and the range copies it uploads or keeps
    as references. It is <drag-export folder>/<a random UUID>, holds a
    marker naming this process so that no other instance's clean-up takes
    it while this one lives, and goes with everything in it when the object
    is destroyed.

    Range exports handed out by a drag or a reveal are not kept here but
    directly in the drag-export folder, where nothing ever deletes them: a
    host may use a dropped file in place for as long as its project lives.

    The processor owns one, because its workspace and its generation service
    use these files after any editor has closed; it is declared so that it is
    destroyed after both. The first use also removes what other instances
    left behind and no longer use. Message thread. */
class InstanceExportFolder
{
public:
    /** How long a folder or file of another instance, or one an older
        version left directly in the drag-export folder, must have been left
        untouched before the clean-up removes it. */
    static constexpr juce::int64 staleAfterMs = 7LL * 24 * 60 * 60 * 1000;

    InstanceExportFolder();

    /** Deletes the folder with everything in it. */
    ~InstanceExportFolder();

    /** The folder, created (with the drag-export folder) and checked when
        missing; an empty File when it is refused (a link, another user's).
        Removes stale folders and files of others first, unless done. */
    juce::File get();

    /** Removes what others left stale in the drag-export folder, the first
        time it is called or get() is (the editor's constructor, as it
        removes old capture folders); creates nothing. */
    void removeStaleOnce();

    const juce::String& getInstanceId() const noexcept { return instanceId; }

    /** Removes, directly inside `root`, what served another instance alone
        and is older than the cut-off: instance folders (named by a UUID)
        whose marker names no running process, and the melody renders and
        context mixes older versions wrote there. Range exports and anything
        else stay. Links are never followed, entries of other users never
        touched. Returns how many were removed. */
    static int removeStale (const juce::File& root, const juce::String& ownInstanceId, juce::int64 cutOffMs);

private:
    const juce::String instanceId;
    bool cleanedUp = false;

    JUCE_DECLARE_NON_COPYABLE (InstanceExportFolder)
};

} // namespace quill_ark
