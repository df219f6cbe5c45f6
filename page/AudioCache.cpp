/*
 * Keeps three members in step: the bytes by clip id, their summed size, and the ids ordered from
 * least to most recently used.
 */
#include "AudioCache.h"

#include <algorithm>

namespace quill_ark
{

AudioCache::AudioCache (std::uint64_t budgetBytes)
    : budget (budgetBytes)
{
}

void AudioCache::touch (int clipId)
{
    recency.erase (std::remove (recency.begin(), recency.end(), clipId), recency.end());
    recency.push_back (clipId);
}

void AudioCache::cacheAudio (int clipId, Bytes bytes)
{
    // Takes the old body's size off the total first, so storing a clip again does not count it
    // twice.
    forgetCachedAudio (clipId);
    total += bytes.size();
    entries[clipId] = std::move (bytes);
    touch (clipId);

    if (total <= budget)
        return;

    // Oldest first, never the entry just stored.
    const auto walk = recency;

    // Walks a copy, as forgetting erases from recency. With a budget of 10, sizes 4 and 4 plus a
    // new 5 make 13; dropping the oldest gives 9 and ends the walk.
    for (const auto id : walk)
    {
        if (total <= budget)
            break;

        if (id != clipId)
            forgetCachedAudio (id);
    }
}

void AudioCache::forgetCachedAudio (int clipId)
{
    const auto found = entries.find (clipId);

    if (found != entries.end())
    {
        total -= found->second.size();
        entries.erase (found);
    }

    recency.erase (std::remove (recency.begin(), recency.end(), clipId), recency.end());
}

const AudioCache::Bytes* AudioCache::use (int clipId)
{
    const auto found = entries.find (clipId);

    if (found == entries.end())
        return nullptr;

    touch (clipId);
    return &found->second;
}

} // namespace quill_ark
