#include "KeptDownloads.h"

#include "foundation/JsonParse.h"
#include "foundation/Log.h"
#include "foundation/Utf8Text.h"

#include <cstdio>

namespace quill_ark
{
namespace
{
/** Room for tens of thousands of entries; anything larger is no index this
    code wrote. */
constexpr juce::int64 largestIndexBytes = 16 * 1024 * 1024;

/** Serialises every read-modify-write of the index by the instances in this
    process. Recursive, so load() may run while it is held. */
juce::CriticalSection& indexLock()
{
    static juce::CriticalSection lock;
    return lock;
}

juce::var readIndex()
{
    const auto file = KeptDownloads::indexFile();

    if (! file.existsAsFile())
        return {};

    return json::parse (utf8::loadFile (file, largestIndexBytes), "the kept-downloads index");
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

void logInfo (const juce::String& line)
{
    if (log::isEnabled (log::info))
        log::write (log::info, "kept", line);
}
} // namespace

juce::File KeptDownloads::indexFile()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Quillark")
        .getChildFile ("kept-downloads.json");
}

juce::var KeptDownloads::load()
{
    const juce::ScopedLock sl (indexLock());
    return readIndex();
}

juce::File KeptDownloads::findIn (const juce::var& index, const juce::String& uri)
{
    if (uri.isEmpty() || ! index.isObject())
        return {};

    const auto path = index.getProperty (juce::Identifier (uri), {}).toString();

    // The user may have written anything here: only an absolute path to an
    // existing file counts.
    if (path.isEmpty() || ! juce::File::isAbsolutePath (path))
        return {};

    const juce::File file (path);
    return file.existsAsFile() ? file : juce::File();
}

void KeptDownloads::write (const juce::var& index)
{
    const auto target = indexFile();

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
                out.writeText (juce::JSON::toString (index, false), false, false, "\r\n");
                out.flush();
                written = out.getStatus().wasOk();
            }
        }

        written = written && std::rename (temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0;
    }

    if (! written)
    {
        temporary.deleteFile();

        if (log::isEnabled (log::error))
            log::write (log::error, "kept", "could not write " + target.getFullPathName());
    }
}

void KeptDownloads::forget (const juce::String& uri)
{
    if (uri.isEmpty())
        return;

    const juce::ScopedLock sl (indexLock());
    auto index = readIndex();
    auto* object = index.getDynamicObject();
    const juce::Identifier key (uri);

    if (object == nullptr || ! object->hasProperty (key))
        return;

    object->removeProperty (key);
    logInfo ("forgetting " + uri);
    write (index);
}

void KeptDownloads::remember (const juce::String& uri, const juce::File& keptFile)
{
    if (uri.isEmpty() || ! keptFile.existsAsFile())
        return;

    const juce::ScopedLock sl (indexLock());
    auto index = readIndex();

    if (! index.isObject())
    {
        setAsideUnreadable (KeptDownloads::indexFile());
        index = juce::var (new juce::DynamicObject());
    }

    index.getDynamicObject()->setProperty (juce::Identifier (uri), keptFile.getFullPathName());
    logInfo ("remembering " + uri + " -> " + keptFile.getFullPathName());
    write (index);
}

} // namespace quill_ark
