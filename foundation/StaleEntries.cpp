/*
 * Clears outdated entries from one folder: the root is vetted first, then its listing is filtered
 * entry by entry, and an entry is reported once its deletion succeeded.
 */
#include "StaleEntries.h"

#include <sys/stat.h>
#include <unistd.h>

namespace quill_ark::stale_entries
{
namespace
{
// lstat examines the name itself, so a symbolic link to a folder fails S_ISDIR and is refused.
bool isOwnRealFolder (const juce::File& folder)
{
    struct stat info {};
    return ::lstat (folder.getFullPathName().toRawUTF8(), &info) == 0 && S_ISDIR (info.st_mode) && info.st_uid == ::geteuid();
}
} // namespace

juce::Array<juce::File> remove (const juce::File& root,
                                juce::int64 cutOffMs,
                                const std::function<bool (const folder_entries::Entry&)>& mayGo)
{
    using Kind = folder_entries::Entry::Kind;
    juce::Array<juce::File> removed;

    if (! isOwnRealFolder (root))
        return removed;

    for (const auto& entry : folder_entries::list (root))
    {
        // mayGo is asked last, about entries that passed the other tests; one modified exactly at
        // cutOffMs stays.
        if (! entry.own || entry.kind == Kind::other || entry.modifiedMs >= cutOffMs || ! mayGo (entry))
            continue;

        if (entry.kind == Kind::folder ? folder_entries::removeTree (entry.file) : entry.file.deleteFile())
            removed.add (entry.file);
    }

    return removed;
}

} // namespace quill_ark::stale_entries
