#include "KeptDownloads.h"

#include "foundation/Log.h"
#include "foundation/OutsidePaths.h"
#include "foundation/UserFolders.h"
#include "foundation/Utf8Text.h"

#include <cstdio>

namespace quill_ark
{
namespace
{
/** Serialises every read-modify-write of the index by the instances in this
    process. Recursive, so load() may run while it is held. */
juce::CriticalSection& indexLock()
{
    static juce::CriticalSection lock;
    return lock;
}

/** The index in the file; nullopt when there is none this code can read. */
std::optional<KeptIndex> readIndex()
{
    const auto file = KeptDownloads::indexFile();

    if (! file.existsAsFile())
        return std::nullopt;

    return KeptIndex::fromText (utf8::loadFile (file, KeptIndex::maxBytes));
}

/** The file a path text names when it is an existing file; the user may
    have written anything there. */
juce::File existingFileAt (const juce::String& path)
{
    const auto file = outside_paths::toFile (path);
    return file.has_value() && file->existsAsFile() ? *file : juce::File();
}

/** An index this code cannot read (damaged, or longer than any text from
    outside may be) is moved aside before a new one is begun, so the list it
    holds is never written over. */
void setAsideUnreadable (const juce::File& file)
{
    // Only a file: whatever else holds the name makes the write fail, as
    // it should.
    if (! file.existsAsFile())
        return;

    const auto aside = file.getSiblingFile (file.getFileName() + ".unreadable").getNonexistentSibling (false);
    const auto moved = std::rename (file.getFullPathName().toRawUTF8(), aside.getFullPathName().toRawUTF8()) == 0;

    if (log::isEnabled (log::warn))
        log::write (log::warn, "kept", moved ? "set the unreadable index aside as " + aside.getFullPathName()
                                             : "could not set the unreadable index " + file.getFullPathName() + " aside");
}

void logLine (log::Level level, const juce::String& line)
{
    if (log::isEnabled (level))
        log::write (level, "kept", line);
}

/** A full index makes room, never by dropping keep (the entry just
    recorded): first the entries whose file is gone, then the oldest. Files
    are looked at only here, when the index is full, so a folder out of reach
    for a while costs nothing until then. */
void makeRoom (KeptIndex& index, const juce::String& keep)
{
    if (index.fits())
        return;

    const auto gone = index.removeIf (keep, [] (const KeptIndex::Entry& entry)
                                      { return existingFileAt (entry.value.isString() ? entry.value.toString() : juce::String()) == juce::File(); });

    if (gone > 0)
        logLine (log::warn, "the index is full: forgetting " + juce::String (gone) + " entries whose file is gone");

    const auto oldest = index.removeOldestToFit (keep);

    if (! oldest.isEmpty())
        logLine (log::warn, "the index is full: forgetting the oldest " + juce::String (oldest.size()) + " entries, "
                                + oldest[0] + (oldest.size() > 1 ? " to " + oldest[oldest.size() - 1] : juce::String()));
}
} // namespace

juce::File KeptDownloads::indexFile()
{
    return user_folders::applicationData()
        .getChildFile ("Quillark")
        .getChildFile ("kept-downloads.json");
}

KeptIndex KeptDownloads::load()
{
    const juce::ScopedLock sl (indexLock());
    return readIndex().value_or (KeptIndex());
}

juce::File KeptDownloads::findIn (const KeptIndex& index, const juce::String& uri)
{
    return uri.isEmpty() ? juce::File() : existingFileAt (index.pathOf (uri));
}

void KeptDownloads::write (const KeptIndex& index)
{
    const auto target = indexFile();

    // What the reader would refuse is never written.
    if (! index.fits())
    {
        logLine (log::error, "could not write " + target.getFullPathName() + ": more than an index may hold");
        return;
    }

    // A name of its own per write, so two processes writing at once never
    // write into, or rename, each other's temporary file.
    const auto temporary = target.getSiblingFile (target.getFileName() + "."
                                                  + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()) + ".tmp");
    bool written = false;

    if (target.getParentDirectory().createDirectory())
    {
        {
            juce::FileOutputStream out (temporary);

            if (out.openedOk())
            {
                const auto text = index.toText();
                out.write (text.data(), text.size());
                out.flush();
                written = out.getStatus().wasOk();
            }
        }

        written = written && std::rename (temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0;
    }

    if (! written)
    {
        temporary.deleteFile();
        logLine (log::error, "could not write " + target.getFullPathName());
    }
}

void KeptDownloads::forget (const juce::String& uri)
{
    if (uri.isEmpty())
        return;

    const juce::ScopedLock sl (indexLock());
    auto index = readIndex();

    if (! index.has_value() || ! index->remove (uri))
        return;

    // Written again in this layout, a hand-written index may grow.
    makeRoom (*index, {});
    logLine (log::info, "forgetting " + uri);
    write (*index);
}

void KeptDownloads::remember (const juce::String& uri, const juce::File& keptFile)
{
    if (uri.isEmpty() || ! keptFile.existsAsFile())
        return;

    const juce::ScopedLock sl (indexLock());
    auto index = readIndex();

    if (! index.has_value())
    {
        setAsideUnreadable (KeptDownloads::indexFile());
        index.emplace();
    }

    index->set (uri, keptFile.getFullPathName());
    makeRoom (*index, uri);
    logLine (log::info, "remembering " + uri + " -> " + keptFile.getFullPathName());
    write (*index);
}

} // namespace quill_ark
