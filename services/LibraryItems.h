#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace quill_ark::library
{

/** The most items (liked items, found items, history stems) one answer
    gives the page, fifty of the largest pages the page asks for; a larger
    answer is cut there. */
constexpr int mostItemsPerAnswer = 5000;

/** The most distinct uris collectUris gathers from one answer. */
constexpr int mostUrisPerAnswer = 10000;

/** How much more of one answer may be read: a count of items left and a
    stop request, both checked once per record. Used by one thread. */
class AnswerBudget
{
public:
    explicit AnswerBudget (std::function<bool()> stopRequested, int items = mostItemsPerAnswer);

    /** True when one more record may be read, and counts it; false once
        the items are spent or a stop was asked for. */
    bool takeOne();

    /** Whether no more records may be read: the items ran out, or a stop
        was asked for. */
    bool hasEnded();

    /** Whether records were left unread because the items ran out. */
    bool wasCut() const noexcept { return cut; }

    /** How many records were read. */
    int taken() const noexcept { return allowed - itemsLeft; }

private:
    std::function<bool()> stopRequested;
    int allowed;
    int itemsLeft;
    bool cut = false;
    bool stopped = false;
};

/** The page's item for one record of the liked library. Every key is
    present; values the record lacks take the page's defaults (null, or 0
    for numbers). Pure; any thread. */
juce::var toLikedItem (const juce::var& record);

/** The page's item for one stem record of the history. "liked" is present
    only when the record says whether it is a favourite. Pure; any thread. */
juce::var toHistoryItem (const juce::var& record);

/** Appends the output sets of one history run, in order: one set per
    variation array, then one for the records that stood loose in the run,
    empty groups skipped. Sets are numbered from "Output Set 01" within each
    run. A run without an "items" array adds nothing. Each record takes one
    from the budget; reading ends where the budget says so. Any thread. */
void addSetsOfRun (const juce::var& run, juce::Array<juce::var>& sets, AnswerBudget& budget);

/** How many stem records the history runs hold, as addSetsOfRun reads
    them: each element of a run's "items" array counts one, a variation
    array one per element. Pure; any thread. */
int recordsOfRuns (const juce::Array<juce::var>& runs);

/** The distinct texts of a genre array in first-seen order, joined with
    ", "; "" for anything that is not an array. Pure; any thread. */
juce::String joinGenres (const juce::var& genres);

/** Every "uri" value anywhere in a JSON value (items, sets' items, ...)
    as text, each distinct text once (case-sensitive; the empty text too), in
    the order met, up to mostUrisPerAnswer of them. A "uri" value is not
    searched further. Linear in the size of the value. Pure; any thread. */
juce::StringArray collectUris (const juce::var& value);

/** A JSON number (or numeric text) as an int clamped into [lowest,
    highest]; the fallback when the value is absent, not a number or NaN.
    Huge and fractional numbers never overflow the conversion. Pure. */
int clampedInteger (const juce::var& value, int fallback, int lowest, int highest);

/** "Output Set " and the 1-based number, at least two digits. */
juce::String setName (int number);

} // namespace quill_ark::library
