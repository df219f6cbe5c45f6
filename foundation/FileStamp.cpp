#include "FileStamp.h"

#include <cerrno>
#include <tuple>

namespace quill_ark
{
namespace
{
auto keyOf (const FileStamp& s) noexcept
{
    return std::make_tuple (s.error, s.device, s.inode, s.size, s.modified.tv_sec, s.modified.tv_nsec, s.changed.tv_sec, s.changed.tv_nsec);
}

FileStamp failed (int error) noexcept
{
    FileStamp stamp;
    stamp.error = error != 0 ? error : EIO;
    return stamp;
}

juce::String timeText (const timespec& time)
{
    return juce::String ((juce::int64) time.tv_sec) + "." + juce::String ((juce::int64) time.tv_nsec).paddedLeft ('0', 9);
}
} // namespace

bool FileStamp::operator== (const FileStamp& other) const noexcept
{
    return keyOf (*this) == keyOf (other);
}

bool FileStamp::operator< (const FileStamp& other) const noexcept
{
    return keyOf (*this) < keyOf (other);
}

namespace file_stamp
{

FileStamp of (const juce::File& file, Links links)
{
    const auto path = file.getFullPathName();

    if (path.isEmpty())
        return failed (ENOENT);

    struct stat info {};
    const auto looked = links == Links::followed ? ::stat (path.toRawUTF8(), &info) : ::lstat (path.toRawUTF8(), &info);
    return looked == 0 ? ofInfo (info) : failed (errno);
}

FileStamp ofInfo (const struct stat& info) noexcept
{
    FileStamp stamp;
    stamp.device = info.st_dev;
    stamp.inode = info.st_ino;
    stamp.size = info.st_size;
    stamp.modified = info.st_mtim;
    stamp.changed = info.st_ctim;
    return stamp;
}

FileStamp ofDescriptor (int descriptor)
{
    struct stat info {};
    return ::fstat (descriptor, &info) == 0 ? ofInfo (info) : failed (errno);
}

juce::String text (const FileStamp& stamp)
{
    if (! stamp.found())
        return {};

    return juce::String ((juce::int64) stamp.size) + " " + timeText (stamp.modified) + " " + timeText (stamp.changed) + " "
           + juce::String ((juce::uint64) stamp.device) + ":" + juce::String ((juce::uint64) stamp.inode);
}

juce::String token (const FileStamp& stamp)
{
    if (! stamp.found())
        return "0";

    return juce::String::toHexString ((juce::int64) text (stamp).hashCode64()).paddedLeft ('0', 16);
}

} // namespace file_stamp
} // namespace quill_ark
