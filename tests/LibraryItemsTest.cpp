/*
 * Pins down how the service's JSON becomes the records the page shows, and how page requests and
 * their paging are worked out. History runs go through addSetsOfRun(), which appends numbered sets
 * to an array and draws on an AnswerBudget that bounds the work; liked rows and uris have their
 * own readers. The LibraryPaging tests cover the static helpers of LibraryService that read the
 * pagination, build the path and vet ids. The functions are called directly on parsed text,
 * without a server or a message loop, and most results are compared as tables of input and
 * expected output.
 */
#include "services/LibraryItems.h"
#include "services/LibraryService.h"
#include "support/LibraryAnswers.h"

#include <gtest/gtest.h>

using namespace quill_ark;

namespace
{
juce::var json (const juce::String& text) { return juce::JSON::parse (text); }
// Printing on one line makes the order of the properties part of the comparison, as well as their
// names and values.
juce::String line (const juce::var& value) { return juce::JSON::toString (value, true); }

/** Each set as "uuid name: item uuids". */
juce::StringArray describeSets (const juce::String& runs)
{
    juce::Array<juce::var> sets;
    const auto parsed = json (runs);
    // All runs share one budget, as the runs of a single answer would. The empty function means
    // that nothing ever asks the reading to stop.
    library::AnswerBudget budget ({});

    // getArray() returns null for anything but an array, so the text passed in has to be a JSON
    // array.
    for (const auto& run : *parsed.getArray())
        library::addSetsOfRun (run, sets, budget);

    juce::StringArray described;

    for (const auto& set : sets)
    {
        juce::StringArray uuids;

        for (const auto& item : *set["result"]["items"].getArray())
            uuids.add (item["uuid"].toString());

        described.add (set["uuid"].toString() + " " + set["name"].toString() + ": " + uuids.joinIntoString (","));
    }

    return described;
}
} // namespace

TEST (LibraryItems, HistoryRunsBecomeNumberedOutputSets)
{
    struct Case
    {
        const char* runs;
        juce::StringArray sets;
    };

    // The uuid suffix counts from 0 and the name from 01. An empty inner list yields no set and
    // uses up no number, so the list after it is still U-0. A run whose items are missing, empty
    // or not a list yields nothing. A run without a uuid leaves the part before the dash empty,
    // and a numeric one is turned into text.
    const std::vector<Case> cases {
        { R"([{"uuid":"U","items":[[{"uuid":"a"},{"uuid":"b"}],[{"uuid":"c"},{"uuid":"d"}]]}])", { "U-0 Output Set 01: a,b", "U-1 Output Set 02: c,d" } },
        { R"([{"uuid":"U","items":[{"uuid":"a"},{"uuid":"b"},{"uuid":"c"}]}])", { "U-0 Output Set 01: a,b,c" } },
        // Loose records form the last set, wherever they stood.
        { R"([{"uuid":"U","items":[{"uuid":"A"},[{"uuid":"B"}],{"uuid":"C"}]}])", { "U-0 Output Set 01: B", "U-1 Output Set 02: A,C" } },
        { R"([{"uuid":"U","items":[[],[{"uuid":"A"}]]}])", { "U-0 Output Set 01: A" } },
        { R"([{"uuid":"U"},{"uuid":"V","items":[]},{"uuid":"W","items":{"x":1}},{"uuid":"X","items":"text"}])", {} },
        // Each run counts from 01.
        { R"([{"uuid":"U","items":[[{"uuid":"a"}]]},{"uuid":"V","items":[[{"uuid":"b"}]]}])", { "U-0 Output Set 01: a", "V-0 Output Set 01: b" } },
        { R"([{"items":[[{"uuid":"a"}],[{"uuid":"b"}]]}])", { "-0 Output Set 01: a", "-1 Output Set 02: b" } },
        { R"([{"uuid":7,"items":[[{"uuid":"a"}]]}])", { "7-0 Output Set 01: a" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.runs);
        EXPECT_EQ (describeSets (c.runs), c.sets);
    }
}

TEST (LibraryItems, SetNamesHaveAtLeastTwoDigits)
{
    const std::vector<std::pair<int, const char*>> cases { { 1, "Output Set 01" }, { 9, "Output Set 09" }, { 10, "Output Set 10" }, { 100, "Output Set 100" } };

    for (const auto& [number, name] : cases)
        EXPECT_EQ (library::setName (number), name);

    juce::String items;
    // Builds a hundred lists of one stem each, so that each stem becomes its own set. The index
    // runs one behind the name: s9 is in U-9, which is Output Set 10.
    for (int i = 0; i < 100; ++i)
        items << (i > 0 ? "," : "") << "[{\"uuid\":\"s" << i << "\"}]";

    const auto sets = describeSets ("[{\"uuid\":\"U\",\"items\":[" + items + "]}]");
    ASSERT_EQ (sets.size(), 100);
    EXPECT_EQ (sets[9], "U-9 Output Set 10: s9");
    EXPECT_EQ (sets[99], "U-99 Output Set 100: s99");
}

TEST (LibraryItems, ASetCarriesItsRunsResultWithDefaults)
{
    juce::Array<juce::var> sets;
    library::AnswerBudget budget ({});
    // Both runs append to the same array: the first fills in every field of the run, the second
    // only its uuid and items. Missing text and objects then become null, and missing numbers
    // become 0.
    library::addSetsOfRun (json (R"({"uuid":"U","createdAt":"2026-01-02","promptMode":"text","requestedCount":4,"actualCount":3,"context":{"bpm":90},"items":[{"uuid":"a"}]})"), sets, budget);
    library::addSetsOfRun (json (R"({"uuid":"V","items":[{"uuid":"b"}]})"), sets, budget);

    ASSERT_EQ (sets.size(), 2);
    EXPECT_EQ (line (sets[0]),
               R"({"uuid": "U-0", "name": "Output Set 01", "createdAt": "2026-01-02", "result": {"promptMode": "text", "requestedCount": 4, "actualCount": 3, "context": {"bpm": 90}, "items": [{"uuid": "a", "uri": null, "waveformUri": null, "displayName": null, "instrumentName": null, "duration": 0, "bpm": 0, "key": null, "variationIndex": 0, "waveform": null}]}})");
    EXPECT_EQ (line (sets[1]["result"]),
               R"({"promptMode": null, "requestedCount": 0, "actualCount": 0, "context": null, "items": [{"uuid": "b", "uri": null, "waveformUri": null, "displayName": null, "instrumentName": null, "duration": 0, "bpm": 0, "key": null, "variationIndex": 0, "waveform": null}]})");
}

TEST (LibraryItems, HistoryItemsCopyTheirRecordAndSayLikedOnlyWhenTold)
{
    // "favorite" comes out as "liked", and the unknown "extra" is dropped.
    const auto full = library::toHistoryItem (json (R"({"uuid":"s","uri":"u","waveformUri":"w","displayName":"Bass","instrumentName":"bass","duration":8.5,"bpm":120,"key":"C minor","variationIndex":2,"waveform":[1,2],"favorite":true,"extra":1})"));
    EXPECT_EQ (line (full), R"({"uuid": "s", "uri": "u", "waveformUri": "w", "displayName": "Bass", "instrumentName": "bass", "duration": 8.5, "bpm": 120, "key": "C minor", "variationIndex": 2, "waveform": [1, 2], "liked": true})");

    // A "favorite" of false or null still reads as not liked. The third check looks for the
    // property itself, because reading a missing property would also convert to false and hide the
    // difference.
    EXPECT_FALSE ((bool) library::toHistoryItem (json (R"({"favorite":false})"))["liked"]);
    EXPECT_FALSE ((bool) library::toHistoryItem (json (R"({"favorite":null})"))["liked"]);
    EXPECT_FALSE (library::toHistoryItem (json (R"({"uuid":"s"})")).getDynamicObject()->hasProperty ("liked"));
    // A present null stays null; only an absent number becomes 0.
    EXPECT_TRUE (library::toHistoryItem (json (R"({"bpm":null})"))["bpm"].isVoid());
    // A record that is not an object still gives an item, with its fields left void.
    EXPECT_TRUE (library::toHistoryItem (json (R"("not a record")"))["uuid"].isVoid());
}

TEST (LibraryItems, LikedItemsReadTheirRecordAndMetadata)
{
    // Several fields have a second source. The uuid comes from "referenceUuid" before the row's
    // own, the uri from "audioUri" before "uri", and the empty "name" gives way to "displayName".
    // In the genre list the repeated "pop", the empty text and the object are left out, giving
    // "pop, rock". Only the first instrument is used.
    const auto item = library::toLikedItem (json (R"({"uuid":"row-1","referenceUuid":"ref-1","itemId":"i-1","audioUri":"a.mp3","uri":"b.mp3","waveformUri":"w","waveform":null,"name":"","displayName":"Shown","createdAt":"t","metadata":{"duration":4,"bpm":100,"key":"A","genre":["pop","rock","pop","",{"x":1}],"instruments":["piano","bass"]}})"));
    EXPECT_EQ (line (item), R"({"uuid": "ref-1", "itemId": "i-1", "uri": "a.mp3", "waveformUri": "w", "waveform": null, "displayName": "Shown", "liked": true, "duration": 4, "bpm": 100, "key": "A", "genre": "pop, rock", "instrumentName": "piano", "createdAt": "t"})");

    // Without a "referenceUuid" the row's own uuid is used. A genre given as plain text is not a
    // list and gives an empty string, as does the empty list of instruments.
    const auto bare = library::toLikedItem (json (R"({"uuid":"row-2","metadata":{"genre":"pop","instruments":[]}})"));
    EXPECT_EQ (line (bare), R"({"uuid": "row-2", "itemId": null, "uri": "", "waveformUri": null, "waveform": null, "displayName": "", "liked": true, "duration": 0, "bpm": 0, "key": null, "genre": "", "instrumentName": "", "createdAt": null})");
}

TEST (LibraryPaging, ThePaginationDecidesWhetherMorePagesFollow)
{
    struct Case
    {
        const char* response;
        int jobPage, jobLimit;
        int page;
        bool hasMore;
        int total;
    };

    // More pages follow when page × limit is below the count: 3 × 20 = 60 leaves nothing of 60 but
    // one item of 61. A missing page or limit is taken from the job, so a count of 41 alone is set
    // against 2 × 20 = 40. Values that are present but too small are raised to 1 instead: with
    // limit 0 the sum is 1 × 1, below 5. An unreadable page also becomes 1, not the job's 5.
    const std::vector<Case> cases {
        { R"({})", 4, 20, 4, false, 0 },
        { R"("not an object")", 2, 20, 2, false, 0 },
        { R"({"pagination":{"page":3,"limit":20,"count":60}})", 1, 20, 3, false, 60 },
        { R"({"pagination":{"page":3,"limit":20,"count":61}})", 1, 20, 3, true, 61 },
        { R"({"pagination":{"page":0,"limit":0,"count":5}})", 1, 20, 1, true, 5 },
        { R"({"pagination":{"count":41}})", 2, 20, 2, true, 41 },
        { R"({"pagination":{"page":-7,"limit":-1,"count":2}})", 1, 20, 1, true, 2 },
        // page × limit is far beyond 32 bits: no wrap makes it look small.
        { R"({"pagination":{"page":2000000000,"limit":2000000000,"count":2147483647}})", 1, 20, 2000000000, false, 2147483647 },
        { R"({"pagination":{"page":1e300,"limit":"50","count":1e300}})", 1, 20, 2147483647, false, 2147483647 },
        { R"({"pagination":{"page":"2","limit":"50","count":101.5}})", 1, 20, 2, true, 101 },
        { R"({"pagination":{"page":"x","limit":{"a":1},"count":null}})", 5, 20, 1, false, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.response);
        LibraryService::Job job;
        job.page = c.jobPage;
        job.limit = c.jobLimit;

        const auto paging = LibraryService::pagingOf (json (c.response), job);
        EXPECT_EQ (paging.page, c.page);
        EXPECT_EQ (paging.hasMore, c.hasMore);
        EXPECT_EQ (paging.total, c.total);
    }
}

TEST (LibraryPaging, PathsSelectTheTabAndEscapeTheKeyword)
{
    struct Case
    {
        const char* tab;
        const char* keyword;
        const char* path;
    };

    // Only the exact name "liked" selects the library; "Liked" gets the history like any other
    // name. An empty keyword adds no parameter. Within a keyword the characters that would
    // otherwise divide the address are escaped, so "a=b#c/../?" stays a single value and cannot
    // change the path.
    const std::vector<Case> cases {
        { "liked", "", "/dialogs/library?page=2&limit=50" },
        { "Liked", "", "/dialogs/user/quillark/history?page=2&limit=50" },
        { "history", "", "/dialogs/user/quillark/history?page=2&limit=50" },
        { "history", "deep bass & drums", "/dialogs/user/quillark/history?page=2&limit=50&keyword=deep%20bass%20%26%20drums" },
        { "liked", "a=b#c/../?", "/dialogs/library?page=2&limit=50&keyword=a%3Db%23c%2F..%2F%3F" },
    };

    for (const auto& c : cases)
    {
        LibraryService::Job job;
        job.tab = c.tab;
        job.keyword = c.keyword;
        job.page = 2;
        job.limit = 50;
        EXPECT_EQ (LibraryService::pagePath (job), c.path);
    }
}

TEST (LibraryPaging, OnlyPlainIdsMayEnterARequestPath)
{
    // Letters, digits, hyphens and underscores pass. Below, a slash, a question mark, a space, a
    // percent sign and dots are refused, because the id becomes a part of a request path, where
    // they could alter its meaning.
    for (const auto* id : { "3f2b9c1e-0d4a-4e7b-9a61-2f5c8d7e6b10", "row_1", "A" })
        EXPECT_TRUE (LibraryService::isPlainId (id)) << id;

    for (const auto* id : { "", "..", "a/b", "a?b", "a b", "a%2Fb", "ü" })
        EXPECT_FALSE (LibraryService::isPlainId (id)) << id;

    // Each character here is allowed, so it is the length of 129 that is refused.
    EXPECT_FALSE (LibraryService::isPlainId (juce::String::repeatedString ("a", 129)));
}

TEST (LibraryItems, CollectUrisFindsEveryUriOnceInFirstSeenOrder)
{
    struct Case
    {
        const char* json;
        juce::StringArray uris;
    };

    // Uris are listed in document order at any depth, and repeats are skipped. Both the property
    // name and the value are case-sensitive: "URI" is ignored, while "x" and "X" count as two. An
    // empty string is kept and the number 7 becomes text. An object under "uri" is neither listed
    // nor searched, so "inner" does not appear.
    const std::vector<Case> cases {
        { R"({"items":[{"uri":"a"},{"uri":"b"}],"sets":[{"result":{"items":[{"uri":"b"},{"uri":"c","waveform":{"uri":"d"}}]}}]})", { "a", "b", "c", "d" } },
        { R"({"uri":"top","items":null,"sets":[]})", { "top" } },
        { R"({"a":{"uri":"x"},"uri":"y","b":[{"uri":"x"},{"uri":"X"}]})", { "x", "y", "X" } },
        { R"([{"uri":""},{"uri":7},{"uri":{"uri":"inner"}},{"URI":"x"}])", { "", "7" } },
        { R"("uri")", {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.json);
        EXPECT_EQ (library::collectUris (json (c.json)), c.uris);
    }
}

namespace
{
// Counts items across sets, since the bound applies to the whole answer and not to one set.
int itemsIn (const juce::Array<juce::var>& sets)
{
    auto n = 0;

    for (const auto& set : sets)
        n += set["result"]["items"].size();

    return n;
}
} // namespace

TEST (LibraryItems, AnAnswerIsReadUpToItsBoundAndStopsWhenAsked)
{
    // Ten stems more than the bound make sure that the reading has to be cut short.
    const auto run = quill_ark::testing::historyRunOfStems (library::mostItemsPerAnswer + 10);

    {
        juce::Array<juce::var> sets;
        library::AnswerBudget budget ({});
        library::addSetsOfRun (run, sets, budget);
        EXPECT_EQ (itemsIn (sets), library::mostItemsPerAnswer);
        EXPECT_TRUE (budget.wasCut());
    }

    // The stop request is looked at before every record.
    {
        juce::Array<juce::var> sets;
        auto asked = 0;
        // The first three questions are answered no and the fourth yes, so exactly three records
        // are read. Asking a second time for any record would lower that number. The budget has
        // then ended without being cut: wasCut() reports the bound on items, whereas hasEnded()
        // also covers a requested stop.
        library::AnswerBudget budget ([&] { return ++asked > 3; });
        library::addSetsOfRun (run, sets, budget);
        EXPECT_EQ (itemsIn (sets), 3);
        EXPECT_FALSE (budget.wasCut());
        EXPECT_TRUE (budget.hasEnded());
    }

    // collectUris keeps to its own bound, in first-seen order.
    juce::Array<juce::var> many;

    // Each uri is different, so none is dropped as a repeat and the ten extra ones really do
    // exceed the bound.
    for (int i = 0; i < library::mostUrisPerAnswer + 10; ++i)
        many.add (juce::JSON::parse ("{\"uri\":\"u" + juce::String (i) + "\"}"));

    const auto uris = library::collectUris (juce::var (many));
    ASSERT_EQ (uris.size(), library::mostUrisPerAnswer);
    EXPECT_EQ (uris[0], "u0");
    // The last uri kept is the one just inside the bound, which shows that the surplus is dropped
    // from the end.
    EXPECT_EQ (uris[library::mostUrisPerAnswer - 1], "u" + juce::String (library::mostUrisPerAnswer - 1));
}
