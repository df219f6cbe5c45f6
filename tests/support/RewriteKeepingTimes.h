#pragma once

#include <juce_core/juce_core.h>

#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>

namespace quill_ark::testing
{

/** How a file is written over. */
enum class Rewrite
{
    inPlace,   ///< its bytes overwritten, the same inode (a tagger)
    byRename   ///< a new file renamed over it, another inode (an editor's save)
};

/** Writes `bytes` over the file, then puts its access and modification
    times back, as tools that keep file times do (`cp -p`, `touch -r`,
    taggers); again until the change time has moved or the inode changed, so
    that what tells the versions apart is what no tool can set back (a
    coarse file-system clock may not have ticked yet; five seconds at the
    most). False when a step failed or nothing moved. Bytes as long as the
    file's leave its size as it was. */
inline bool rewriteKeepingTimes (const juce::File& file, const juce::MemoryBlock& bytes, Rewrite how = Rewrite::inPlace)
{
    const auto path = file.getFullPathName();
    struct stat before {}, after {};

    if (::stat (path.toRawUTF8(), &before) != 0)
        return false;

    const auto deadline = juce::Time::getMillisecondCounter() + 5000;

    do
    {
        const auto target = how == Rewrite::inPlace ? file : file.getSiblingFile (file.getFileName() + ".rewrite");

        {
            juce::FileOutputStream out (target);

            if (! (out.openedOk() && out.setPosition (0) && out.truncate().wasOk() && out.write (bytes.getData(), bytes.getSize())))
                return false;
        }

        if (how == Rewrite::byRename && std::rename (target.getFullPathName().toRawUTF8(), path.toRawUTF8()) != 0)
            return false;

        const timespec times[] = { before.st_atim, before.st_mtim };

        if (::utimensat (AT_FDCWD, path.toRawUTF8(), times, 0) != 0 || ::stat (path.toRawUTF8(), &after) != 0)
            return false;
    } while (after.st_ino == before.st_ino && after.st_ctim.tv_sec == before.st_ctim.tv_sec
             && after.st_ctim.tv_nsec == before.st_ctim.tv_nsec && juce::Time::getMillisecondCounter() < deadline);

    const auto moved = after.st_ino != before.st_ino || after.st_ctim.tv_sec != before.st_ctim.tv_sec
                    || after.st_ctim.tv_nsec != before.st_ctim.tv_nsec;
    return moved && after.st_mtim.tv_sec == before.st_mtim.tv_sec && after.st_mtim.tv_nsec == before.st_mtim.tv_nsec
           && (after.st_ino == before.st_ino) == (how == Rewrite::inPlace);
}

/** The same with text. */
inline bool rewriteKeepingTimes (const juce::File& file, const juce::String& text, Rewrite how = Rewrite::inPlace)
{
    return rewriteKeepingTimes (file, juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()), how);
}

} // namespace quill_ark::testing
