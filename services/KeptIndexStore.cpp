#include "KeptIndexStore.h"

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

/** A full index makes room, never by dropping keep (the entry just
    recorded): first the entries whose file is gone, then the oldest. Files
    are looked at only here, on the worker, when the index is full, so a
    folder out of reach for a while costs nothing until then. */
void makeRoom (KeptIndex& index, const juce::String& keep)
{
    if (index.fits())
        return;

    const auto gone = index.removeIf (keep, [] (const KeptIndex::Entry& entry) { return ! namesExistingFile (entry.value); });

    if (gone > 0)
        logLine (log::warn, "the index is full: forgetting " + juce::String (gone) + " entries whose file is gone");

    const auto oldest = index.removeOldestToFit (keep);

    if (! oldest.isEmpty())
        logLine (log::warn, "the index is full: forgetting the oldest " + juce::String (oldest.size()) + " entries, "
                                + oldest[0] + (oldest.size() > 1 ? " to " + oldest[oldest.size() - 1] : juce::String()));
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

std::shared_ptr<KeptIndexStore> KeptIndexStore::shared (const juce::File& indexFile)
{
    static std::mutex lock;
    static std::vector<std::pair<juce::File, std::weak_ptr<KeptIndexStore>>> stores;

    const std::lock_guard<std::mutex> sl (lock);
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
      written (std::make_shared<const KeptIndex>()),
      changes (std::make_shared<const KeptIndexSnapshot::Changes>()),
      worker ("Quillark kept index")
{
}

KeptIndexStore::~KeptIndexStore()
{
    // A write under way ends first; one only queued is done here instead.
    worker.cancelAndWait();
    writeChanges();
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
        bool changed = false;

        {
            const std::lock_guard<std::mutex> sl (stateLock);
            changed = ! isCurrentLocked();
        }

        if (changed)
            install (kept_index_file::read (file));
    }

    const std::lock_guard<std::mutex> sl (stateLock);
    return snapshotLocked();
}

void KeptIndexStore::change (KeptIndex::Change asked)
{
    {
        const std::lock_guard<std::mutex> sl (stateLock);
        auto next = std::make_shared<KeptIndexSnapshot::Changes> (*changes);
        next->push_back (std::move (asked));
        changes = std::move (next);
    }

    // One write takes every change asked before it began.
    worker.post ([this] { writeChanges(); }, "write");
}

void KeptIndexStore::flush()
{
    writeChanges();
}

KeptIndexSnapshot KeptIndexStore::snapshotLocked() const
{
    return { written, changes };
}

bool KeptIndexStore::isCurrentLocked()
{
    if (writing)
        return true;

    const auto now = kept_index_file::stampOf (file);

    // No file: nothing to read.
    if (! read && now.error == ENOENT)
    {
        read = true;
        stamp = now;
        unreadable = false;
    }

    return read && now == stamp;
}

void KeptIndexStore::queueReadingLocked()
{
    if (readingQueued)
        return;

    readingQueued = true;

    // Without a thread to read on, the readers waiting go on with the index
    // as known (the caller holds the state's lock: nothing here takes it).
    worker.post ([this] { readIfChanged(); }, {}, [this]
    {
        readingQueued = false;
        guarded::callAsync ("kept", "the kept-downloads readers", [weak = weak_from_this()]
        {
            if (const auto store = weak.lock())
                store->runWaitingReaders();
        });
    });
}

void KeptIndexStore::install (kept_index_file::Reading reading)
{
    const auto entries = reading.index.has_value() ? reading.index->size() : 0;
    auto index = std::make_shared<const KeptIndex> (std::move (reading.index).value_or (KeptIndex()));

    {
        const std::lock_guard<std::mutex> sl (stateLock);
        unreadable = ! reading.index.has_value();
        written = std::move (index);
        stamp = reading.stamp;
        read = true;
    }

    logLine (log::debug, "read " + juce::String (entries) + " entries of " + file.getFullPathName());
}

void KeptIndexStore::readIfChanged()
{
    {
        const ClearedOnExit queued { stateLock, readingQueued };

        // The waiting readers are let go even when the reading failed.
        guarded::run ("kept", "reading the kept-downloads index", [this] { current(); });
    }

    {
        const std::lock_guard<std::mutex> sl (stateLock);

        if (waiting.empty())
            return;
    }

    // Only the message thread holds the store alive while readers wait, so
    // the store never ends on this thread.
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
}

void KeptIndexStore::writeChanges()
{
    const std::lock_guard<std::mutex> fl (fileLock);
    std::shared_ptr<const KeptIndexSnapshot::Changes> taken;
    std::shared_ptr<const KeptIndex> disk;
    kept_index_file::Stamp diskStamp;
    bool wasRead = false, diskUnreadable = false;

    {
        const std::lock_guard<std::mutex> sl (stateLock);

        if (changes->empty())
            return;

        taken = changes;
        disk = written;
        diskStamp = stamp;
        wasRead = read;
        diskUnreadable = unreadable;
        writing = true;
    }

    const ClearedOnExit underWay { stateLock, writing };
    std::optional<kept_index_file::Stamp> newStamp;
    std::optional<KeptIndex> next;
    bool writeTried = false;

    const auto ended = guarded::run ("kept", "writing the kept-downloads index", [&]
    {
        const kept_index_file::WriteLock exclusive (file);

        // What another process wrote since is the ground this store's
        // changes are made on.
        if (! wasRead || kept_index_file::stampOf (file) != diskStamp)
        {
            auto reading = kept_index_file::read (file);
            diskStamp = reading.stamp;
            diskUnreadable = ! reading.index.has_value();
            disk = std::make_shared<const KeptIndex> (std::move (reading.index).value_or (KeptIndex()));
        }

        if (std::none_of (taken->begin(), taken->end(), [&] (const auto& c) { return disk->wouldChange (c); }))
            return;

        next.emplace (*disk);
        juce::String keep;

        for (const auto& c : *taken)
        {
            if (next->apply (c) && c.removes())
                logLine (log::info, "forgetting " + c.uri);

            if (! c.removes())
                keep = c.uri;
        }

        if (diskUnreadable)
            kept_index_file::setAsideUnreadable (file);

        // Written again in this layout, a hand-written index may grow.
        makeRoom (*next, keep);
        writeTried = true;
        newStamp = kept_index_file::write (file, *next);
    });

    const std::lock_guard<std::mutex> sl (stateLock);

    // Changes that could not be written (a full disk, a folder out of
    // reach) stay asked: every snapshot still holds them, and the next
    // write, or the store's last one, tries them again.
    if (! ended || (writeTried && ! newStamp.has_value()))
    {
        written = disk;
        stamp = diskStamp;
        unreadable = diskUnreadable;
        read = true;
        return;
    }

    if (newStamp.has_value())
    {
        written = std::make_shared<const KeptIndex> (std::move (*next));
        stamp = *newStamp;
        unreadable = false;
    }
    else
    {
        written = disk;
        stamp = diskStamp;
        unreadable = diskUnreadable;
    }

    read = true;
    changes = std::make_shared<const KeptIndexSnapshot::Changes> (changes->begin() + (std::ptrdiff_t) taken->size(), changes->end());
}

} // namespace quill_ark
