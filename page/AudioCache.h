#pragma once

#include "foundation/FileStamp.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstddef>
#include <map>
#include <vector>

namespace quill_ark
{

/** The editor's memory of each clip's encoded audio (a 24-bit WAV of its
    used range), so the page's waveform and preview requests are answered
    without encoding on the message thread.

    Least recently used entries go first once the total passes the budget;
    the entry just stored is never evicted, so one body larger than the
    budget stays cached alone. `warmed` holds the clips whose latest warm-up
    finished with audio, each with the stamp of the file that audio was
    made from: only those get an address for the page, and the address
    carries that version of the file.

    Belongs to one editor; every member runs on the message thread. */
class AudioCache
{
public:
    using Bytes = std::vector<std::byte>;

    static constexpr std::uint64_t defaultBudget = 192ull * 1024 * 1024;

    explicit AudioCache (std::uint64_t budgetBytes = defaultBudget);

    /** Stores the bytes as the most recent entry, then trims the cache. */
    void cacheAudio (int clipId, Bytes bytes);

    /** Drops a clip's bytes (its warmed mark stays). */
    void forgetCachedAudio (int clipId);

    /** The cached bytes, made the most recent entry; null when none. */
    const Bytes* use (int clipId);

    bool contains (int clipId) const { return entries.count (clipId) != 0; }
    std::uint64_t totalBytes() const noexcept { return total; }

    /** Cached ids, least recently used first. */
    const std::vector<int>& order() const noexcept { return recency; }

    /** Marks the clip's audio as warm, made from its file as `from` was. */
    void markWarmed (int clipId, const FileStamp& from = {}) { warmed[clipId] = from; }
    void unmarkWarmed (int clipId) { warmed.erase (clipId); }
    bool isWarmed (int clipId) const { return warmed.count (clipId) != 0; }

    /** The stamp of the file the clip's warm audio was made from; null while
        it is not warm. */
    const FileStamp* warmedFrom (int clipId) const
    {
        const auto found = warmed.find (clipId);
        return found != warmed.end() ? &found->second : nullptr;
    }

private:
    void touch (int clipId);

    std::uint64_t budget;
    std::map<int, Bytes> entries;
    std::vector<int> recency;
    std::uint64_t total = 0;
    std::map<int, FileStamp> warmed;
};

} // namespace quill_ark
