#pragma once

#include "KeptIndexFile.h"
#include "KeptIndexSnapshot.h"

#include <juce_core/juce_core.h>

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

/** The journal's folder beside the index file. */
juce::File folderOf (const juce::File& indexFile);

/** Writes a record of the changes into the journal, making its folder
    first; its name, or nullopt when it could not (logged as "could not
    record ... in <folder>"). With Durability::inMemory it does not wait for
    the disk: sync() the record later. */
std::optional<juce::String> append (const juce::File& indexFile, const Changes& changes, kept_index_file::Durability durability);

/** Has records written without waiting reach the disk; records folded and
    removed meanwhile are skipped. */
void sync (const juce::File& indexFile, const std::vector<juce::String>& names);

/** The names of the records in the journal now, oldest first. Entries that
    are not records (a temporary, anything the user put there) are left
    out. */
std::vector<juce::String> list (const juce::File& indexFile);

/** A record's changes; nullopt when it cannot be read: gone meanwhile
    (folded by another process), damaged, or not a file. */
std::optional<Changes> read (const juce::File& indexFile, const juce::String& name);

/** Removes the records, in the order given (oldest first), so what a crash
    midway leaves is always the newest of them. */
void remove (const juce::File& indexFile, const std::vector<juce::String>& names);

/** Removes the temporaries of records never renamed into place. Call it
    holding the index's WriteLock. */
void removeStaleTemporaries (const juce::File& indexFile);

} // namespace quill_ark::kept_journal
