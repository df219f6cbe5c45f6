#pragma once

#include <juce_core/juce_core.h>

#include <ctime>
#include <sys/stat.h>
#include <sys/types.h>

namespace quill_ark
{

/** What tells one version of a file (or a folder) from another without
    reading it: every cache that stands for a file's content is keyed on it.

    A writer that renames a new file into place gives it a new inode; an edit
    in place moves the size or the modification time; and whatever changes a
    file moves its change time, which, unlike the modification time, no tool
    can set back (a tagger, `cp -p`, `touch -r`). So a file rewritten at the
    same size with its time put back, or an inode handed out again with the
    same size and time, still shows as changed. Both times keep their
    nanoseconds. */
struct FileStamp
{
    /** The error of looking the file up (ENOENT when there is none), 0 when
        it was found. */
    int error = 0;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified {};
    timespec changed {};

    bool found() const noexcept { return error == 0; }

    bool operator== (const FileStamp& other) const noexcept;
    bool operator!= (const FileStamp& other) const noexcept { return ! operator== (other); }
    /** An order of its own, for keys of sorted maps. */
    bool operator< (const FileStamp& other) const noexcept;
};

namespace file_stamp
{

/** Whether the stamp is of a link itself or of what it leads to. */
enum class Links
{
    followed,
    notFollowed
};

/** The stamp of the file as it is now. Any thread; waits for the disk. */
FileStamp of (const juce::File& file, Links links = Links::followed);

/** The stamp of what stat(), lstat() or fstat() reported. */
FileStamp ofInfo (const struct stat& info) noexcept;

/** The stamp of the file open as `descriptor`: of what was opened, however
    the path changed since. Any thread. */
FileStamp ofDescriptor (int descriptor);

/** The stamp as text, the same for equal stamps: the size, the modification
    and change times (seconds and nanoseconds) and device:inode, as in
    "4096 1700000000.000000001 1700000000.250000000 2049:1311". Empty for a
    file that was not found. For records kept on disk: a record written by
    an older build simply no longer matches. Any thread. */
juce::String text (const FileStamp& stamp);

/** A short token (16 hexadecimal digits) that changes with the stamp, for
    the addresses of what was made from a file, so that whoever keeps what
    an address gave (the page) asks again once the file changed. "0" for a
    file that was not found. Any thread. */
juce::String token (const FileStamp& stamp);

} // namespace file_stamp
} // namespace quill_ark
