#pragma once

#include <juce_core/juce_core.h>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

namespace quill_ark::testing
{

/** What can stand where a file of the user's is expected: a FIFO, whose
    reader waits for a writer that never comes, and a link to /dev/zero,
    which never ends. */
enum class Impostor { fifo, linkToZeroDevice };

inline const char* nameOf (Impostor impostor)
{
    return impostor == Impostor::fifo ? "a FIFO" : "a link to /dev/zero";
}

/** Replaces whatever is at `path` (its folder created) with the impostor. */
inline bool plant (Impostor impostor, const juce::File& path)
{
    path.getParentDirectory().createDirectory();
    ::unlink (path.getFullPathName().toRawUTF8());

    if (impostor == Impostor::fifo)
        return ::mkfifo (path.getFullPathName().toRawUTF8(), 0600) == 0;

    return ::symlink ("/dev/zero", path.getFullPathName().toRawUTF8()) == 0;
}

/** Lets a reader waiting on the FIFO at `path` go: opens and closes its
    writing end, so the reader sees the end of the file. */
inline void letGo (const juce::File& path)
{
    if (const auto writer = ::open (path.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK); writer >= 0)
        ::close (writer);
}

/** Runs `read` on a thread of its own; true when it returned within 5 s.
    A read still waiting on a FIFO at `path` is then let go and waited for,
    so the test can end either way. */
template <typename Read>
bool returnsPromptly (const juce::File& path, Read read)
{
    auto running = std::async (std::launch::async, read);

    if (running.wait_for (std::chrono::seconds (5)) == std::future_status::ready)
        return true;

    letGo (path);
    running.wait();
    return false;
}

} // namespace quill_ark::testing
