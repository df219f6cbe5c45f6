#pragma once

#include "KeptIndexFile.h"
#include "KeptIndexSnapshot.h"
#include "KeptJournal.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace quill_ark
{

/** One kept-downloads index file held in memory, with its journal
    (kept_journal), so that no caller waits for the disk, for work that
    grows with the index, or for another process.

    Looking up costs a look at the stamps of the file and of its journal:
    they are read again only when they changed since this store last read
    or wrote them, and then on the process's worker (kept_index_worker). A
    change shows in every snapshot at once and is in the journal, where
    every process reads it, before change() returns; the worker then folds
    the journal into the index, merged with what other processes wrote:
    under the index's write lock it reads the file again when its stamp
    changed, makes the journal's changes on what it read, makes room (files
    that are gone first, then the oldest), writes its own temporary and
    renames it, then removes the records it folded. The worker outlives the
    store's holders: the last one going waits for nothing.

    A change never waits for the worker: the worker lists and reads the
    journal without holding what change() holds, and a record this store
    writes while a listing is under way is kept whether the listing found
    it or not. A fold under way looks at the stop (the library's end)
    between short steps, the disk's waits included, and once asked gives up
    without renaming its index into place: its records stay in the journal
    for the next fold.

    KeptDownloads keeps one store per index file per process (shared()); a
    store made directly is one of its own, as another process's would be.
    Owned through a std::shared_ptr; the worker's jobs hold it while they
    wait, so it may end on the worker. Whoever holds the last snapshot of an
    index in memory, the worker frees it in steps, or leaves it to the
    system when the library's end comes meanwhile
    (kept_index_worker::share). */
class KeptIndexStore : public std::enable_shared_from_this<KeptIndexStore>
{
public:
    using Reader = std::function<void (const KeptIndexSnapshot&)>;
    using Changes = KeptIndexSnapshot::Changes;

    /** The store of this file in this process: the one alive, or a new one.
        Any thread. */
    static std::shared_ptr<KeptIndexStore> shared (const juce::File& indexFile);

    /** A store of its own; reads nothing yet. Any thread. */
    explicit KeptIndexStore (const juce::File& indexFile);

    /** Records the changes whose record could not be written before (a full
        disk, the journal's folder out of reach), on the calling thread; no
        lock is waited for and nothing is folded. What cannot be recorded is
        logged as lost. Any thread. */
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

    /** Where a change is folded into the index. */
    enum class Fold
    {
        /** By the worker, after change() returned. */
        inBackground,
        /** By change() itself, as flush() does. */
        now
    };

    /** Records a change: every snapshot holds it at once, and it is in the
        journal before this returns (one small file written, not waited for
        on the disk); then the record reaches the disk and the journal is
        folded into the index. A change whose record could not be written
        is written with the next change, or folded into the index directly.
        Any thread but the worker's. */
    void change (KeptIndex::Change change, Fold fold = Fold::inBackground);

    /** Folds every change asked so far, and every record in the journal,
        into the index, on the calling thread, waiting up to
        WriteLock::waitMs for another process's write; after that the
        changes stay in the journal for the next writer. Any thread but the
        worker's. */
    void flush();

    /** Counts the holders that keep the index in memory while they live
        (KeptDownloads::Holder). Any thread. */
    void hold() noexcept { ++holders; }
    void release() noexcept { --holders; }
    bool isHeld() const noexcept { return holders.load() > 0; }

private:
    const juce::File file;

    /** Serialises this store's readings and folds of the file. */
    std::mutex fileLock;
    /** Serialises the records change() writes, so they are written in the
        order the changes were asked; held for nothing else that touches
        the disk. */
    std::mutex recordLock;

    /** Guards the members below; never held while the disk is read or
        written, only while a stamp is looked at. */
    std::mutex stateLock;

    /** The index file as last read or written, at `stamp`. */
    std::shared_ptr<const KeptIndex> written;
    bool read = false;
    FileStamp stamp;
    /** Whether the file at `stamp` could not be read (the next write sets it
        aside). */
    bool unreadable = false;

    /** The journal's records as last listed (at `journalStamp`) or written
        here, by name, oldest first; null for a record that cannot be read. */
    std::map<juce::String, std::shared_ptr<const Changes>> records;
    /** The records of `records` this store wrote, each with how many it had
        written by then. */
    std::map<juce::String, juce::uint64> own;
    juce::uint64 ownWritten = 0;
    bool journalListed = false;
    FileStamp journalStamp;
    /** Records this store wrote that were not made to reach the disk. */
    std::vector<juce::String> unsynced;

    /** Changes no record holds: writing theirs failed. The first is number
        `firstUnrecorded` of the changes asked of this store. */
    std::shared_ptr<const Changes> unrecorded;
    juce::uint64 firstUnrecorded = 0;

    /** What every snapshot holds on top of `written`: the records' changes,
        oldest first, then the unrecorded ones. */
    std::shared_ptr<const Changes> changes;

    /** While a fold holds the index's lock, the file and its journal are
        this store's own: the snapshot is current. */
    bool folding = false;
    /** Set and cleared without the lock too: a refused job's answer may
        run while another store holds its own. */
    std::atomic<bool> readingQueued { false };
    bool workQueued = false;
    /** Whether the worker's fold has said that another process keeps the
        lock. */
    bool toldLockHeld = false;
    std::vector<Reader> waiting;
    /** This store, while readers wait for it. */
    std::shared_ptr<KeptIndexStore> keepAlive;

    std::atomic<int> holders { 0 };

    struct Listing;
    struct FoldState;
    struct Shared;

    /** Shows the change in every snapshot and writes its record. */
    void record (KeptIndex::Change change);

    /** Writes records of the changes, having moved something other than a
        folder at the journal's name aside first when the lock is free at
        once. The caller holds recordLock. */
    std::vector<kept_journal::Written> writeRecords (const Changes& batch);

    /** Gives the changes no record holds one more try, and logs what is
        lost ("lost N change(s)"). */
    void recordWhatIsLeft();

    KeptIndexSnapshot snapshotLocked() const;
    bool isCurrentLocked();
    void queueReadingLocked();
    void queueWork();
    void rebuildChangesLocked();
    void dropUnrecordedLocked (juce::uint64 throughNumber);

    /** The journal's records now, with the stamp taken before they were
        listed; the records known already are not read again. Asks the stop
        before reading each record, and says when it stopped. */
    Listing listJournal (const KeptIndex::Stop& stop);
    void installJournal (Listing listing);

    /** Reads the file and the journal when they changed; the caller holds
        fileLock. */
    void refresh();

    /** The worker's reading of a changed file, then the waiting readers. */
    void readIfChanged();
    /** Runs the waiting readers on the message thread, should the store
        still live then; takes no lock. Any thread. */
    void answerReadersLater();
    void runWaitingReaders();

    /** The worker's job after a change: has the records reach the disk and
        folds them, waiting for another process's lock as long as it takes,
        but letting other jobs go first meanwhile. */
    void work();
    void syncRecords();

    /** Has the records reach the disk and says, once, that another process
        holds the lock. */
    void waitInTheJournal();

    /** Folds the journal and the unrecorded changes into the index under
        the lock, waiting up to waitMs for it (and no longer than giveUp
        allows). Returns the lock's outcome. */
    kept_index_file::WriteLock::Outcome fold (int waitMs, const std::function<bool()>& giveUp);

    JUCE_DECLARE_NON_COPYABLE (KeptIndexStore)
};

} // namespace quill_ark
