#include "AudioLengths.h"

#include "CancelToken.h"

#include <sys/stat.h>

#include <deque>
#include <map>
#include <mutex>
#include <tuple>

namespace quill_ark::audio_lengths
{
namespace
{
/** A file as it was counted. A file rewritten in place gets a new change
    time even when its size and modification time stay (a copy that keeps
    times, a rewrite within the same second); one replaced by a rename is
    another inode. */
struct Identity
{
    juce::String path;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified {}, changed {};

    auto key() const
    {
        return std::tie (path, device, inode, size, modified.tv_sec, modified.tv_nsec, changed.tv_sec, changed.tv_nsec);
    }

    bool operator< (const Identity& other) const { return key() < other.key(); }
};

/** Nothing when the file cannot be looked at: it is then neither known nor
    remembered. */
std::optional<Identity> identityOf (const juce::File& file)
{
    const auto path = file.getFullPathName();
    struct stat info {};

    if (path.isEmpty() || ::stat (path.toRawUTF8(), &info) != 0)
        return std::nullopt;

    return Identity { path, info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim };
}

struct Counts
{
    std::mutex lock;
    std::map<Identity, Count> counts;
    std::deque<Identity> order; ///< oldest first
};

Counts& shared()
{
    static Counts counts;
    return counts;
}

std::optional<Count> find (const Identity& identity)
{
    auto& c = shared();
    const std::lock_guard<std::mutex> guard (c.lock);
    const auto found = c.counts.find (identity);

    if (found == c.counts.end())
        return std::nullopt;

    return found->second; // the index is shared, not copied
}

void keep (Identity identity, Count count)
{
    auto& c = shared();
    const std::lock_guard<std::mutex> guard (c.lock);

    if (! c.counts.insert_or_assign (identity, std::move (count)).second)
        return; // already in the order

    c.order.push_back (std::move (identity));

    while (c.order.size() > capacity)
    {
        c.counts.erase (c.order.front());
        c.order.pop_front();
    }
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

std::optional<Count> knownCount (const juce::File& file)
{
    if (const auto identity = identityOf (file))
        return find (*identity);

    return std::nullopt;
}

std::optional<juce::int64> known (const juce::File& file)
{
    if (const auto count = knownCount (file))
        return count->frames;

    return std::nullopt;
}

void remember (const juce::File& file, Count count)
{
    if (auto identity = identityOf (file))
        keep (std::move (*identity), std::move (count));
}

Count countedLength (juce::InputStream& stream, const std::function<Count()>& count)
{
    // Taken before counting: a file rewritten meanwhile no longer matches
    // what is kept, and is counted again when next opened.
    const auto file = fileOf (stream);
    const auto identity = file.has_value() ? identityOf (*file) : std::nullopt;

    if (identity.has_value())
        if (auto counted = find (*identity))
            return *counted;

    if (auto* scope = KnownLengthsOnly::current())
    {
        scope->refused = true;
        return {};
    }

    auto counted = count();

    // A stopped count ended early: its figure is not the file's.
    if (counted.frames < 0 || api::shouldStop())
        return {};

    if (identity.has_value())
        keep (*identity, counted);

    return counted;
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
