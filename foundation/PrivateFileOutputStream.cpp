#include "PrivateFileOutputStream.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quill_ark
{
namespace
{
    juce::Result failure (const juce::String& what, int error)
    {
        return juce::Result::fail (what + ": " + juce::String (std::strerror (error)));
    }

    /** Opens an existing file to continue it, if it is a plain file of this
        user's with a single name (no link planted by someone else). */
    int openToAppend (const char* path, juce::Result& status)
    {
        const auto fd = ::open (path, O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);

        if (fd < 0)
        {
            status = failure ("cannot open", errno);
            return -1;
        }

        struct stat info {};

        if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode) || info.st_uid != ::geteuid() || info.st_nlink != 1)
        {
            ::close (fd);
            status = juce::Result::fail ("not a plain file of this user's");
            return -1;
        }

        // A file that somehow became readable to others is not left so.
        if ((info.st_mode & 0077) != 0)
            ::fchmod (fd, S_IRUSR | S_IWUSR);

        return fd;
    }
} // namespace

PrivateFileOutputStream::PrivateFileOutputStream (const juce::File& file, Existing existing, size_t bufferSize)
    : buffer (juce::jmax ((size_t) 1, bufferSize))
{
    const auto path = file.getFullPathName().toRawUTF8();
    // Appending whatever happens: another writer of the same file (the
    // other plug-in format's log in the same process and second) may open it
    // right after, and without O_APPEND the two would write over each other.
    descriptor = ::open (path, O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);

    if (descriptor < 0 && errno == EEXIST && existing == Existing::append)
        descriptor = openToAppend (path, status);
    else if (descriptor < 0)
        status = failure ("cannot create", errno);

    if (descriptor >= 0)
        readEnd();
}

PrivateFileOutputStream::~PrivateFileOutputStream()
{
    flush();

    if (descriptor >= 0)
        ::close (descriptor);
}

bool PrivateFileOutputStream::write (const void* data, size_t numBytes)
{
    if (descriptor < 0)
        return false;

    const auto* bytes = static_cast<const char*> (data);

    if (buffered + numBytes > buffer.size())
    {
        flush();

        if (numBytes >= buffer.size())
        {
            return writeOut (bytes, numBytes);
        }
    }

    std::memcpy (buffer.data() + buffered, bytes, numBytes);
    buffered += numBytes;
    position += (juce::int64) numBytes;
    return true;
}

void PrivateFileOutputStream::flush()
{
    if (descriptor >= 0 && buffered > 0)
    {
        const auto pending = buffered;
        buffered = 0;
        writeOut (buffer.data(), pending);
    }
}

void PrivateFileOutputStream::readEnd()
{
    struct stat info {};

    if (::fstat (descriptor, &info) == 0)
        position = (juce::int64) info.st_size + (juce::int64) buffered;
}

bool PrivateFileOutputStream::writeOut (const char* data, size_t numBytes)
{
    while (numBytes > 0)
    {
        const auto written = ::write (descriptor, data, numBytes);

        if (written < 0 && errno == EINTR)
            continue;

        if (written <= 0)
        {
            status = failure ("cannot write", written < 0 ? errno : EIO);
            return false;
        }

        data += written;
        numBytes -= (size_t) written;
    }

    // Other writers of the file move its end too.
    readEnd();
    return true;
}

} // namespace quill_ark
