#pragma once

#include "KeptIndex.h"
#include "KeptIndexSnapshot.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace quill_ark
{

class KeptIndexStore;

/** Where stems the user dragged out were kept, keyed by the stem's uri: one
    JSON object in "kept-downloads.json" in the user's application-data
    folder, shared by every instance and process, that the user may also
    edit.

    The process holds the index in memory (KeptIndexStore) while a Holder
    lives: looking up costs a look at the stamps of the file and of its
    journal, and they are read again, on the process's worker, only when
    they changed; remember and forget show at once, are in the journal
    (where every process reads them) before they return, and are folded
    into the index by the worker, merged with what other processes wrote.
    The worker outlives the Holders: the last one going waits for nothing.
    Without a Holder each call starts from the file and folds before it
    returns.

    A path read from the index is only ever looked at here, never deleted.
    An index that cannot be read counts as empty and is set aside whole by
    the next remember, never written over. The index is bounded
    (KeptIndex::maxEntries, KeptIndex::maxBytes) and never written past what
    its reader takes: when full, entries whose file is gone go first, then
    the oldest, each time with a warning. */
class KeptDownloads
{
public:
    /** Keeps the process's index in memory while it lives; the first one
        has the worker read the file. Each part of the editor that uses the
        index holds one. When the last goes, nothing is waited for: every
        change is in the journal already, and the worker folds what it has
        not folded yet, unless the library unloads first (the next writer
        of any process then does). Message thread. */
    class Holder
    {
    public:
        Holder();
        ~Holder();

    private:
        std::shared_ptr<KeptIndexStore> store;

        JUCE_DECLARE_NON_COPYABLE (Holder)
    };

    using Reader = std::function<void (const KeptIndexSnapshot&)>;

    /** The index file (its folder is not created). */
    static juce::File indexFile();

    /** The index as the file holds it now, with this process's changes not
        written yet; read on the calling thread when the file changed, so it
        waits for the disk and costs the size of the index. Empty when the
        file is missing, not a JSON object, larger than the index's bounds,
        or not what utf8::loadFile reads (a link, a FIFO, a device). For
        workers and tests. Any thread. */
    static KeptIndex load();

    /** The index as this process knows it, without reading the file; when
        the file changed, a worker reads it for the calls that follow. For a
        look-up that cannot wait (a drag). Message thread. */
    static KeptIndexSnapshot known();

    /** Runs the reader with the index as the file holds it now: at once when
        the file did not change since it was read, else on a later turn of
        the message loop, once a worker read it again. Message thread. */
    static void whenCurrent (Reader reader);

    /** The kept file of a uri: an existing file (not a folder) named by the
        index, else an empty File. Stale entries stay. */
    static juce::File findIn (const KeptIndexSnapshot& index, const juce::String& uri);
    static juce::File findIn (const KeptIndex& index, const juce::String& uri);

    /** Removes the uri's entry; the index is not written when it is
        unreadable or has none. Any thread. */
    static void forget (const juce::String& uri);

    /** Records uri -> the kept file's full path, replacing an earlier entry.
        Does nothing for an empty uri or a kept file that is not an existing
        file. An unreadable index is replaced by one holding this entry. Any
        thread. */
    static void remember (const juce::String& uri, const juce::File& keptFile);

    /** Folds every change asked so far into the index before it returns,
        waiting up to kept_index_file::WriteLock::waitMs for another
        process's write (after which the changes stay in the journal, still
        read by every process). Any thread. */
    static void flush();
};

} // namespace quill_ark
