#include "AudioLengths.h"

#include "CancelToken.h"

#include <deque>
#include <map>
#include <mutex>
#include <tuple>

namespace quill_ark::audio_lengths
{
namespace
{
/** A file as it was counted: a file rewritten in place gets a new size or
    modification time, and is counted again. */
struct Identity
{
    juce::String path;
    juce::int64 size = 0;
    juce::int64 modified = 0;

    bool operator< (const Identity& other) const
    {
        return std::tie (path, size, modified) < std::tie (other.path, other.size, other.modified);
    }
};

Identity identityOf (const juce::File& file)
{
    return { file.getFullPathName(), file.getSize(), file.getLastModificationTime().toMilliseconds() };
}

struct Counts
{
    std::mutex lock;
    std::map<Identity, juce::int64> frames;
    std::deque<Identity> order; ///< oldest first
};

Counts& counts()
{
    static Counts shared;
    return shared;
}

thread_local KnownLengthsOnly* innermost = nullptr;

/** The file a stream reads, when it reads one. */
std::optional<juce::File> fileOf (juce::InputStream& stream)
{
    if (auto* fileStream = dynamic_cast<juce::FileInputStream*> (&stream))
        return fileStream->getFile();

    return std::nullopt;
}
} // namespace

std::optional<juce::int64> known (const juce::File& file)
{
    const auto identity = identityOf (file);
    auto& c = counts();
    const std::lock_guard<std::mutex> guard (c.lock);
    const auto found = c.frames.find (identity);

    if (found == c.frames.end())
        return std::nullopt;

    return found->second;
}

void remember (const juce::File& file, juce::int64 frames)
{
    auto identity = identityOf (file);
    auto& c = counts();
    const std::lock_guard<std::mutex> guard (c.lock);

    if (! c.frames.insert_or_assign (identity, frames).second)
        return; // already in the order

    c.order.push_back (std::move (identity));

    while (c.order.size() > capacity)
    {
        c.frames.erase (c.order.front());
        c.order.pop_front();
    }
}

juce::int64 countedLength (juce::InputStream& stream, const std::function<juce::int64()>& count)
{
    const auto file = fileOf (stream);

    if (file.has_value())
        if (const auto frames = known (*file))
            return *frames;

    if (auto* scope = KnownLengthsOnly::current())
    {
        scope->refused = true;
        return -1;
    }

    const auto frames = count();

    // A stopped count ended early: its figure is not the file's.
    if (frames < 0 || api::shouldStop())
        return -1;

    if (file.has_value())
        remember (*file, frames);

    return frames;
}

KnownLengthsOnly::KnownLengthsOnly() : previous (innermost)
{
    innermost = this;
}

KnownLengthsOnly::~KnownLengthsOnly()
{
    innermost = previous;
}

KnownLengthsOnly* KnownLengthsOnly::current() noexcept
{
    return innermost;
}

} // namespace quill_ark::audio_lengths
