#include "KeptIndexStore.h"

#include "KeptIndexWorker.h"
#include "KeptJournal.h"

#include "foundation/CancelToken.h"
#include "foundation/Guarded.h"
#include "foundation/Log.h"

#include <algorithm>
#include <cerrno>
#include <optional>

namespace quill_ark
{
namespace
{
void logLine (log::Level level, const juce::String& line)
{
    if (log::isEnabled (level))
        log::write (level, "kept", line);
}

/** The file a path text names when it is an existing file; the user may
    have written anything there. */
bool namesExistingFile (const juce::var& value)
{
    const auto path = value.isString() ? value.toString() : juce::String();
    return path.isNotEmpty() && juce::File::isAbsolutePath (path) && juce::File (path).existsAsFile();
}

/** Whether the work on this thread should stop (the library unloading):
    what a pass over the index made meanwhile is thrown away. */
bool stop()
{
    return api::shouldStop();
}

/** A full index makes room, never by dropping keep (the entry just
    recorded): first the entries whose file is gone, then the oldest. Files
    are looked at only here, when the index is full, so a folder out of
    reach for a while costs nothing until then. False, and the index unfit
    for use, when the work should stop. */
bool makeRoom (KeptIndex& index, const juce::String& keep)
{
    if (index.fits (stop) || stop())
        return ! stop();

    const auto gone = index.removeIf (keep, [] (const KeptIndex::Entry& entry) { return ! namesExistingFile (entry.value); }, stop);

    if (stop())
        return false;

    if (gone > 0)
        logLine (log::warn, "the index is full: forgetting " + juce::String (gone) + " entries whose file is gone");

    const auto oldest = index.removeOldestToFit (keep, stop);

    if (stop())
        return false;

    if (! oldest.isEmpty())
        logLine (log::warn, "the index is full: forgetting the oldest " + juce::String (oldest.size()) + " entries, "
                                + oldest[0] + (oldest.size() > 1 ? " to " + oldest[oldest.size() - 1] : juce::String()));

    return true;
}

/** An index of this store's own, shared by its snapshots: whichever holder
    lets go of it last, it is freed on the worker (kept_index_worker::share). */
std::shared_ptr<const KeptIndex> owned (std::optional<KeptIndex> index)
{
    return kept_index_worker::share (std::move (index).value_or (KeptIndex()));
}

/** Lets go of an index read or made here that is of no use (a reading
    stopped or overtaken), never freeing it on this thread. */
void letGo (std::optional<KeptIndex> index)
{
    if (index.has_value())
        owned (std::move (index));
}

/** Clears a flag however the step that set it ends. */
struct ClearedOnExit
{
    std::mutex& lock;
    bool& flag;

    ~ClearedOnExit()
    {
        const std::lock_guard<std::mutex> sl (lock);
        flag = false;
    }
};

} // namespace

/** The journal as one listing found it. */
struct KeptIndexStore::Listing
{
    FileStamp stamp;
    std::map<juce::String, std::shared_ptr<const Changes>> records;
    /** How many records this store had written when the listing began:
        the ones it writes later may be missing from it. */
    juce::uint64 ownWrittenBefore = 0;
    /** Whether the stop said to stop before every record was read. */
    bool stopped = false;
};

/** The process's stores, one per index file (KeptIndexStore::shared). */
struct KeptIndexStore::Shared
{
    std::mutex lock;
    std::vector<std::pair<juce::File, std::weak_ptr<KeptIndexStore>>> stores;

    static Shared& get()
    {
        // Never destroyed: the end of the process reads it (AtTheEnd).
        static auto* const shared = new Shared();
        return *shared;
    }

    /** At the end of the library or the process a store may still live (a
        host exiting with an instance there): once a change could not be
        recorded, the end stops the worker and gives what the stores hold
        that no record does one more try, saying what is lost when that
        fails too. Made at the first such change, after the log it writes
        to (statics go in the reverse order of their making). */
    struct AtTheEnd
    {
        ~AtTheEnd()
        {
            kept_index_worker::end();
            std::vector<std::shared_ptr<KeptIndexStore>> alive;

            {
                auto& shared = get();
                const std::lock_guard<std::mutex> sl (shared.lock);

                for (const auto& [storeFile, store] : shared.stores)
                    if (auto held = store.lock())
                        alive.push_back (std::move (held));
            }

            for (const auto& store : alive)
                store->recordWhatIsLeft();
        }
    };

    static void recordWhatIsLeftAtTheEnd() { static AtTheEnd atTheEnd; }
};

std::shared_ptr<KeptIndexStore> KeptIndexStore::shared (const juce::File& indexFile)
{
    auto& registry = Shared::get();
    const std::lock_guard<std::mutex> sl (registry.lock);
    auto& stores = registry.stores;
    stores.erase (std::remove_if (stores.begin(), stores.end(), [] (const auto& entry) { return entry.second.expired(); }), stores.end());

    for (const auto& [storeFile, store] : stores)
        if (storeFile == indexFile)
            if (auto alive = store.lock())
                return alive;

    auto made = std::make_shared<KeptIndexStore> (indexFile);
    stores.emplace_back (indexFile, made);
    return made;
}

KeptIndexStore::KeptIndexStore (const juce::File& indexFile)
    : file (indexFile),
      written (owned ({})),
      unrecorded (std::make_shared<const Changes>()),
      changes (std::make_shared<const Changes>())
{
}

KeptIndexStore::~KeptIndexStore()
{
    recordWhatIsLeft();
}

void KeptIndexStore::recordWhatIsLeft()
{
    const std::lock_guard<std::mutex> rl (recordLock);
    std::shared_ptr<const Changes> left;
    juce::uint64 first = 0;

    {
        const std::lock_guard<std::mutex> sl (stateLock);
        left = unrecorded;
        first = firstUnrecorded;
    }

    // Only changes whose record could not be written are left: one more
    // try, and then they are gone with the process's memory.
    if (left->empty())
        return;

    const auto recorded = kept_journal::changesIn (writeRecords (*left));

    {
        const std::lock_guard<std::mutex> sl (stateLock);

        if (recorded > 0)
            dropUnrecordedLocked (first + recorded - 1);
    }

    if (recorded < left->size())
        logLine (log::error, "lost " + juce::String ((int) (left->size() - recorded)) + " change(s) of the kept-downloads index "
                                 + file.getFullPathName() + ": they could not be written");
}

std::vector<kept_journal::Written> KeptIndexStore::writeRecords (const Changes& batch)
{
    // Something other than a folder at the journal's name is moved aside
    // when the lock can be had at once; else the worker's fold does it.
    if (kept_journal::isBlocked (file))
    {
        const kept_index_file::WriteLock exclusive (file, 0);

        if (exclusive.isHeld())
            kept_journal::clearWay (file);
    }

    return kept_journal::append (file, batch, kept_index_file::Durability::inMemory);
}

void KeptIndexStore::readAhead()
{
    const std::lock_guard<std::mutex> sl (stateLock);

    if (! isCurrentLocked())
        queueReadingLocked();
}

KeptIndexSnapshot KeptIndexStore::known()
{
    const std::lock_guard<std::mutex> sl (stateLock);

    if (! isCurrentLocked())
        queueReadingLocked();

    return snapshotLocked();
}

void KeptIndexStore::whenCurrent (Reader reader)
{
    JUCE_ASSERT_MESSAGE_THREAD
    std::optional<KeptIndexSnapshot> now;

    {
        const std::lock_guard<std::mutex> sl (stateLock);

        // Behind readers already waiting, so that readers run in order.
        if (waiting.empty() && isCurrentLocked())
        {
            now = snapshotLocked();
        }
        else
        {
            waiting.push_back (std::move (reader));
            keepAlive = shared_from_this();
            queueReadingLocked();
        }
    }

    if (now.has_value())
        reader (*now);
}

KeptIndexSnapshot KeptIndexStore::current()
{
    {
        const std::lock_guard<std::mutex> fl (fileLock);
        refresh();
    }

    const std::lock_guard<std::mutex> sl (stateLock);
    return snapshotLocked();
}

void KeptIndexStore::change (KeptIndex::Change asked, Fold when)
{
    record (std::move (asked));

    if (when == Fold::now)
        flush();
    else
        queueWork();
}

void KeptIndexStore::record (KeptIndex::Change asked)
{
    // Held while this store's records are written, never while the journal
    // is listed or read: a change waits for no reading.
    const std::lock_guard<std::mutex> rl (recordLock);
    Changes batch;
    juce::uint64 first = 0;

    // Every snapshot holds it at once, whatever the disk does.
    {
        const std::lock_guard<std::mutex> sl (stateLock);
        auto next = std::make_shared<Changes> (*unrecorded);
        next->push_back (std::move (asked));
        batch = *next;
        unrecorded = std::move (next);
        first = firstUnrecorded;
        rebuildChangesLocked();
    }

    // The changes whose record failed before go with this one, in order.
    const auto journal = kept_journal::folderOf (file);
    const auto before = kept_index_file::stampOf (journal);
    const auto madeNow = writeRecords (batch);
    const auto after = kept_index_file::stampOf (journal);

    if (kept_journal::changesIn (madeNow) < batch.size())
        Shared::recordWhatIsLeftAtTheEnd();

    if (madeNow.empty())
        return;

    const std::lock_guard<std::mutex> sl (stateLock);

    for (const auto& [name, recorded] : madeNow)
    {
        records[name] = recorded;
        own[name] = ++ownWritten;
        unsynced.push_back (name);
    }

    dropUnrecordedLocked (first + kept_journal::changesIn (madeNow) - 1);

    // Unless another process wrote into the journal since it was last
    // listed, the records are all that changed there (one writing in the
    // moment between the two looks is seen with the next fold, which lists
    // the journal again).
    if (journalListed && before == journalStamp)
        journalStamp = after;
}

void KeptIndexStore::flush()
{
    if (fold (kept_index_file::WriteLock::waitMs, {}) == kept_index_file::WriteLock::Outcome::busy)
        waitInTheJournal();
}

KeptIndexSnapshot KeptIndexStore::snapshotLocked() const
{
    return { written, changes };
}

bool KeptIndexStore::isCurrentLocked()
{
    if (folding && read && journalListed)
        return true;

    const auto now = kept_index_file::stampOf (file);
    const auto journalNow = kept_index_file::stampOf (kept_journal::folderOf (file));

    // No file, no journal: nothing to read.
    if (! read && now.error == ENOENT)
    {
        read = true;
        stamp = now;
        unreadable = false;
    }

    if (! journalListed && journalNow.error == ENOENT && records.empty())
    {
        journalListed = true;
        journalStamp = journalNow;
    }

    return read && now == stamp && journalListed && journalNow == journalStamp;
}

void KeptIndexStore::queueReadingLocked()
{
    if (readingQueued)
        return;

    readingQueued = true;

    // Without a thread to read on, the readers waiting go on with the index
    // as known. The answer may come within another store's call, holding
    // that store's lock: nothing here takes one.
    const auto refused = [this]
    {
        readingQueued = false;
        answerReadersLater();
    };

    if (! kept_index_worker::post ([self = shared_from_this()] { self->readIfChanged(); }, refused))
        refused();
}

void KeptIndexStore::queueWork()
{
    {
        const std::lock_guard<std::mutex> sl (stateLock);

        if (workQueued)
            return;

        workQueued = true;
    }

    // Once the worker has ended (the library unloading), the journal holds
    // the change: the next process to write folds it.
    if (! kept_index_worker::post ([self = shared_from_this()] { self->work(); }))
    {
        const std::lock_guard<std::mutex> sl (stateLock);
        workQueued = false;
    }
}

void KeptIndexStore::rebuildChangesLocked()
{
    auto all = std::make_shared<Changes>();

    for (const auto& [name, recorded] : records)
        if (recorded != nullptr)
            all->insert (all->end(), recorded->begin(), recorded->end());

    all->insert (all->end(), unrecorded->begin(), unrecorded->end());
    changes = std::move (all);
}

void KeptIndexStore::dropUnrecordedLocked (juce::uint64 throughNumber)
{
    if (throughNumber < firstUnrecorded)
        return;

    const auto count = juce::jmin ((size_t) (throughNumber - firstUnrecorded + 1), unrecorded->size());
    unrecorded = std::make_shared<const Changes> (unrecorded->begin() + (std::ptrdiff_t) count, unrecorded->end());
    firstUnrecorded += count;
    rebuildChangesLocked();
}

KeptIndexStore::Listing KeptIndexStore::listJournal (const KeptIndex::Stop& stopping)
{
    Listing listing;
    std::map<juce::String, std::shared_ptr<const Changes>> knownRecords;

    {
        const std::lock_guard<std::mutex> sl (stateLock);
        knownRecords = records;
        listing.ownWrittenBefore = ownWritten;
    }

    // The stamp first: what changes while the names are read shows next time.
    listing.stamp = kept_index_file::stampOf (kept_journal::folderOf (file));

    for (const auto& name : kept_journal::list (file))
    {
        if (const auto known = knownRecords.find (name); known != knownRecords.end())
        {
            listing.records.emplace (name, known->second);
            continue;
        }

        if (stopping != nullptr && stopping())
        {
            listing.stopped = true;
            break;
        }

        auto record = kept_journal::read (file, name);

        // One gone meanwhile was folded by another process, which has
        // replaced the index since.
        if (record.has_value())
            listing.records.emplace (name, std::make_shared<const Changes> (std::move (*record)));
        else if (kept_journal::isStillThere (file, name))
            listing.records.emplace (name, nullptr);
    }

    return listing;
}

void KeptIndexStore::installJournal (Listing listing)
{
    // The caller holds stateLock. A record this store wrote after the
    // listing began stays, whether the listing found it or not.
    for (const auto& [name, number] : own)
        if (number > listing.ownWrittenBefore)
            if (const auto known = records.find (name); known != records.end())
                listing.records.emplace (name, known->second);

    records = std::move (listing.records);
    journalStamp = listing.stamp;
    journalListed = true;

    for (auto mine = own.begin(); mine != own.end();)
        mine = records.count (mine->first) == 0 ? own.erase (mine) : std::next (mine);

    unsynced.erase (std::remove_if (unsynced.begin(), unsynced.end(), [this] (const auto& name) { return records.count (name) == 0; }),
                    unsynced.end());
    rebuildChangesLocked();
}

void KeptIndexStore::refresh()
{
    // A fold by another process between reading the file and listing the
    // journal shows as a file changed since it was read: read again.
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        bool indexChanged = false;

        {
            const std::lock_guard<std::mutex> sl (stateLock);

            if (isCurrentLocked())
                return;

            indexChanged = ! read || kept_index_file::stampOf (file) != stamp;
        }

        std::optional<kept_index_file::Reading> reading;

        if (indexChanged)
            reading = kept_index_file::read (file, stop);

        auto listing = reading.has_value() && reading->stopped ? Listing { {}, {}, 0, true } : listJournal (stop);

        if (listing.stopped || (reading.has_value() && kept_index_file::stampOf (file) != reading->stamp && attempt < 2))
        {
            if (reading.has_value())
                letGo (std::move (reading->index));

            if (listing.stopped)
                return;

            continue;
        }

        const auto entries = reading.has_value() && reading->index.has_value() ? reading->index->size() : 0;
        std::shared_ptr<const KeptIndex> replaced;

        {
            const std::lock_guard<std::mutex> sl (stateLock);

            if (reading.has_value())
            {
                unreadable = ! reading->index.has_value();
                replaced = std::exchange (written, owned (std::move (reading->index)));
                stamp = reading->stamp;
                read = true;
            }

            installJournal (std::move (listing));
        }

        if (reading.has_value())
            logLine (log::debug, "read " + juce::String (entries) + " entries of " + file.getFullPathName());

        return;
    }
}

void KeptIndexStore::readIfChanged()
{
    // The waiting readers are let go even when the reading failed.
    guarded::run ("kept", "reading the kept-downloads index", [this] { current(); });
    readingQueued = false;

    {
        const std::lock_guard<std::mutex> sl (stateLock);

        if (waiting.empty())
            return;
    }

    answerReadersLater();
}

void KeptIndexStore::answerReadersLater()
{
    guarded::callAsync ("kept", "the kept-downloads readers", [weak = weak_from_this()]
    {
        if (const auto store = weak.lock())
            store->runWaitingReaders();
    });
}

void KeptIndexStore::runWaitingReaders()
{
    std::vector<Reader> readers;
    std::shared_ptr<KeptIndexStore> alive;

    {
        const std::lock_guard<std::mutex> sl (stateLock);
        readers.swap (waiting);
        alive.swap (keepAlive);
    }

    // Each reader sees what the ones before it changed.
    for (auto& reader : readers)
        reader (known());

    // Should the readers have held it last, the worker frees it.
    if (alive != nullptr)
        kept_index_worker::post ([held = std::move (alive)] {});
}

void KeptIndexStore::work()
{
    {
        const std::lock_guard<std::mutex> sl (stateLock);
        workQueued = false;
    }

    // Readers waiting for a first reading are not kept waiting for the lock.
    bool current = false;

    {
        const std::lock_guard<std::mutex> sl (stateLock);
        current = isCurrentLocked();
    }

    if (! current)
        readIfChanged();

    // However long another process keeps the lock, what is queued meanwhile
    // goes first, and the fold is queued again behind it.
    const auto start = juce::Time::getMillisecondCounter();
    const auto outcome = fold (kept_index_file::WriteLock::waitMs, [] { return kept_index_worker::othersWaiting(); });

    if (outcome != kept_index_file::WriteLock::Outcome::busy || api::shouldStop())
        return;

    if (juce::Time::getMillisecondCounter() - start >= (juce::uint32) kept_index_file::WriteLock::waitMs)
        waitInTheJournal();

    queueWork();
}

void KeptIndexStore::waitInTheJournal()
{
    // Records reach the disk on their own within seconds, and the fold that
    // follows them makes the index that holds them reach it before they go;
    // records that may wait long are made to reach it now.
    syncRecords();
    bool tell = false;

    {
        const std::lock_guard<std::mutex> sl (stateLock);
        tell = ! std::exchange (toldLockHeld, true);
    }

    if (tell)
        logLine (log::info, "another process holds the lock of " + file.getFullPathName() + ": its changes wait in the journal until it comes free");
}

void KeptIndexStore::syncRecords()
{
    std::vector<juce::String> names;

    {
        const std::lock_guard<std::mutex> sl (stateLock);
        names = unsynced;
    }

    if (names.empty())
        return;

    kept_journal::sync (file, names, stop);

    const std::lock_guard<std::mutex> sl (stateLock);
    unsynced.erase (unsynced.begin(), unsynced.begin() + (std::ptrdiff_t) juce::jmin (names.size(), unsynced.size()));
}

/** What one fold works on and makes. */
struct KeptIndexStore::FoldState
{
    std::shared_ptr<const KeptIndex> disk;
    FileStamp diskStamp;
    bool diskRead = false, diskUnreadable = false;
    Changes unrecorded;
    juce::uint64 lastUnrecorded = 0;
};

kept_index_file::WriteLock::Outcome KeptIndexStore::fold (int waitMs, const std::function<bool()>& giveUp)
{
    using Outcome = kept_index_file::WriteLock::Outcome;
    bool knowsOfChanges = false;

    {
        const std::lock_guard<std::mutex> sl (stateLock);
        knowsOfChanges = ! records.empty() || ! unrecorded->empty();
    }

    // A store that knows of no record may be one that never listed the
    // journal: records other processes left there are folded all the same.
    if (! knowsOfChanges && kept_journal::list (file).empty())
        return Outcome::held;

    // Another process's write is waited for before this store's readings
    // are held up.
    const kept_index_file::WriteLock exclusive (file, waitMs, giveUp);

    if (! exclusive.isHeld())
    {
        if (exclusive.getOutcome() == Outcome::failed)
            logLine (log::error, "could not write " + file.getFullPathName() + ": " + exclusive.getFailure());

        return exclusive.getOutcome();
    }

    const std::lock_guard<std::mutex> fl (fileLock);
    FoldState taken;

    {
        const std::lock_guard<std::mutex> sl (stateLock);
        taken.disk = written;
        taken.diskStamp = stamp;
        taken.diskRead = read;
        taken.diskUnreadable = unreadable;
        taken.unrecorded = *unrecorded;
        taken.lastUnrecorded = firstUnrecorded + unrecorded->size() - 1;
        folding = true;
    }

    const ClearedOnExit underWay { stateLock, folding };
    std::optional<KeptIndex> next;
    std::optional<FileStamp> newStamp;
    std::vector<juce::String> folded;
    auto finished = false;

    guarded::run ("kept", "writing the kept-downloads index", [&]
    {
        kept_index_file::removeStaleTemporaries (file);
        kept_journal::removeStaleTemporaries (file);
        kept_journal::clearWay (file);

        // What another process wrote since is the ground the changes are
        // made on.
        if (! taken.diskRead || kept_index_file::stampOf (file) != taken.diskStamp)
        {
            auto reading = kept_index_file::read (file, stop);

            if (reading.stopped)
            {
                letGo (std::move (reading.index));
                return;
            }

            taken.diskStamp = reading.stamp;
            taken.diskUnreadable = ! reading.index.has_value();
            taken.disk = owned (std::move (reading.index));
            taken.diskRead = true;
        }

        // Under the lock no record goes: this is every record there is.
        const auto listing = listJournal (stop);
        Changes all;

        if (listing.stopped)
            return;

        for (const auto& [name, recorded] : listing.records)
        {
            // A damaged record is set aside once, for every process.
            if (recorded == nullptr)
            {
                kept_journal::setAside (file, name);
                continue;
            }

            all.insert (all.end(), recorded->begin(), recorded->end());
            folded.push_back (name);
        }

        all.insert (all.end(), taken.unrecorded.begin(), taken.unrecorded.end());

        // Records folded already (a writer ended before it removed them)
        // change nothing: they only go.
        if (std::any_of (all.begin(), all.end(), [&] (const auto& c) { return taken.disk->wouldChange (c); }))
        {
            next.emplace (taken.disk->copy (stop, all.size()));

            if (stop())
                return;

            juce::String keep;

            for (const auto& c : all)
            {
                if (next->apply (c) && c.removes())
                    logLine (log::info, "forgetting " + c.uri);

                if (! c.removes())
                    keep = c.uri;
            }

            // Written again in this layout, a hand-written index may grow.
            if (! makeRoom (*next, keep))
                return;

            if (taken.diskUnreadable)
                kept_index_file::setAsideUnreadable (file);

            if (! (newStamp = kept_index_file::write (file, *next, stop)).has_value())
                return;

            kept_index_file::syncFolder (file.getParentDirectory(), stop);
        }

        // The records go once the index that holds them is on the disk; a
        // crash or a stop before leaves them for the next fold, which makes
        // them again, to the same effect.
        if (stop())
            return;

        kept_journal::remove (file, folded);
        finished = true;
    });

    std::shared_ptr<const KeptIndex> replaced, unwritten;

    if (next.has_value() && ! newStamp.has_value())
        unwritten = owned (std::exchange (next, std::nullopt));

    {
        // Listed again: a record written meanwhile, by anyone, stays. The
        // index and the journal change together in every snapshot.
        std::optional<Listing> listing;

        if (finished)
            listing = listJournal (stop);

        if (listing.has_value() && listing->stopped)
            listing.reset();

        const std::lock_guard<std::mutex> sl (stateLock);

        if (listing.has_value())
            installJournal (std::move (*listing));

        if (taken.diskRead)
        {
            replaced = std::exchange (written, newStamp.has_value() ? owned (std::exchange (next, std::nullopt)) : taken.disk);
            stamp = newStamp.value_or (taken.diskStamp);
            unreadable = ! newStamp.has_value() && taken.diskUnreadable;
            read = true;
        }

        if (finished)
        {
            toldLockHeld = false;

            if (! taken.unrecorded.empty())
                dropUnrecordedLocked (taken.lastUnrecorded);
        }

        // What this store knew of the journal may be older than the file
        // just read: it is listed again before it is counted current.
        if (! listing.has_value())
            journalListed = false;

        rebuildChangesLocked();
    }

    // What the fold no longer holds goes here, outside the locks; the
    // worker frees it in steps.
    return Outcome::held;
}

} // namespace quill_ark
