/*
 * Answers lookups by letting a uri's newest change override the written index, which stays
 * untouched; toIndex replays the changes onto a copy instead.
 */
#include "KeptIndexSnapshot.h"

#include "KeptIndexWorker.h"

#include <unordered_set>

namespace quill_ark
{

KeptIndexSnapshot::KeptIndexSnapshot()
    : KeptIndexSnapshot (KeptIndex())
{
}

KeptIndexSnapshot::KeptIndexSnapshot (KeptIndex index)
    : KeptIndexSnapshot (kept_index_worker::share (std::move (index)), std::make_shared<const Changes>())
{
}

KeptIndexSnapshot::KeptIndexSnapshot (std::shared_ptr<const KeptIndex> writtenIndex, std::shared_ptr<const Changes> changesSince)
    : written (std::move (writtenIndex)), changes (std::move (changesSince))
{
    // The lookups dereference both pointers unchecked; no changes means an empty list, not null.
    jassert (written != nullptr && changes != nullptr);
}

bool KeptIndexSnapshot::contains (const juce::String& uri) const
{
    const auto* change = changeOf (uri);
    return change != nullptr ? ! change->removes() : written->contains (uri);
}

juce::String KeptIndexSnapshot::pathOf (const juce::String& uri) const
{
    const auto* change = changeOf (uri);
    return change != nullptr ? change->path : written->pathOf (uri);
}

bool KeptIndexSnapshot::namesPath (const juce::String& path) const
{
    // A changed uri holds its newest change's path, whatever it held before.
    std::unordered_set<juce::String> changed;
    auto replaced = 0;

    for (auto change = changes->rbegin(); change != changes->rend(); ++change)
    {
        // Going newest first, a uri seen again is an older change: skipping it keeps superseded
        // paths from matching and replaced from counting a uri twice.
        if (! changed.insert (change->uri).second)
            continue;

        if (! change->removes() && change->path == path)
            return true;

        if (written->pathOf (change->uri) == path)
            ++replaced;
    }

    // With two written entries on this path and one since moved elsewhere, 2 > 1 holds; with both
    // moved, 2 > 2 fails.
    return written->timesNamed (path) > replaced;
}

KeptIndex KeptIndexSnapshot::toIndex() const
{
    auto index = *written;

    // Oldest first, so the last change to a uri wins, as in changeOf.
    for (const auto& change : *changes)
        index.apply (change);

    return index;
}

const KeptIndex::Change* KeptIndexSnapshot::changeOf (const juce::String& uri) const
{
    for (auto change = changes->rbegin(); change != changes->rend(); ++change)
        if (change->uri == uri)
            return &*change;

    return nullptr;
}

} // namespace quill_ark
