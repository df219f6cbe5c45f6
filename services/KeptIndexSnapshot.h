#pragma once

#include "KeptIndex.h"

#include <memory>
#include <vector>

namespace quill_ark
{

/** The kept-downloads index as this process knows it at one moment: the
    index as last read or written, and the changes asked since that are not
    written yet. Looking a uri up costs the same however many entries the
    index holds. Immutable and cheap to copy; any thread. */
class KeptIndexSnapshot
{
public:
    using Changes = std::vector<KeptIndex::Change>;

    /** An empty index. */
    KeptIndexSnapshot();

    /** The index alone, without changes. */
    explicit KeptIndexSnapshot (KeptIndex index);

    /** The index as written, and the changes on top of it. An index made
        by kept_index_worker::share is never freed by the thread that holds
        its last snapshot. */
    KeptIndexSnapshot (std::shared_ptr<const KeptIndex> written, std::shared_ptr<const Changes> changes);

    bool contains (const juce::String& uri) const;

    /** The uri's path text; empty when it has none, its value is not a text
        or a change removed it. */
    juce::String pathOf (const juce::String& uri) const;

    /** Whether any entry holds this path text. */
    bool namesPath (const juce::String& path) const;

    /** The index with the changes made: a copy, which costs the size of the
        index. */
    KeptIndex toIndex() const;

private:
    std::shared_ptr<const KeptIndex> written;
    std::shared_ptr<const Changes> changes;

    /** The newest change of the uri; null when there is none. */
    const KeptIndex::Change* changeOf (const juce::String& uri) const;
};

} // namespace quill_ark
