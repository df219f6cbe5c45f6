#pragma once

#include "KeptIndexFile.h"
#include "KeptIndexSnapshot.h"

#include "foundation/JobQueue.h"

#include <functional>
#include <memory>
#include <mutex>

namespace quill_ark
{

/** One kept-downloads index file held in memory, with the worker (thread
    "Quillark kept index") that reads and writes it, so that no caller waits
    for the disk or for work that grows with the index.

    Looking up costs one look at the file's stamp: the index is read again
    only when the file changed since this store last read or wrote it, and
    then on the worker. A change shows in every snapshot at once and is
    written by the worker, which merges it with what another process wrote
    meanwhile: under the index's write lock it reads the file again when its
    stamp changed, makes this store's changes on what it read, makes room
    (files that are gone first, then the oldest), and writes its own
    temporary and renames it.

    KeptDownloads keeps one store per index file per process (shared()); a
    store made directly is one of its own, as another process's would be.
    Owned through a std::shared_ptr. Its destructor writes what is not
    written yet and joins the worker. */
class KeptIndexStore : public std::enable_shared_from_this<KeptIndexStore>
{
public:
    using Reader = std::function<void (const KeptIndexSnapshot&)>;

    /** The store of this file in this process: the one alive, or a new one.
        Any thread. */
    static std::shared_ptr<KeptIndexStore> shared (const juce::File& indexFile);

    /** A store of its own; reads nothing yet. Any thread. */
    explicit KeptIndexStore (const juce::File& indexFile);

    /** Writes the changes not written yet, on the calling thread when the
        worker had not begun them, and joins the worker. Any thread but the
        worker's. */
    ~KeptIndexStore();

    const juce::File& getFile() const noexcept { return file; }

    /** Has the worker read the file when it was never read or changed
        since. Any thread. */
    void readAhead();

    /** The snapshot without reading the file: when it changed since it was
        read (or was never read), the worker reads it, for the calls that
        follow. Any thread. */
    KeptIndexSnapshot known();

    /** Runs the reader on the message thread with a snapshot of the file as
        it is now: at once when the file did not change since it was read,
        otherwise once the worker has read it again. Readers run in the order
        they were given, and the store lives until they ran. Message thread. */
    void whenCurrent (Reader reader);

    /** The snapshot of the file as it is now, reading it on the calling
        thread when it changed: this waits for the disk and costs the size of
        the index. For workers and tests. Any thread but the worker's. */
    KeptIndexSnapshot current();

    /** Records a change: every snapshot holds it at once, and the worker
        writes it; one that could not be written is tried again with the
        next write. Any thread but the worker's. */
    void change (KeptIndex::Change change);

    /** Writes every change asked so far, on the calling thread, waiting for
        a write under way. Any thread but the worker's. */
    void flush();

private:
    const juce::File file;

    /** Serialises this store's readings and writings of the file. */
    std::mutex fileLock;

    /** Guards the members below; never held while the disk is read or
        written, only while the file's stamp is looked at. */
    std::mutex stateLock;
    std::shared_ptr<const KeptIndex> written;
    /** Whether `written` is what the file held at `stamp`. */
    bool read = false;
    kept_index_file::Stamp stamp;
    /** Whether the file at `stamp` could not be read (the next write sets it
        aside). */
    bool unreadable = false;
    std::shared_ptr<const KeptIndexSnapshot::Changes> changes;
    /** While a write is under way the file is this store's own: the
        snapshot, which holds what is written, is current. */
    bool writing = false;
    bool readingQueued = false;
    std::vector<Reader> waiting;
    /** This store, while readers wait for it. */
    std::shared_ptr<KeptIndexStore> keepAlive;

    JobQueue worker;

    KeptIndexSnapshot snapshotLocked() const;
    bool isCurrentLocked();
    void queueReadingLocked();
    void install (kept_index_file::Reading reading);

    /** The worker's reading of a changed file, then the waiting readers. */
    void readIfChanged();
    void runWaitingReaders();

    /** Merges and writes the changes asked so far. */
    void writeChanges();

    JUCE_DECLARE_NON_COPYABLE (KeptIndexStore)
};

} // namespace quill_ark
