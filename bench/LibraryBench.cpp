// A library answer of 40,000 stems: the worker turns the history run into
// sets (reading no more than an answer may hold) and the message thread
// collects the uris of an answer holding all 40,000. The baseline gathers
// the same uris by linear search, as both once did (40,000 stems froze the
// window for 42 s); it stops at the uris kept, or it would take minutes.

#include "Benchmark.h"

#include "services/LibraryItems.h"
#include "support/LibraryAnswers.h"

namespace quill_ark::bench
{
namespace
{
    constexpr int stemCount = 40000;

    double elapsedMs (const std::function<void()>& work)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        work();
        return juce::Time::getMillisecondCounterHiRes() - start;
    }
} // namespace

Measurement libraryAnswer()
{
    return { "library-answer", "a library answer of 40,000 stems: sets made on the worker and uris collected on the message thread, ms", []
    {
        const auto run = testing::historyRunOfStems (stemCount);
        juce::Array<juce::var> sets;
        juce::StringArray uris, linearUris;

        Figure f;
        f.unit = "ms";

        for (int attempt = 0; attempt < 3; ++attempt)
        {
            sets.clear();
            const auto ms = elapsedMs ([&]
            {
                library::AnswerBudget budget ({});
                library::addSetsOfRun (run, sets, budget);
                uris = library::collectUris (run);
            });

            f.value = attempt == 0 ? ms : juce::jmin (f.value, ms);
        }

        f.baseline = elapsedMs ([&]
        {
            for (const auto& record : *run["items"].getArray())
                if (linearUris.size() < library::mostUrisPerAnswer)
                    linearUris.addIfNotAlreadyThere (record["uri"].toString());
        });

        f.baselineName = "the same uris by linear search";
        f.goal = "under 50 ms, a few frames of the message thread";

        auto items = 0;

        for (const auto& set : sets)
            items += set["result"]["items"].size();

        const auto sameUris = uris == linearUris;
        f.met = f.value < 50.0 && sameUris && items == library::mostItemsPerAnswer;
        f.note = juce::String (items) + " of " + juce::String (stemCount) + " stems kept, " + juce::String (uris.size()) + " uris collected"
                 + (sameUris ? juce::String() : juce::String (": THE URIS DIFFER FROM THE BASELINE'S"));

        if (items == 0 || uris.isEmpty())
            f.nothingMeasured = "the answer gave no sets or no uris";

        return f;
    } };
}

} // namespace quill_ark::bench
