#include "AudioLengths.h"

#include "CancelToken.h"
#include "FileStamp.h"

#include <deque>
#include <map>
#include <mutex>

namespace quill_ark::audio_lengths
{
namespace
{
/** A file as it was counted: its path and its stamp (see FileStamp), so a
    file rewritten in place with its size and modification time put back,
    or replaced by a rename, is counted again. */
struct Identity
{
    juce::String path;
    FileStamp stamp;

    bool operator< (const Identity& other) const
    {
        return path != other.path ? path < other.path : stamp < other.stamp;
    }
};

/** Nothing when the file cannot be looked at: it is then neither known nor
    remembered. */
std::optional<Identity> identityOf (const juce::File& file)
{
    auto stamp = file_stamp::of (file);

    if (! stamp.found())
        return std::nullopt;

    return Identity { file.getFullPathName(), stamp };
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
