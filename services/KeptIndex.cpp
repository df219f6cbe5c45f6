/*
 * Keeps an ordered list of uri and value entries together with two hash maps derived from it: the
 * place of each uri in the list, and a count of the entries holding each path text. Look-ups read
 * the maps. A removal that takes entries out of the list shifts those behind them, so it ends by
 * rebuilding both maps through placeAll. Measuring and writing share lineOf, which keeps the
 * computed size equal to the bytes of the text. Long passes ask a Stop, and a stopped one can
 * leave list and maps out of step.
 */
#include "KeptIndex.h"

#include "foundation/JsonParse.h"

#include <algorithm>

namespace quill_ark
{
namespace
{
/** One entry as JUCE's multi-line layout writes a property at the first
    level: ASCII only, since every other character is escaped. */
juce::String lineOf (const KeptIndex::Entry& entry)
{
    // A value that is not text, such as a number or nested object the user wrote, is rendered on a
    // single line, so each entry still takes one line of the file.
    const auto value = entry.value.isString() ? "\"" + juce::JSON::escapeString (entry.value.toString()) + "\""
                                              : juce::JSON::toString (entry.value, true);
    return "  \"" + juce::JSON::escapeString (entry.uri) + "\": " + value;
}

constexpr size_t lineEndBytes = 2;  // CR LF
constexpr size_t separatorBytes = 1 + lineEndBytes;

/** Whether a pass over the entries is to stop, asked at each entry: the
    stop itself is asked every `every` entries (a thousand of the passes
    that only touch memory, a millisecond or so), and once it said so, the
    answer stays. */
class Stopping
{
public:
    explicit Stopping (const KeptIndex::Stop& s, size_t askEvery = 1024) : stop (s), every (askEvery) {}

    bool operator() ()
    {
        // The first question comes at the 1024th call by default, so a pass over 500 entries runs
        // to its end without asking. Testing the stored answer first means the stop is not called
        // again once it said yes.
        stopped = stopped || (++asked % every == 0 && stop != nullptr && stop());
        return stopped;
    }

private:
    const KeptIndex::Stop& stop;
    const size_t every;
    size_t asked = 0;
    bool stopped = false;
};

/** The bytes of the whole text: "{", a line end, the lines joined by "," and
    a line end, a line end after the last, "}". */
juce::int64 textBytes (const std::vector<size_t>& lines)
{
    // The frame is 4 bytes, which is also the whole text of an empty index. With uri a and path /b
    // the line is 11 bytes, so the total is 4 + 11 + 3 - 1 = 17, the 1 being the comma the last
    // line does without.
    juce::int64 total = 1 + (juce::int64) lineEndBytes + 1;

    for (const auto bytes : lines)
        total += (juce::int64) (bytes + separatorBytes);

    return lines.empty() ? total : total - 1;
}
} // namespace

std::optional<KeptIndex> KeptIndex::fromText (const juce::String& text, const Stop& stop)
{
    auto parsed = json::parseMembers (text, "the kept-downloads index", maxEntries, stop);

    if (parsed.outcome != json::Outcome::parsed && parsed.outcome != json::Outcome::stopped)
        return std::nullopt;

    KeptIndex index;
    index.entries.reserve (parsed.members.size());

    for (auto& member : parsed.members)
        index.entries.push_back ({ std::move (member.first), std::move (member.second) });

    // A stopped parse leaves the maps empty: the caller throws the index away, so filling them
    // would only delay the stop.
    if (parsed.outcome == json::Outcome::parsed)
        index.placeAll (stop);

    return index;
}

bool KeptIndex::clearInSteps (const Stop& stop)
{
    Stopping stopping (stop);

    while (! places.empty())
        if (stopping())
            return false;
        else
            places.erase (places.begin());

    while (! pathCounts.empty())
        if (stopping())
            return false;
        else
            pathCounts.erase (pathCounts.begin());

    // Taken from the back, where removing an entry moves none of the others.
    while (! entries.empty())
        if (stopping())
            return false;
        else
            entries.pop_back();

    return true;
}

KeptIndex KeptIndex::copy (const Stop& stop, size_t room) const
{
    KeptIndex copied;
    copied.entries.reserve (entries.size() + room);

    Stopping stopping (stop);

    for (size_t i = 0; i < entries.size() && ! stopping(); ++i)
        copied.entries.push_back (entries[i]);

    // The maps get the same extra room as the list, so later additions within it cause no rehash
    // either.
    copied.placeAll (stop, room);
    return copied;
}

std::string KeptIndex::toText (const Stop& stop) const
{
    std::string text ("{\r\n");
    Stopping stopping (stop);

    for (size_t i = 0; i < entries.size() && ! stopping(); ++i)
    {
        const auto line = lineOf (entries[i]);
        text.append (line.toRawUTF8(), line.getNumBytesAsUTF8());
        text.append (i + 1 < entries.size() ? ",\r\n" : "\r\n");
    }

    text.append ("}");
    return text;
}

bool KeptIndex::fits (const Stop& stop) const
{
    // A stopped measurement covers only part of the lines and can make a full index seem to fit,
    // so the result counts only if the stop did not fire.
    return size() <= maxEntries && textBytes (lineBytes (stop)) <= maxBytes;
}

bool KeptIndex::contains (const juce::String& uri) const
{
    return places.find (uri) != places.end();
}

juce::String KeptIndex::pathOf (const juce::String& uri) const
{
    const auto place = places.find (uri);

    if (place == places.end() || ! entries[place->second].value.isString())
        return {};

    return entries[place->second].value.toString();
}

int KeptIndex::timesNamed (const juce::String& path) const
{
    const auto count = pathCounts.find (path);
    return count == pathCounts.end() ? 0 : count->second;
}

void KeptIndex::set (const juce::String& uri, const juce::String& path)
{
    // The size before the push is the place the new entry will get. Bounds are not checked here;
    // keeping within them is left to removeOldestToFit.
    const auto [place, isNew] = places.emplace (uri, entries.size());

    if (isNew)
    {
        entries.push_back ({ uri, path });
    }
    else
    {
        // The old path must be uncounted before it is overwritten. Setting the same path again
        // takes its count down by one and back up.
        countPath (entries[place->second].value, -1);
        entries[place->second].value = path;
    }

    countPath (path, 1);
}

bool KeptIndex::remove (const juce::String& uri)
{
    return removeIf ({}, [&] (const Entry& entry) { return entry.uri == uri; }) > 0;
}

bool KeptIndex::wouldChange (const Change& change) const
{
    const auto place = places.find (change.uri);

    if (change.removes())
        return place != places.end();

    // A missing uri is compared as a void value, which is not text, so recording a path for it
    // counts as a change, as does replacing a value that is not text.
    const auto& value = place == places.end() ? juce::var() : entries[place->second].value;
    return ! (value.isString() && value.toString() == change.path);
}

bool KeptIndex::apply (const Change& change)
{
    if (! wouldChange (change))
        return false;

    if (change.removes())
        remove (change.uri);
    else
        set (change.uri, change.path);

    return true;
}

int KeptIndex::removeIf (const juce::String& keep, const std::function<bool (const Entry&)>& test, const Stop& stop)
{
    // The test may wait for the disk (whether an entry's file is there):
    // the stop is asked at every entry.
    Stopping stopping (stop, 1);
    const auto kept = std::stable_partition (entries.begin(), entries.end(), [&] (const Entry& entry)
    {
        // An empty keep protects nothing, not even an entry whose uri is empty. Once stopped, the
        // remaining entries are kept untested, so no further disk look-ups are made.
        return (keep.isNotEmpty() && entry.uri == keep) || stopping() || ! test (entry);
    });
    const auto removed = (int) std::distance (kept, entries.end());

    // With nothing removed, the partition has left each entry where it was and the maps still
    // hold.
    if (removed > 0)
    {
        entries.erase (kept, entries.end());
        placeAll (stop);
    }

    return removed;
}

juce::StringArray KeptIndex::removeOldestToFit (const juce::String& keep, const Stop& stop)
{
    const auto lines = lineBytes (stop);

    // Asked directly, since a stopped lineBytes returns fewer lines than there are entries and
    // lines[i] below would run past the end. This relies on a stop that keeps saying yes once it
    // has.
    if (stop != nullptr && stop())
        return {};

    auto bytes = textBytes (lines);
    auto count = size();
    juce::StringArray removed;
    std::vector<bool> goes (entries.size(), false);

    // Entries are only marked here, with the size counted down as they go. With 100,002 short
    // entries and keep at place 0, places 1 and 2 are marked and the loop ends at 100,000.
    for (size_t i = 0; i < entries.size() && (count > maxEntries || bytes > maxBytes); ++i)
    {
        if (entries[i].uri == keep)
            continue;

        goes[i] = true;
        removed.add (entries[i].uri);
        --count;
        bytes -= (juce::int64) (lines[i] + separatorBytes);
    }

    if (! removed.isEmpty())
    {
        Stopping stopping (stop);
        size_t next = 0;

        // Closes all gaps in one pass instead of shifting the list for each removal: with only
        // place 1 of three marked, entry 2 moves to place 1 and next ends at 2, the new size.
        for (size_t i = 0; i < entries.size() && ! stopping(); ++i)
            if (! goes[i])
                entries[next++] = std::move (entries[i]);

        // Stopped, it is left as it is, unfit for use: what the caller
        // throws away is not freed here.
        if (stopping())
            return removed;

        entries.resize (next);
        placeAll (stop);
    }

    return removed;
}

void KeptIndex::placeAll (const Stop& stop, size_t room)
{
    places.clear();
    places.reserve (entries.size() + room);
    pathCounts.clear();
    pathCounts.reserve (entries.size() + room);
    Stopping stopping (stop);

    for (size_t i = 0; i < entries.size() && ! stopping(); ++i)
    {
        // Should a uri occur twice in the list, the later place wins, while the paths of both
        // entries are counted.
        places[entries[i].uri] = i;
        countPath (entries[i].value, 1);
    }
}

void KeptIndex::countPath (const juce::var& value, int delta)
{
    if (! value.isString())
        return;

    auto& count = pathCounts[value.toString()];
    count += delta;

    // Dropping a count at zero keeps the map to paths some entry still holds. The reference count
    // is dead after this.
    if (count <= 0)
        pathCounts.erase (value.toString());
}

std::vector<size_t> KeptIndex::lineBytes (const Stop& stop) const
{
    std::vector<size_t> lines;
    lines.reserve (entries.size());
    Stopping stopping (stop);

    for (size_t i = 0; i < entries.size() && ! stopping(); ++i)
        lines.push_back (lineOf (entries[i]).getNumBytesAsUTF8());

    return lines;
}

} // namespace quill_ark
