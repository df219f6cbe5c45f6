#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace quill_ark
{

/** The kept-downloads index in memory: for each stem uri, the value the
    index holds for it (the kept file's absolute path), oldest first. Uris are
    looked up through a plain map and never pooled as juce::Identifier: a
    heavy user's index holds tens of thousands of them, for years.

    Its text is the index file's format: one JSON object in JUCE's multi-line
    layout with CR LF line ends. Reading and writing share one bound, so an
    index that fits() reads back whole. A value type; any thread. */
class KeptIndex
{
public:
    /** The most entries an index holds, read or written. */
    static constexpr int maxEntries = 100000;

    /** The longest index text, read or written, in bytes. */
    static constexpr juce::int64 maxBytes = 32 * 1024 * 1024;

    struct Entry
    {
        juce::String uri;
        /** As the file holds it: a path text, or whatever the user wrote. */
        juce::var value;
    };

    /** One change asked of the index: the uri's path recorded, or, with an
        empty path, the uri's entry removed. */
    struct Change
    {
        juce::String uri;
        juce::String path;

        bool removes() const noexcept { return path.isEmpty(); }
    };

    /** The index a text holds; nullopt when the text is not a JSON object
        or holds more entries than maxEntries (which logs a warning). */
    static std::optional<KeptIndex> fromText (const juce::String& text);

    /** The text of the index as the file holds it. */
    std::string toText() const;

    /** Whether toText() stays within maxEntries and maxBytes. */
    bool fits() const;

    int size() const noexcept { return (int) entries.size(); }
    bool isEmpty() const noexcept { return entries.empty(); }
    const std::vector<Entry>& getEntries() const noexcept { return entries; }

    bool contains (const juce::String& uri) const;

    /** The uri's path text; empty when it has none or its value is not a
        text. */
    juce::String pathOf (const juce::String& uri) const;

    /** How many entries hold this path text; without going through them. */
    int timesNamed (const juce::String& path) const;

    /** Records the path for the uri: a new uri goes last, a known one keeps
        its place. */
    void set (const juce::String& uri, const juce::String& path);

    /** Removes the uri's entry; false when there was none. */
    bool remove (const juce::String& uri);

    /** Whether apply() would change anything. */
    bool wouldChange (const Change& change) const;

    /** Records or removes as the change says; false when the index already
        was as asked. */
    bool apply (const Change& change);

    /** Removes every entry, except the one of keep, that the test picks;
        returns how many went. */
    int removeIf (const juce::String& keep, const std::function<bool (const Entry&)>& test);

    /** Removes the oldest entries, never the one of keep, until the index
        fits() or only keep is left; returns the uris removed, oldest first. */
    juce::StringArray removeOldestToFit (const juce::String& keep);

private:
    std::vector<Entry> entries;
    std::unordered_map<juce::String, size_t> places;
    /** For each path text, how many entries hold it. */
    std::unordered_map<juce::String, int> pathCounts;

    void placeAll();
    void countPath (const juce::var& value, int delta);
    std::vector<size_t> lineBytes() const;
};

} // namespace quill_ark
