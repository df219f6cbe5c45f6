#pragma once

#include "KeptIndexFile.h"
#include "KeptIndexSnapshot.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

/** The kept-downloads index's journal: the changes asked of the index that
    no writer has folded into it yet, in the folder "<index name>.journal"
    beside it, one small file (a record) per batch of changes.

    A record is written whole and renamed into place, and never changed
    after, so a reader sees it complete or not at all, and any process
    writes one at any moment without the index's lock: a change waits for
    nobody, however long another process holds the lock (stopped, or slow).
    Whoever holds the lock folds the records into the index, oldest first,
    and removes them, oldest first, once the index that holds them is on
    the disk. A reader applies the records it finds on top of the index it
    read; whichever moment of a fold it met, that gives the same list (a
    record applied again on top of the index that holds it changes nothing
    more). Older versions of the plug-in read the index alone: they see a
    change once a writer of this version folded it.

    Names sort the records by the time they were written; a process's own
    records always sort in the order it wrote them. Any thread; each call
    waits for the disk. */
namespace quill_ark::kept_journal
{

using Changes = KeptIndexSnapshot::Changes;

/** The most changes one record holds: append() writes a longer batch as
    several records, and read() refuses a record that holds more. A record
    holding a whole index's worth of new entries would have the next fold
    make room by forgetting every entry before them. */
constexpr size_t maxChanges = 1000;

/** The journal's folder beside the index file. */
juce::File folderOf (const juce::File& indexFile);

/** One record written. */
struct Written
{
    juce::String name;
    std::shared_ptr<const Changes> changes;
};

/** Writes the changes into the journal as records of at most maxChanges
    each, oldest first, making its folder first. The records written, in
    order: they hold the changes from the first on, and those after a
    record that could not be written (logged as "could not record ... in
    <folder>") are in none. With Durability::inMemory it does not wait for
    the disk: sync() the records later. */
std::vector<Written> append (const juce::File& indexFile, const Changes& changes, kept_index_file::Durability durability);

/** How many changes the records hold. */
size_t changesIn (const std::vector<Written>& written);

/** Has records written without waiting reach the disk; records folded and
    removed meanwhile are skipped. Gives up when the stop says so. */
void sync (const juce::File& indexFile, const std::vector<juce::String>& names, const KeptIndex::Stop& stop = {});

/** The names of the records in the journal now, oldest first. Entries that
    are not records (a temporary, anything the user put there) are left
    out. */
std::vector<juce::String> list (const juce::File& indexFile);

/** A record's changes; nullopt when it cannot be read: gone meanwhile
    (folded by another process), damaged (which is logged), holding more
    than maxChanges, or not a file. */
std::optional<Changes> read (const juce::File& indexFile, const juce::String& name);

/** Whether a record read() could not read is still there, as a file: one
    that is damaged, rather than gone. */
bool isStillThere (const juce::File& indexFile, const juce::String& name);

/** Renames a damaged record to "<name>.unreadable" (or a free name beside
    it) in the journal, so that no process reads it, or logs it, again,
    and logs where it went: its changes are not made, and nothing of it is
    lost. Call it holding the index's WriteLock. */
void setAside (const juce::File& indexFile, const juce::String& name);

/** Whether something other than a folder of its own holds the journal's
    name (see clearWay): no record can be written then. */
bool isBlocked (const juce::File& indexFile);

/** Moves whatever holds the journal's name that is not a folder of its own
    (a file, a FIFO, a link, even one to a folder) aside as
    "<name>.aside", so that records can be written again. Call it holding
    the index's WriteLock. Whether the name is free or a folder afterwards. */
bool clearWay (const juce::File& indexFile);

#if QUILLARK_TEST_HOOKS
/** Test builds: runs the hook, on the reading thread, before read() opens
    each record (a test holds a reading there); an empty one runs none.
    Any thread. */
void setBeforeReadingForTesting (std::function<void()> hook);
#endif

/** Removes the records, in the order given (oldest first), so what a crash
    midway leaves is always the newest of them. */
void remove (const juce::File& indexFile, const std::vector<juce::String>& names);

/** Removes the temporaries of records never renamed into place. Call it
    holding the index's WriteLock. */
void removeStaleTemporaries (const juce::File& indexFile);

} // namespace quill_ark::kept_journal
