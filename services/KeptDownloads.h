#pragma once

#include "KeptIndex.h"

#include <juce_core/juce_core.h>

namespace quill_ark
{

/** Where stems the user dragged out were kept, keyed by the stem's uri: one
    JSON object in "kept-downloads.json" in the user's application-data
    folder, shared by every instance, that the user may also edit.

    Static functions only; any thread. A path read from the index is only
    ever looked at here, never deleted. An index that cannot be read counts
    as empty and is set aside whole by the next remember, never written over.
    The index is bounded (KeptIndex::maxEntries, KeptIndex::maxBytes) and
    never written past what its reader takes: when full, entries whose file
    is gone go first, then the oldest, each time with a warning. Every
    read-modify-write holds one process-wide lock; processes are not
    coordinated, but each write replaces the file whole. */
class KeptDownloads
{
public:
    /** The index file (its folder is not created). */
    static juce::File indexFile();

    /** The index as read under the lock; empty when the file is missing,
        not a JSON object, larger than the index's bounds, or not what
        utf8::loadFile reads (a link, a FIFO, a device). */
    static KeptIndex load();

    /** The kept file of a uri: an existing file (not a folder) named by the
        index, else an empty File. Stale entries stay. */
    static juce::File findIn (const KeptIndex& index, const juce::String& uri);

    /** Replaces the index file through a sibling temporary file; on failure,
        or for an index that does not fit its bounds, logs "could not write
        <path>" and leaves the previous file. Call with the lock held
        (remember and forget do). */
    static void write (const KeptIndex& index);

    /** Removes the uri's entry; does nothing (no write) when the index is
        unreadable or has none. */
    static void forget (const juce::String& uri);

    /** Records uri -> the kept file's full path, replacing an earlier entry.
        Does nothing for an empty uri or a kept file that is not an existing
        file. An unreadable index is replaced by one holding this entry. */
    static void remember (const juce::String& uri, const juce::File& keptFile);
};

} // namespace quill_ark
