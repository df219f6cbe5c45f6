#include "KeptJournal.h"

#include "foundation/FolderEntries.h"
#include "foundation/JsonParse.h"
#include "foundation/Log.h"
#include "foundation/TemporarySibling.h"
#include "foundation/Utf8Text.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <unistd.h>

namespace quill_ark::kept_journal
{
namespace
{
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

    do
        next = juce::jmax (now, previous + 1);
    while (! last.compare_exchange_weak (previous, next));

    return next;
}

juce::String hex (juce::int64 value, int digits)
{
    return juce::String::toHexString (value).paddedLeft ('0', digits).getLastCharacters (digits);
}

/** "<16 hex digits of time>-<8 of the process>.<16 of its own>.json" */
bool isRecordName (const juce::String& name)
{
    const auto length = timeDigits + 1 + processDigits + 1 + tagDigits + (int) std::strlen (recordSuffix);

    if (name.length() != length || ! name.endsWith (recordSuffix) || name[timeDigits] != '-' || name[timeDigits + 1 + processDigits] != '.')
        return false;

    const auto digits = name.substring (0, timeDigits) + name.substring (timeDigits + 1, timeDigits + 1 + processDigits)
                        + name.substring (timeDigits + 2 + processDigits, length - (int) std::strlen (recordSuffix));
    return digits.containsOnly ("0123456789abcdef");
}

std::string textOf (const Changes& changes)
{
    std::string text ("[");

    for (size_t i = 0; i < changes.size(); ++i)
    {
        const auto line = juce::String (i > 0 ? ",\n" : "\n") + "[\"" + juce::JSON::escapeString (changes[i].uri) + "\", \""
                          + juce::JSON::escapeString (changes[i].path) + "\"]";
        text.append (line.toRawUTF8(), line.getNumBytesAsUTF8());
    }

    text.append ("\n]\n");
    return text;
}

std::optional<Changes> changesOf (const juce::String& text)
{
    // Records are flat: an array of [uri, path] pairs.
    const auto parsed = json::read (text, 2);
    const auto* pairs = parsed.value.getArray();

    if (parsed.outcome != json::Outcome::parsed || pairs == nullptr)
        return std::nullopt;

    Changes changes;
    changes.reserve ((size_t) pairs->size());

    for (const auto& pair : *pairs)
    {
        const auto* parts = pair.getArray();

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

std::optional<juce::String> append (const juce::File& indexFile, const Changes& changes, kept_index_file::Durability durability)
{
    const auto folder = folderOf (indexFile);
    const auto stem = hex (nextRecordTime(), timeDigits) + "-" + hex ((juce::int64) ::getpid(), processDigits);
    const auto record = temporary_sibling::of (folder.getChildFile (stem), recordSuffix);

    if (kept_index_file::writeWhole (record, textOf (changes), durability).has_value())
    {
        if (durability == kept_index_file::Durability::onDisk)
            kept_index_file::syncFolder (folder);

        return record.getFileName();
    }

    logLine (log::error, "could not record " + juce::String ((int) changes.size()) + " change(s) of the kept-downloads index in "
                             + folder.getFullPathName());
    return std::nullopt;
}

void sync (const juce::File& indexFile, const std::vector<juce::String>& names)
{
    const auto folder = folderOf (indexFile);

    for (const auto& name : names)
    {
        const auto descriptor = ::open (folder.getChildFile (name).getFullPathName().toRawUTF8(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);

        if (descriptor >= 0)
        {
            ::fdatasync (descriptor);
            ::close (descriptor);
        }
    }

    if (! names.empty())
        kept_index_file::syncFolder (folder);
}

std::vector<juce::String> list (const juce::File& indexFile)
{
    std::vector<juce::String> names;

    for (const auto& entry : folder_entries::list (folderOf (indexFile)))
        if (entry.kind == folder_entries::Entry::Kind::file && isRecordName (entry.name))
            names.push_back (entry.name);

    std::sort (names.begin(), names.end());
    return names;
}

std::optional<Changes> read (const juce::File& indexFile, const juce::String& name)
{
    const auto file = folderOf (indexFile).getChildFile (name);

    if (! file.existsAsFile())
        return std::nullopt;

    auto changes = changesOf (utf8::loadFile (file, KeptIndex::maxBytes));

    if (! changes.has_value() && file.existsAsFile())
        logLine (log::warn, "left out the unreadable record " + file.getFullPathName());

    return changes;
}

void remove (const juce::File& indexFile, const std::vector<juce::String>& names)
{
    const auto folder = folderOf (indexFile);

    for (const auto& name : names)
        ::unlink (folder.getChildFile (name).getFullPathName().toRawUTF8());
}

void removeStaleTemporaries (const juce::File& indexFile)
{
    kept_index_file::removeStaleTemporaries (folderOf (indexFile), [] (const juce::String& target) { return isRecordName (target); });
}

} // namespace quill_ark::kept_journal
