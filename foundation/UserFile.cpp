#include "UserFile.h"
#include "Log.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quill_ark::user_file
{
namespace
{
bool refuse (juce::String& refusal, const juce::String& reason)
{
    refusal = reason;
    return false;
}

/** The most one read() asks for: a few milliseconds of a busy disk. */
constexpr size_t piece = 256 * 1024;

/** Closes the descriptor however the read ends. */
struct Descriptor
{
    int fd = -1;
    ~Descriptor() { if (fd >= 0) ::close (fd); }
};
} // namespace

bool read (const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& bytes, Links links, const std::function<bool()>& stop)
{
    juce::String refusal;

    if (readQuietly (file, maxBytes, bytes, refusal, links, stop))
        return true;

    if (refusal.isNotEmpty() && log::isEnabled (log::warn))
        log::write (log::warn, "files", "not reading " + file.getFullPathName() + ": " + refusal);

    return false;
}

bool readQuietly (const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& bytes, juce::String& refusal, Links links,
                  const std::function<bool()>& stop)
{
    bytes.reset();
    refusal.clear();

    if (file == juce::File())
        return false;

    const auto path = file.getFullPathName().toRawUTF8();

    // What a link leads to is looked at before it is opened: opening some
    // devices does something.
    if (links == Links::follow)
    {
        struct stat target {};

        if (::stat (path, &target) != 0)
            return false;

        if (! S_ISREG (target.st_mode))
            return refuse (refusal, "it is not a regular file");
    }

    const auto noFollow = links == Links::follow ? 0 : O_NOFOLLOW;
    Descriptor in { ::open (path, O_RDONLY | noFollow | O_NONBLOCK | O_CLOEXEC | O_NOCTTY) };

    if (in.fd < 0)
        return errno == ELOOP ? refuse (refusal, "it is a symbolic link") : false;

    struct stat info {};

    if (::fstat (in.fd, &info) != 0)
        return false;

    if (! S_ISREG (info.st_mode))
        return refuse (refusal, "it is not a regular file");

    if (info.st_size > maxBytes)
        return refuse (refusal, "it is larger than " + juce::String (maxBytes) + " bytes");

    // The file may grow while it is read: room for one byte more than it
    // had tells, and it is read on only as far as one byte past the cap.
    const auto most = (size_t) maxBytes + 1;
    bytes.setSize ((size_t) info.st_size + 1);
    size_t filled = 0;

    for (;;)
    {
        if (filled == bytes.getSize())
        {
            if (filled >= most)
                break;

            bytes.setSize (std::min (most, filled * 2));
        }

        if (stop != nullptr && stop())
        {
            bytes.reset();
            return false;
        }

        const auto got = ::read (in.fd, static_cast<char*> (bytes.getData()) + filled, std::min (piece, bytes.getSize() - filled));

        if (got == 0)
            break;

        if (got < 0)
        {
            if (errno == EINTR)
                continue;

            bytes.reset();
            return false;
        }

        filled += (size_t) got;
    }

    if ((juce::int64) filled > maxBytes)
    {
        bytes.reset();
        return refuse (refusal, "it is larger than " + juce::String (maxBytes) + " bytes");
    }

    bytes.setSize (filled);
    return true;
}

} // namespace quill_ark::user_file
