#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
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

    /** Asked by the passes over all the entries, every thousand of them (a
        millisecond or so; removeIf at each), whether to stop: work that
        must end soon (the library unloading) is not held up by a full
        index. What a stopped pass made or left is unfit for use: the
        caller, asking the same again, sees it stopped and throws it away.
        Empty: never stop. */
    using Stop = std::function<bool()>;

    /** The index a text holds; nullopt when the text is not a JSON object
        or holds more entries than maxEntries (which logs a warning). When
        stopped, what it read so far, unfit for use. */
    static std::optional<KeptIndex> fromText (const juce::String& text, const Stop& stop = {});

    /** Empties the index in steps that may stop: a heavy user's index is
        100,000 entries, each an allocation of its own, which take longer to
        free than the library's end may. True once it is empty; false when
        stopped midway, the index then holding what is left of it. */
    bool clearInSteps (const Stop& stop);

    /** The text of the index as the file holds it. */
    std::string toText (const Stop& stop = {}) const;

    /** Whether toText() stays within maxEntries and maxBytes. */
    bool fits (const Stop& stop = {}) const;

    /** A copy of the index, made in passes that may stop, with room for
        `room` more entries: adding that many moves none of the others (a
        heavy user's 100,000 entries take milliseconds to move, and more to
        be handed memory of their own, with no stop asked meanwhile). */
    KeptIndex copy (const Stop& stop, size_t room = 0) const;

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
        returns how many went. The stop is asked before each test. */
    int removeIf (const juce::String& keep, const std::function<bool (const Entry&)>& test, const Stop& stop = {});

    /** Removes the oldest entries, never the one of keep, until the index
        fits() or only keep is left; returns the uris removed, oldest first. */
    juce::StringArray removeOldestToFit (const juce::String& keep, const Stop& stop = {});

private:
    std::vector<Entry> entries;
    std::unordered_map<juce::String, size_t> places;
    /** For each path text, how many entries hold it. */
    std::unordered_map<juce::String, int> pathCounts;

    void placeAll (const Stop& stop = {}, size_t room = 0);
    void countPath (const juce::var& value, int delta);
    std::vector<size_t> lineBytes (const Stop& stop = {}) const;
};

} // namespace quill_ark
