/*
 * Drives the library service through its job queue against a scripted server and checks the
 * answers it hands to its callbacks. A liked page answers with items, a history page with sets,
 * and a history search with items again. Jobs run one after another on the service's own thread,
 * so a test has to wait for an answer or a request before it checks anything. Rows learnt from a
 * liked page are shared with later unlikes, which then need no lookup. The remaining tests cover
 * failed, oversized and cut-down answers, destruction in mid-request and a thread that cannot be
 * started.
 */
#include "support/LibraryFixture.h"
#include "support/LogCapture.h"
#include "support/ThreadStarts.h"

#include "foundation/ApiSettings.h"
#include "services/LibraryItems.h"

using namespace quill_ark;
using namespace quill_ark::testing;

namespace
{
class LibraryServiceTest : public LibraryTest
{
protected:
    /** The query of the last request to an API path. */
    std::string lastTarget (const std::string& path) const
    {
        const auto request = lastRequest ("GET", path);
        return request.has_value() ? request->target.substr (apiPath (path).size()) : "<none>";
    }
};
} // namespace

TEST_F (LibraryServiceTest, ALikedPageBecomesItemsWithItsPaging)
{
    const LogCapture log;
    // Page 2 with a limit of 2 reaches the fourth of five entries, so more must be reported. The
    // second entry has neither reference nor name, to exercise the fallback to its own uuid.
    on ("GET", "/dialogs/library", Reply::json (200, R"({"list":[{"uuid":"row-1","referenceUuid":"ref-1","name":"Keys"},{"uuid":"row-2"}],"pagination":{"page":2,"limit":2,"count":5}})"));

    const auto answer = fetch (pageJob ("liked", 2, 2));

    EXPECT_EQ (lastTarget ("/dialogs/library"), "?page=2&limit=2");
    EXPECT_EQ (lastRequest ("GET", "/dialogs/library")->header ("Authorization"), std::string ("Bearer ") + sessionAccess);
    EXPECT_EQ (answer["requestId"].toString(), "r-2");
    EXPECT_EQ (answer["tab"].toString(), "liked");
    ASSERT_EQ (answer["items"].size(), 2);
    // The page gets the reference as the item's id, and the row's own uuid only where there is no
    // reference.
    EXPECT_EQ (answer["items"][0]["uuid"].toString(), "ref-1");
    EXPECT_EQ (answer["items"][0]["displayName"].toString(), "Keys");
    EXPECT_EQ (answer["items"][1]["uuid"].toString(), "row-2");
    EXPECT_TRUE (answer["sets"].isVoid());
    EXPECT_EQ ((int) answer["page"], 2);
    EXPECT_TRUE ((bool) answer["hasMore"]);
    EXPECT_EQ ((int) answer["total"], 5);
    // Asks for the key itself, because reading a missing property gives the same void value as a
    // null one.
    EXPECT_FALSE (answer.getDynamicObject()->hasProperty ("message"));
    EXPECT_TRUE (log.contains ("page 2 of liked: 2 of 5 item(s)"));

    // Both rows were learnt from the page, the one without a reference as itself.
    on ("DELETE", "/dialogs/library/item/row-1", Reply::json (200, "{}"));
    on ("DELETE", "/dialogs/library/item/row-2", Reply::json (200, "{}"));
    // The row was learnt under "ref-1", so this also shows that kept rows are found whatever the
    // case, while the answer repeats the id as it was asked for.
    EXPECT_EQ (likeAnswer ("REF-1", false), R"({"uuid": "REF-1", "liked": false, "ok": true})");
    EXPECT_EQ (likeAnswer ("row-2", false), R"({"uuid": "row-2", "liked": false, "ok": true})");
    // The one GET is the page itself; neither unlike had to search.
    EXPECT_EQ (countRequests ("GET", "/dialogs/library"), 1u);
}

TEST_F (LibraryServiceTest, AHistoryPageGroupsRunsAndASearchListsItems)
{
    const LogCapture log;
    on ("GET", "/dialogs/user/quillark/history",
        Reply::json (200, R"({"list":[{"uuid":"U","items":[[{"uuid":"a"}],[{"uuid":"b"}]]},{"uuid":"V","items":[{"uuid":"c"}]}],"pagination":{"page":1,"limit":20,"count":2}})"));

    const auto page = fetch (pageJob ("history"));
    EXPECT_EQ (lastTarget ("/dialogs/user/quillark/history"), "?page=1&limit=20");
    EXPECT_TRUE (page["items"].isVoid());
    // Run U holds two inner lists and gives two sets, run V holds a flat list and gives one. The
    // server's count of 2 is of runs, not of sets.
    ASSERT_EQ (page["sets"].size(), 3);
    // A set's id is its run's uuid with an index within that run, so the third set overall is
    // still V-0.
    EXPECT_EQ (page["sets"][2]["uuid"].toString(), "V-0");
    EXPECT_FALSE ((bool) page["hasMore"]);
    EXPECT_TRUE (log.contains ("history page 1: 3 set(s)"));

    on ("GET", "/dialogs/user/quillark/history", Reply::json (200, R"({"list":[{"uuid":"a"},{"uuid":"b"}]})"));
    const auto search = fetch (pageJob ("history", 1, 20, "warm pads & keys"));
    // The ampersand has to be escaped, or the server would read the rest of the keyword as another
    // parameter.
    EXPECT_EQ (lastTarget ("/dialogs/user/quillark/history"), "?page=1&limit=20&keyword=warm%20pads%20%26%20keys");
    // A search comes from the same path as the history but its entries are single items, so the
    // answer fills items and leaves sets null.
    EXPECT_TRUE (search["sets"].isVoid());
    ASSERT_EQ (search["items"].size(), 2);
    EXPECT_EQ (search["items"][1]["uuid"].toString(), "b");
    EXPECT_TRUE (log.contains ("history search page 1: 2 item(s)"));
}

// The tab decides which of items and sets is an empty list and which is null, and the page asked
// for is repeated. No reply at all is worded as not reached, a bad status as not loaded.
TEST_F (LibraryServiceTest, AFailedPageAnswersEmptyResultsAndASentence)
{
    struct Case
    {
        const char* tab;
        Reply reply;
        const char* logLine;
        const char* json;
    };

    // The history 500 carries a list in its body on purpose: after a failed status none of it may
    // show up in the answer.
    const std::vector<Case> cases {
        { "liked", Reply::json (200, "{}").droppingAfter (0), "page unreachable for liked",
          R"({"requestId": "r-3", "tab": "liked", "items": [], "sets": null, "page": 3, "hasMore": false, "total": 0, "message": "The library could not be reached."})" },
        { "liked", Reply::json (503, "{}"), "page 503 for liked",
          R"({"requestId": "r-3", "tab": "liked", "items": [], "sets": null, "page": 3, "hasMore": false, "total": 0, "message": "The library could not be loaded."})" },
        { "history", Reply::json (500, R"({"list":[{"uuid":"x"}]})"), "history 500",
          R"({"requestId": "r-3", "tab": "history", "items": null, "sets": [], "page": 3, "hasMore": false, "total": 0, "message": "The history could not be loaded."})" },
        { "history", Reply::json (200, "{}").droppingAfter (0), "history unreachable",
          R"({"requestId": "r-3", "tab": "history", "items": null, "sets": [], "page": 3, "hasMore": false, "total": 0, "message": "The history could not be reached."})" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.logLine);
        const LogCapture log;
        on ("GET", "/dialogs/library", c.reply);
        // Both paths get the same reply, so the case's tab alone picks the one that is read.
        on ("GET", "/dialogs/user/quillark/history", c.reply);

        // Comparing the whole text also pins the order of the keys and the nulls, not just the
        // values.
        EXPECT_EQ (juce::JSON::toString (fetch (pageJob (c.tab, 3)), true), c.json);
        EXPECT_TRUE (log.contains (c.logLine));
    }
}

TEST_F (LibraryServiceTest, JobsRunInOrderWithoutMergingAndWithoutACallbackNothingIsPosted)
{
    on ("GET", "/dialogs/library", Reply::json (200, likedList (1, 1)));
    on ("GET", "/dialogs/user/quillark/history", Reply::json (200, "{}"));

    library->enqueue (pageJob ("history", 1));
    library->enqueue (pageJob ("liked", 2));
    // The same job twice: a queue that merged equal jobs would give two answers here instead of
    // three.
    library->enqueue (pageJob ("liked", 2));
    ASSERT_TRUE (waitUntil ([this] { return answers.size() == 3; }));
    EXPECT_EQ (answers[0]["tab"].toString(), "history");
    EXPECT_EQ (answers[1]["requestId"].toString(), "r-2");
    EXPECT_EQ (answers[2]["requestId"].toString(), "r-2");

    // All three answers are in by now, so no earlier job still needs the callback when it is
    // removed.
    library->onAnswer = nullptr;
    library->enqueue (pageJob ("liked", 1));
    // Without a callback there is no answer to wait for, so the server's fourth request is the
    // sign that the job ran.
    ASSERT_TRUE (server.waitForRequests (4, 5000));

    // The page was still read: its row is known to a later unlike.
    on ("DELETE", "/dialogs/library/item/row-1", Reply::json (204, ""));
    EXPECT_EQ (likeAnswer ("ref-1", false), R"({"uuid": "ref-1", "liked": false, "ok": true})");
    EXPECT_EQ (answers.size(), 3u);
    // Two reads of page 2 and one of page 1; the unlike added none.
    EXPECT_EQ (countRequests ("GET", "/dialogs/library"), 3u);
}

TEST_F (LibraryServiceTest, DestroyingTheServiceCancelsTheRequestAndDropsQueuedJobs)
{
    // The reply never finishes, which keeps the first job in flight and the second one waiting
    // behind it.
    on ("GET", "/dialogs/library", Reply::json (200, "{}").hangingAfterHeaders());

    LogCapture log (log::debug);
    library->enqueue (pageJob ("liked", 1));
    library->enqueue (pageJob ("liked", 2));
    // The request has to be under way before the service goes, or there would be nothing to
    // cancel.
    ASSERT_TRUE (server.waitForRequests (1, 5000));

    library.reset();
    // Lets the message loop run for a moment, so that an answer posted in spite of the destruction
    // would arrive and be caught below.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);

    EXPECT_TRUE (answers.empty());
    // Still one request: the second job was dropped before it reached the server.
    EXPECT_EQ (server.requestCount(), 1u);
    EXPECT_TRUE (log.contains ("  <- cancelled")) << log.text();
    EXPECT_TRUE (log.contains ("page of liked stopped")) << log.text();
    // A request the service cancelled itself must not be logged as a network failure.
    EXPECT_FALSE (log.contains ("unreachable")) << log.text();
}

TEST_F (LibraryServiceTest, AnAnswerGivesThePageNoMoreThanItsBoundAndSaysHowManyWereLeftOut)
{
    const auto most = library::mostItemsPerAnswer;

    // A history run of variations of 1,000 stems each, and loose stems.
    const auto historyRuns = [] (int variations, int loose)
    {
        const auto stems = [] (int count)
        {
            juce::StringArray list;

            for (int i = 0; i < count; ++i)
                list.add ("{\"uuid\":\"s" + juce::String (i) + "\"}");

            return "[" + list.joinIntoString (",") + "]";
        };
        juce::StringArray runs;

        for (int v = 0; v < variations; ++v)
            runs.add ("{\"uuid\":\"R" + juce::String (v) + "\",\"items\":[" + stems (1000) + "]}");

        runs.add ("{\"uuid\":\"L\",\"items\":" + stems (loose) + "}");
        return "{\"list\":[" + runs.joinIntoString (",") + "]}";
    };

    struct Case
    {
        const char* what;
        LibraryService::Job job;
        std::string body;
        // Zero means that the answer must not have the key at all.
        int leftOut;
    };

    // The jobs ask for 100 entries but the server sends far more, so the bound applies to what
    // came back, not to the limit asked for. Five variations of 1,000 and 25 loose stems make
    // 5,025, and with 25 left out 5,000 are shown.
    const Case cases[] = {
        { "liked", pageJob ("liked", 1, 100), likedList (0, most + 10), 10 },
        { "a history search", pageJob ("history", 1, 100, "pads"), likedList (0, most + 7), 7 },
        { "history runs", pageJob ("history", 1, 100), historyRuns (5, 25).toStdString(), 25 },
        { "within the bound", pageJob ("liked", 1, 100), likedList (0, most), 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const LogCapture log;
        on ("GET", "/dialogs/library", Reply::json (200, c.body));
        on ("GET", "/dialogs/user/quillark/history", Reply::json (200, c.body));

        const auto answer = fetch (c.job);
        auto shown = 0;

        // Sets are counted by the items inside them, as the bound is on items. For a liked page or
        // a search, sets is null, getArray() gives a null pointer and the items are counted
        // directly.
        if (const auto* sets = answer["sets"].getArray())
            for (const auto& set : *sets)
                shown += set["result"]["items"].size();
        else
            shown = answer["items"].size();

        EXPECT_EQ (shown, most);
        EXPECT_EQ (answer.getDynamicObject()->hasProperty ("leftOut"), c.leftOut > 0);
        // A missing property converts to 0, so this holds for the case within the bound as well.
        EXPECT_EQ ((int) answer["leftOut"], c.leftOut);
        EXPECT_EQ (log.contains ("the answer held more than " + juce::String (most) + " items; the other "
                                 + juce::String (c.leftOut) + " are left out"), c.leftOut > 0);
    }
}

TEST_F (LibraryServiceTest, AnAnswerTooLargeToReadSaysSoRatherThanUnreachable)
{
    // Reached, answered, but past what any request may read.
    const std::string huge = "{\"list\":[\"" + std::string ((size_t) api::maxAnswerBytes, 'x') + "\"]}";

    for (const auto* tab : { "liked", "history" })
    {
        SCOPED_TRACE (tab);
        const LogCapture log;
        on ("GET", "/dialogs/library", Reply::json (200, huge));
        on ("GET", "/dialogs/user/quillark/history", Reply::json (200, huge));

        const auto answer = fetch (pageJob (tab, 2));

        EXPECT_EQ (answer["message"].toString(), juce::String (tab) == "liked" ? "The library answered with more than can be shown."
                                                                              : "The history answered with more than can be shown.");
        // The flag sets this failure apart from the others without reading the sentence.
        EXPECT_TRUE ((bool) answer["tooLarge"]);
        EXPECT_EQ ((int) answer["page"], 2);
        EXPECT_TRUE (log.contains (juce::String (tab) == "liked" ? "page too large for liked" : "history too large"));
    }
}

TEST_F (LibraryServiceTest, WithoutAThreadEveryWaitingJobIsAnsweredAsFailedAndTheNextStartsIt)
{
    const LogCapture log;

    {
        // Thread starts fail only while this object lives, so all three jobs have to be queued
        // inside the block.
        const ScopedThreadStartsFail noThreads;
        library->enqueue (pageJob ("liked", 3));
        library->enqueue (pageJob ("history", 3, 20, "pads"));
        library->enqueue (likeJob ("ref-1", true));
    }

    // Each answered as its request failing is: the page waits for nothing.
    ASSERT_TRUE (waitUntil ([this] { return answers.size() == 2 && likes.size() == 1; }));
    EXPECT_EQ (juce::JSON::toString (answers[0], true),
               R"({"requestId": "r-3", "tab": "liked", "items": [], "sets": null, "page": 3, "hasMore": false, "total": 0, "message": "The library could not be loaded."})");
    // A failed search answers in the form of the history, sets empty and items null, although a
    // successful one fills items.
    EXPECT_EQ (juce::JSON::toString (answers[1], true),
               R"({"requestId": "r-3", "tab": "history", "items": null, "sets": [], "page": 3, "hasMore": false, "total": 0, "message": "The history could not be loaded."})");
    EXPECT_EQ (juce::JSON::toString (likes[0], true), R"({"uuid": "ref-1", "liked": true, "ok": false})");
    // One failed start for each job. A job is answered as soon as its start fails, which is why
    // the line below speaks of one waiting job and not of three.
    EXPECT_EQ (log.count ("could not start the thread \"Quillark library\""), 3);
    EXPECT_TRUE (log.contains ("1 waiting job(s) answered as failed: no thread to run them on")) << log.text();

    // With a thread to be had, the next job runs; none answered before does
    // (the queue runs in order, so one would have come first).
    on ("GET", "/dialogs/library", Reply::json (200, likedList (1, 1)));
    const auto page = fetch (pageJob ("liked", 1));
    EXPECT_EQ (page["items"].size(), 1);
    EXPECT_FALSE (page.getDynamicObject()->hasProperty ("message"));
    // The only request is for this page: none of the three jobs answered as failed reached the
    // server, then or later.
    EXPECT_EQ (server.requestCount(), 1u);
    EXPECT_EQ (answers.size(), 3u);
    EXPECT_EQ (likes.size(), 1u);
}
