/*
 * Turns batches of index changes into small JSON files in a folder beside the index, and turns
 * those files back into changes. append() cuts a batch into pieces, names each by time and
 * process, and writes them in order; list() finds them again by the shape of their names, and
 * read() parses one. Name order stands for write order throughout, so the naming, the check of
 * names and the sort have to agree. The functions take no lock for the journal and find its folder
 * anew from the index file; apart from a test hook, what calls share in memory is the last time
 * given to a record.
 */
#include "KeptJournal.h"

#include "foundation/FolderEntries.h"
#include "foundation/JsonParse.h"
#include "foundation/Log.h"
#include "foundation/StoppableSync.h"
#include "foundation/TemporarySibling.h"
#include "foundation/Utf8Text.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace quill_ark::kept_journal
{
namespace
{
// Fixed widths make plain text order the same as time order: without the leading zeros, "ff" would
// sort after "100".
constexpr int timeDigits = 16;
constexpr int processDigits = 8;
constexpr int tagDigits = 16;
const char* const recordSuffix = ".json";

void logLine (log::Level level, const juce::String& line)
{
    if (log::isEnabled (level))
        log::write (level, "kept", line);
}

/** Microseconds since 1970, each call later than the one before it in this
    process, so its records sort in the order it wrote them. */
juce::int64 nextRecordTime()
{
    static std::atomic<juce::int64> last { 0 };
    const auto now = (juce::int64) std::chrono::duration_cast<std::chrono::microseconds> (std::chrono::system_clock::now().time_since_epoch()).count();
    auto previous = last.load();
    juce::int64 next = 0;

    // A clock that stands still or steps back still gives a later time: with 1000 given last and
    // the clock at 900, the next is 1001. When another thread gets in between, the failed exchange
    // loads its value into `previous` and the time is worked out again, so no two calls share one.
    do
        next = juce::jmax (now, previous + 1);
    while (! last.compare_exchange_weak (previous, next));

    return next;
}

juce::String hex (juce::int64 value, int digits)
{
    // Pads a short value and keeps the low digits of a long one: 0x1a2b in 8 digits is "00001a2b".
    return juce::String::toHexString (value).paddedLeft ('0', digits).getLastCharacters (digits);
}

/** "<16 hex digits of time>-<8 of the process>.<16 of its own>.json" */
bool isRecordName (const juce::String& name)
{
    // 16 + 1 + 8 + 1 + 16 + 5 = 47 characters, with the dash at index 16 and the dot at index 25.
    const auto length = timeDigits + 1 + processDigits + 1 + tagDigits + (int) std::strlen (recordSuffix);

    if (name.length() != length || ! name.endsWith (recordSuffix) || name[timeDigits] != '-' || name[timeDigits + 1 + processDigits] != '.')
        return false;

    // Joins the three runs of digits, at 0 to 15, 17 to 24 and 26 to 41, for one check. Capital
    // hex digits are refused, as they would break the sort order.
    const auto digits = name.substring (0, timeDigits) + name.substring (timeDigits + 1, timeDigits + 1 + processDigits)
                        + name.substring (timeDigits + 2 + processDigits, length - (int) std::strlen (recordSuffix));
    return digits.containsOnly ("0123456789abcdef");
}

std::string textOf (const Changes& changes)
{
    std::string text ("[");

    for (size_t i = 0; i < changes.size(); ++i)
    {
        // Escaping keeps a quote or backslash in a uri or path from ending its JSON string early.
        const auto line = juce::String (i > 0 ? ",\n" : "\n") + "[\"" + juce::JSON::escapeString (changes[i].uri) + "\", \""
                          + juce::JSON::escapeString (changes[i].path) + "\"]";
        text.append (line.toRawUTF8(), line.getNumBytesAsUTF8());
    }

    text.append ("\n]\n");
    return text;
}

#if QUILLARK_TEST_HOOKS
std::mutex hookLock;
std::function<void()> beforeReading;

void runBeforeReading()
{
    // The hook is copied under the lock and run outside it, so one that blocks a reading does not
    // also block whoever replaces the hook.
    std::function<void()> hook;

    {
        const std::lock_guard<std::mutex> sl (hookLock);
        hook = beforeReading;
    }

    if (hook != nullptr)
        hook();
}
#else
void runBeforeReading() {}
#endif

std::optional<Changes> changesOf (const juce::String& text)
{
    // Records are flat: an array of [uri, path] pairs.
    const auto parsed = json::read (text, 2);
    const auto* pairs = parsed.value.getArray();

    if (parsed.outcome != json::Outcome::parsed || pairs == nullptr || (size_t) pairs->size() > maxChanges)
        return std::nullopt;

    Changes changes;
    changes.reserve ((size_t) pairs->size());

    for (const auto& pair : *pairs)
    {
        const auto* parts = pair.getArray();

        // One bad pair refuses the whole record, so a damaged one is never applied in part. An
        // empty path is accepted, an empty uri is not; an empty array gives an empty list rather
        // than nullopt.
        if (parts == nullptr || parts->size() != 2 || ! (*parts)[0].isString() || ! (*parts)[1].isString()
            || (*parts)[0].toString().isEmpty())
            return std::nullopt;

        changes.push_back ({ (*parts)[0].toString(), (*parts)[1].toString() });
    }

    return changes;
}
} // namespace

juce::File folderOf (const juce::File& indexFile)
{
    return indexFile.getSiblingFile (indexFile.getFileName() + ".journal");
}

std::vector<Written> append (const juce::File& indexFile, const Changes& changes, kept_index_file::Durability durability)
{
    const auto folder = folderOf (indexFile);
    std::vector<Written> written;

    // 2500 changes become records of 1000, 1000 and 500; no changes write nothing. Each piece
    // takes its own time, so the pieces sort in the order of the batch.
    for (size_t first = 0; first < changes.size(); first += maxChanges)
    {
        const auto end = changes.begin() + (std::ptrdiff_t) juce::jmin (changes.size(), first + maxChanges);
        auto piece = std::make_shared<const Changes> (changes.begin() + (std::ptrdiff_t) first, end);
        const auto stem = hex (nextRecordTime(), timeDigits) + "-" + hex ((juce::int64) ::getpid(), processDigits);
        const auto record = temporary_sibling::of (folder.getChildFile (stem), recordSuffix);

        // Stopping at the first failure keeps what was written an unbroken run from the start of
        // the batch. If the second of three pieces of 2500 changes fails, 1500 are logged and the
        // last piece is not tried.
        if (! kept_index_file::writeWhole (record, textOf (*piece), durability).has_value())
        {
            logLine (log::error, "could not record " + juce::String ((int) (changes.size() - first)) + " change(s) of the kept-downloads index in "
                                     + folder.getFullPathName());
            break;
        }

        written.push_back ({ record.getFileName(), std::move (piece) });
    }

    // A new name survives a power cut once its folder is synced too; one sync serves all the
    // records of the batch.
    if (durability == kept_index_file::Durability::onDisk && ! written.empty())
        kept_index_file::syncFolder (folder);

    return written;
}

size_t changesIn (const std::vector<Written>& written)
{
    // As append() leaves no gaps, this sum is also the index of the first change that no record
    // holds.
    size_t count = 0;

    for (const auto& record : written)
        count += record.changes->size();

    return count;
}

void sync (const juce::File& indexFile, const std::vector<juce::String>& names, const KeptIndex::Stop& stop)
{
    const auto folder = folderOf (indexFile);

    for (const auto& name : names)
    {
        const auto descriptor = ::open (folder.getChildFile (name).getFullPathName().toRawUTF8(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);

        if (descriptor < 0)
            continue;

        const auto outcome = stoppable_sync::sync (descriptor, stoppable_sync::What::data, stop);
        ::close (descriptor);

        // The descriptor is closed before this check, so stopping leaks nothing; the folder is
        // then left unsynced.
        if (outcome == stoppable_sync::Outcome::stopped)
            return;
    }

    if (! names.empty())
        kept_index_file::syncFolder (folder, stop);
}

std::vector<juce::String> list (const juce::File& indexFile)
{
    std::vector<juce::String> names;

    for (const auto& entry : folder_entries::list (folderOf (indexFile)))
        if (entry.kind == folder_entries::Entry::Kind::file && isRecordName (entry.name))
            names.push_back (entry.name);

    // A folder lists its entries in no promised order; sorting the names puts the oldest first.
    std::sort (names.begin(), names.end());
    return names;
}

std::optional<Changes> read (const juce::File& indexFile, const juce::String& name)
{
    const auto file = folderOf (indexFile).getChildFile (name);

    if (! file.existsAsFile())
        return std::nullopt;

    runBeforeReading();
    auto changes = changesOf (utf8::loadFile (file, KeptIndex::maxBytes));

    // Looks a second time because a fold may have removed the record after the first look; one
    // that is simply gone is not worth a warning.
    if (! changes.has_value() && file.existsAsFile())
        logLine (log::warn, "left out the unreadable record " + file.getFullPathName());

    return changes;
}

#if QUILLARK_TEST_HOOKS
void setBeforeReadingForTesting (std::function<void()> hook)
{
    const std::lock_guard<std::mutex> sl (hookLock);
    beforeReading = std::move (hook);
}
#endif

bool isStillThere (const juce::File& indexFile, const juce::String& name)
{
    return folderOf (indexFile).getChildFile (name).existsAsFile();
}

void setAside (const juce::File& indexFile, const juce::String& name)
{
    const auto record = folderOf (indexFile).getChildFile (name);
    // The longer name fails isRecordName(), which is what keeps list() from returning it again.
    const auto aside = record.getSiblingFile (name + ".unreadable").getNonexistentSibling (false);

    // ENOENT means the record is already gone, so there is nothing to set aside or report.
    if (std::rename (record.getFullPathName().toRawUTF8(), aside.getFullPathName().toRawUTF8()) == 0)
        logLine (log::warn, "set the unreadable record " + record.getFullPathName() + " aside as " + aside.getFullPathName()
                                + ": its changes are left out of the index");
    else if (errno != ENOENT)
        logLine (log::warn, "could not set the unreadable record " + record.getFullPathName() + " aside: " + juce::String (std::strerror (errno)));
}

bool isBlocked (const juce::File& indexFile)
{
    struct stat info {};
    // lstat looks at a link itself, so a link to a folder counts as blocking; a name that nothing
    // holds does not.
    return ::lstat (folderOf (indexFile).getFullPathName().toRawUTF8(), &info) == 0 && ! S_ISDIR (info.st_mode);
}

bool clearWay (const juce::File& indexFile)
{
    const auto folder = folderOf (indexFile);

    if (! isBlocked (indexFile))
        return true;

    juce::String failure;

    if (kept_index_file::moveAside (folder, "the kept-downloads index's journal", failure))
        return true;

    logLine (log::error, "the kept-downloads index's journal " + folder.getFullPathName() + " cannot be made: " + failure);
    return false;
}

void remove (const juce::File& indexFile, const std::vector<juce::String>& names)
{
    const auto folder = folderOf (indexFile);

    // Results are not checked: a record that is already gone needs nothing more, and one that
    // stays is folded again without changing the list.
    for (const auto& name : names)
        ::unlink (folder.getChildFile (name).getFullPathName().toRawUTF8());
}

void removeStaleTemporaries (const juce::File& indexFile)
{
    // Temporaries are matched by the name they were meant to get, so those of anything but a
    // record are left alone.
    kept_index_file::removeStaleTemporaries (folderOf (indexFile), [] (const juce::String& target) { return isRecordName (target); });
}

} // namespace quill_ark::kept_journal
