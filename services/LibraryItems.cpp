/*
 * Turns the service's JSON records into the objects the page reads: liked items, history stems,
 * and the named sets a history run is split into. The converters build new objects and fill
 * missing fields with defaults, so a sparse record still yields an item. AnswerBudget is the state
 * shared between loops: a caller makes one per answer, takes one unit before converting a record
 * and stops at the first refusal, and addSetsOfRun draws on the same budget run after run.
 * recordsOfRuns counts without a budget, so a caller can work out how many records stayed unread.
 */
#include "LibraryItems.h"

#include "foundation/JsonReading.h"

#include <limits>
#include <unordered_set>
#include <vector>

namespace quill_ark::library
{
namespace
{
/** A property taken over unchanged; the fallback when the record lacks it
    (a present null stays null). */
juce::var copied (const juce::var& record, const char* key, const juce::var& fallback = {})
{
    const juce::Identifier name (key);

    // Presence is tested before reading because getProperty gives null for a missing key as well
    // as for a stored null, and just the missing key may take the fallback. With fallback 0,
    // {"bpm": null} stays null while {} gives 0.
    if (auto* object = record.getDynamicObject(); object != nullptr && object->hasProperty (name))
        return object->getProperty (name);

    return fallback;
}

/** Text of a plain value; "" for objects, arrays and nothing at all, which
    JUCE would otherwise render as placeholder text. */
juce::String plainText (const juce::var& value)
{
    if (value.isObject() || value.isArray() || value.isVoid() || value.isUndefined()
        || value.isMethod() || value.isBinaryData())
        return {};

    return value.toString();
}

// The index counts from 0 in the uuid and from 1 in the name: run "r" with index 0 gives "r-0" and
// "Output Set 01". The counts, prompt mode and context are the run's own values, repeated in its
// sets, so actualCount need not equal the size of items.
juce::var newSet (const juce::var& run, const juce::String& runUuid, int index, juce::Array<juce::var> items)
{
    auto* result = new juce::DynamicObject();
    result->setProperty ("promptMode", copied (run, "promptMode"));
    result->setProperty ("requestedCount", copied (run, "requestedCount", 0));
    result->setProperty ("actualCount", copied (run, "actualCount", 0));
    result->setProperty ("context", copied (run, "context"));
    result->setProperty ("items", std::move (items));

    auto* set = new juce::DynamicObject();
    set->setProperty ("uuid", runUuid + "-" + juce::String (index));
    set->setProperty ("name", setName (index + 1));
    set->setProperty ("createdAt", copied (run, "createdAt"));
    // A juce::var holds a DynamicObject by reference count, so wrapping the raw pointer hands over
    // ownership and nothing here deletes it.
    set->setProperty ("result", juce::var (result));
    return juce::var (set);
}
} // namespace

AnswerBudget::AnswerBudget (std::function<bool()> stop, int items)
    : stopRequested (std::move (stop)), allowed (items), itemsLeft (items)
{
}

bool AnswerBudget::hasEnded()
{
    // A stop is remembered, so once the callback has said yes it is not asked again and the budget
    // cannot reopen. An empty callback means that just the item count limits the reading.
    if (! stopped && stopRequested != nullptr && stopRequested())
        stopped = true;

    return stopped || cut;
}

bool AnswerBudget::takeOne()
{
    // The stop is checked before the count, so a stopped reading is not marked as cut even when no
    // items are left.
    if (hasEnded())
        return false;

    if (itemsLeft <= 0)
    {
        // The cut is set by the request after the last item, not by taking the last one. With 5000
        // allowed, an answer of exactly 5000 records is not cut; the 5001st request sets it and
        // taken() stays at 5000.
        cut = true;
        return false;
    }

    --itemsLeft;
    return true;
}

int clampedInteger (const juce::var& value, int fallback, int lowest, int highest)
{
    // The bounds are ints, so a result within them fits the narrowing cast.
    return (int) api::clampedInteger (value, fallback, lowest, highest);
}

juce::String setName (int number)
{
    // Padding adds zeros but does not shorten: 7 gives "Output Set 07" and 100 gives "Output Set
    // 100".
    return "Output Set " + juce::String (number).paddedLeft ('0', 2);
}

juce::String joinGenres (const juce::var& genres)
{
    juce::StringArray distinct;

    // Elements without plain text are skipped, so no empty entry or stray comma appears.
    // Duplicates are compared with case: ["Pop", "Pop", "pop"] gives "Pop, pop".
    if (auto* list = genres.getArray())
        for (const auto& genre : *list)
            if (const auto text = plainText (genre); text.isNotEmpty())
                distinct.addIfNotAlreadyThere (text, false);

    return distinct.joinIntoString (", ");
}

juce::StringArray collectUris (const juce::var& value)
{
    juce::StringArray uris;
    std::unordered_set<juce::String> seen;

    // Walked with a stack rather than recursion: the answer holds values
    // copied from the server, nested as deep as it likes. Children are
    // pushed last first, so they come off in their order; a "uri" value is
    // pushed as text to take where it stands, and what it holds is not searched.
    // The values stay where they are in `value`, which outlives the walk.
    struct Pending
    {
        const juce::var* value;
        bool isUri = false;
    };

    // For {"uri": "a", "items": [{"uri": "b"}]} the properties are pushed as items, then uri. The
    // uri comes off first and gives "a", then items is opened and gives "b".
    std::vector<Pending> pending { { &value, false } };
    const juce::Identifier uriKey ("uri");

    while (! pending.empty() && uris.size() < mostUrisPerAnswer)
    {
        // The entry is copied before pop_back, since the pushes below may reallocate the vector
        // and would leave a reference dangling.
        const auto next = pending.back();
        pending.pop_back();

        if (next.isUri)
        {
            // An object or a list has no text of its own.
            if (! next.value->isObject() && ! next.value->isArray())
                if (auto text = next.value->toString(); seen.insert (text).second)
                    uris.add (std::move (text));
        }
        else if (const auto* list = next.value->getArray())
        {
            for (int i = list->size(); --i >= 0;)
                pending.push_back ({ &list->getReference (i), false });
        }
        else if (auto* object = next.value->getDynamicObject())
        {
            const auto& properties = object->getProperties();

            for (int i = properties.size(); --i >= 0;)
                pending.push_back ({ &properties.getValueAt (i), properties.getName (i) == uriKey });
        }
    }

    return uris;
}

juce::var toLikedItem (const juce::var& record)
{
    const auto metadata = copied (record, "metadata");
    // The pointer leads into the array that metadata holds, so metadata has to stay in scope until
    // the instrument is read below. Without metadata the lookups give null and the defaults apply.
    const auto* instruments = metadata["instruments"].getArray();

    auto* item = new juce::DynamicObject();
    // The reference uuid is named first, with the record's own uuid as the second choice.
    // fetchPage uses the same two keys in the same order for rememberRow, so the uuid shown by the
    // page is the one an unlike can find.
    item->setProperty ("uuid", api::getStringProperty (record, { "referenceUuid", "uuid" }));
    item->setProperty ("itemId", copied (record, "itemId"));
    item->setProperty ("uri", api::getStringProperty (record, { "audioUri", "uri" }));
    item->setProperty ("waveformUri", copied (record, "waveformUri"));
    item->setProperty ("waveform", copied (record, "waveform"));
    item->setProperty ("displayName", api::getStringProperty (record, { "name", "displayName" }));
    item->setProperty ("liked", true);
    item->setProperty ("duration", copied (metadata, "duration", 0));
    item->setProperty ("bpm", copied (metadata, "bpm", 0));
    item->setProperty ("key", copied (metadata, "key"));
    item->setProperty ("genre", joinGenres (metadata["genre"]));
    item->setProperty ("instrumentName", instruments != nullptr && ! instruments->isEmpty() ? plainText (instruments->getFirst()) : juce::String());
    item->setProperty ("createdAt", copied (record, "createdAt"));
    return juce::var (item);
}

juce::var toHistoryItem (const juce::var& record)
{
    auto* item = new juce::DynamicObject();
    item->setProperty ("uuid", copied (record, "uuid"));
    item->setProperty ("uri", copied (record, "uri"));
    item->setProperty ("waveformUri", copied (record, "waveformUri"));
    item->setProperty ("displayName", copied (record, "displayName"));
    item->setProperty ("instrumentName", copied (record, "instrumentName"));
    item->setProperty ("duration", copied (record, "duration", 0));
    item->setProperty ("bpm", copied (record, "bpm", 0));
    item->setProperty ("key", copied (record, "key"));
    item->setProperty ("variationIndex", copied (record, "variationIndex", 0));
    item->setProperty ("waveform", copied (record, "waveform"));

    // A favorite that is present but null converts to false, so the key still appears; leaving it
    // out is kept for records that do not mention it.
    if (auto* object = record.getDynamicObject(); object != nullptr && object->hasProperty ("favorite"))
        item->setProperty ("liked", (bool) object->getProperty ("favorite"));

    return juce::var (item);
}

int recordsOfRuns (const juce::Array<juce::var>& runs)
{
    // Summed in 64 bits and capped at the end, so the total cannot wrap to a negative int. A run
    // with items [[a, b], c] counts 3.
    juce::int64 count = 0;

    for (const auto& run : runs)
        if (const auto* records = run["items"].getArray())
            for (const auto& element : *records)
                count += element.isArray() ? element.size() : 1;

    return (int) juce::jmin (count, (juce::int64) std::numeric_limits<int>::max());
}

void addSetsOfRun (const juce::var& run, juce::Array<juce::var>& sets, AnswerBudget& budget)
{
    const auto* records = run["items"].getArray();

    if (records == nullptr)
        return;

    const auto runUuid = api::getStringProperty (run, { "uuid" });
    auto index = 0;

    // The index moves on just for groups that are added, so an empty variation array leaves no gap
    // in the set numbers or uuids.
    const auto emit = [&] (juce::Array<juce::var> group)
    {
        if (group.isEmpty())
            return;

        sets.add (newSet (run, runUuid, index, std::move (group)));
        ++index;
    };

    // Records outside the variation arrays form one last set of their own,
    // wherever they stood among the arrays.
    juce::Array<juce::var> loose;

    // Carries a refusal out of the inner loop, whose break leaves just the variation. It stays
    // true for an empty variation array, so reading goes on after one.
    auto reading = true;

    for (const auto& element : *records)
    {
        if (const auto* variation = element.getArray())
        {
            juce::Array<juce::var> group;

            for (const auto& record : *variation)
            {
                if (! (reading = budget.takeOne()))
                    break;

                group.add (toHistoryItem (record));
            }

            // Runs after a refusal too, so the records already taken from this variation are kept
            // as a shorter set. With 3 items left, [[a, b], c, [d]] gives the sets [a, b] and [c],
            // and d is refused.
            emit (std::move (group));
        }
        else if ((reading = budget.takeOne()))
        {
            loose.add (toHistoryItem (element));
        }

        if (! reading)
            break;
    }

    emit (std::move (loose));
}

} // namespace quill_ark::library
