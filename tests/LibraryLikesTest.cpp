/*
 * Checks how liking and unliking library items turns into requests to a scripted server, a JSON
 * answer and log lines. A like posts the item, and when the reply names a row that row's id is
 * kept, so that a later unlike can delete it directly. Without a kept row an unlike pages through
 * the liked list until it meets a match, an empty page, a failed request or its page limit.
 * Several of these paths give the same answer, so the tests tell them apart by the number of
 * requests the server saw and by the log.
 */
#include "support/LibraryFixture.h"

using namespace quill_ark;
using namespace quill_ark::testing;

namespace
{
class LibraryLikesTest : public LibraryTest
{
protected:
    std::size_t lookups() const { return countRequests ("GET", "/dialogs/library"); }
    // Counts by method alone, whatever the path, so a DELETE for a row no case expects is noticed
    // too.
    std::size_t deletes() const
    {
        std::size_t n = 0;
        for (const auto& r : server.requests())
            n += r.method == "DELETE" ? 1u : 0u;
        return n;
    }
};
} // namespace

TEST_F (LibraryLikesTest, ALikeIsDoneOnSuccessOrConflictAndLearnsItsRow)
{
    struct Case
    {
        const char* what;
        Reply reply;
        const char* answer;
        const char* logLine;
        // True only where the like succeeded but its reply held no uuid; a 409 without a row
        // passes without the warning.
        bool warns;
        // Whether the like left a row id behind, which decides if the unlike that follows has to
        // read the list.
        bool cachesRow;
    };

    const std::vector<Case> cases {
        { "created", Reply::json (201, R"({"uuid":"row-9"})"), R"({"uuid": "item-1", "liked": true, "ok": true})", "liked item-1 as row-9", false, true },
        { "already liked, no body", Reply::text (409, ""), R"({"uuid": "item-1", "liked": true, "ok": true})", "already liked item-1", false, false },
        { "already liked with row", Reply::json (409, R"({"uuid":"row-9"})"), R"({"uuid": "item-1", "liked": true, "ok": true})", "already liked item-1 as row-9", false, true },
        { "no row named", Reply::json (200, "{}"), R"({"uuid": "item-1", "liked": true, "ok": true})", "liked item-1", true, false },
        { "refused", Reply::json (500, "{}"), R"({"uuid": "item-1", "liked": true, "ok": false})", "like item-1 failed (500)", false, false },
        { "no answer", Reply::json (200, "{}").droppingAfter (0), R"({"uuid": "item-1", "liked": true, "ok": false})", "like item-1 failed (unreachable)", false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A row kept from an earlier case would spare the lookup that a case without a row
        // expects, so each case has to start without one.
        freshService();

        const LogCapture log;
        on ("POST", "/dialogs/library/item", c.reply);
        EXPECT_EQ (likeAnswer ("item-1", true), c.answer);
        EXPECT_EQ (lastBody ("POST", "/dialogs/library/item"), R"({"itemUuid": "item-1", "itemType": "quillark_item"})");
        EXPECT_TRUE (log.contains (c.logLine));
        EXPECT_EQ (log.contains ("but the response named no library row"), c.warns);

        // A learnt row spares the unlike its lookup.
        on ("DELETE", "/dialogs/library/item/row-9", Reply::json (200, "{}"));
        // An empty list ends the search on its first page, so an unlike that has to search costs
        // exactly one GET.
        on ("GET", "/dialogs/library", Reply::json (200, R"({"list":[]})"));
        const auto before = lookups();
        likeAnswer ("item-1", false);
        // After "created" the unlike goes straight to row-9 and reads no list; after "already
        // liked, no body" nothing was learnt, so one GET is seen.
        EXPECT_EQ (lookups() - before, c.cachesRow ? 0u : 1u);
    }
}

TEST_F (LibraryLikesTest, AnUnlikeWithoutACachedRowSearchesTheLikedLibraryPageByPage)
{
    struct Case
    {
        const char* what;
        // Replies in the order the pages are asked for. The last one goes on answering, which is
        // how the single full page of "beyond 1000" serves all ten reads.
        std::vector<Reply> pages;
        const char* item;
        std::size_t gets;
        std::size_t deletes;
        bool ok;
        const char* logLine;
    };

    // Entries are numbered from the given start, so full (100) holds 100 to 199 and ref-150 turns
    // up on page 2.
    const auto full = [] (int first) { return Reply::json (200, likedList (first, 100)); };
    const auto empty = Reply::json (200, R"({"list":[]})");

    // Only an empty page ends the list, not a short one: "not among 150" reads 100 entries, then
    // 50, and still needs a third, empty page, hence 3 GETs. A list that never runs dry is given
    // up after 10 pages of 100.
    const std::vector<Case> cases {
        { "not among 150", { full (0), Reply::json (200, likedList (100, 50)), empty }, "absent", 3, 0, false, "unlike lookup ended on empty page 3 for absent" },
        { "beyond 1000", { full (0) }, "absent", 10, 0, false, "unlike lookup exhausted 10 page(s) without absent" },
        { "second page empty", { full (0), empty }, "absent", 2, 0, false, "unlike lookup ended on empty page 2 for absent" },
        { "lookup refused", { Reply::json (502, "{}") }, "absent", 1, 0, false, "unlike lookup page 1 failed (502) for absent" },
        { "found on page 2", { full (0), full (100) }, "ref-150", 2, 1, true, "unlike lookup found ref-150 as row-150 on page 2" },
        { "matched by itemId", { Reply::json (200, R"({"list":[{"uuid":"row-x","itemId":"item-x"}]})") }, "item-x", 1, 1, true, "unliked item-x as row-x" },
        // Matching is exact, though the cache ignores case.
        { "case differs", { Reply::json (200, R"({"list":[{"uuid":"row-x","itemId":"ITEM-X"}]})"), empty }, "item-x", 2, 0, false, "unlike item-x failed: no library row" },
        // A row id that could change the request's path is never sent.
        { "row not a plain id", { Reply::json (200, R"({"list":[{"uuid":"../../users/user","referenceUuid":"odd"}]})") }, "odd", 1, 0, false, "is not a plain id" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        freshService();

        const LogCapture log;
        onSequence ("GET", "/dialogs/library", c.pages);
        server.on ("DELETE", "/prod/api/v1/dialogs/library/item/row-150", Reply::json (200, "{}"));
        server.on ("DELETE", "/prod/api/v1/dialogs/library/item/row-x", Reply::json (200, "{}"));
        const auto getsBefore = lookups();
        const auto deletesBefore = deletes();

        const auto answer = likeAnswer (c.item, false);
        EXPECT_EQ (answer, juce::String (R"({"uuid": ")") + c.item + R"(", "liked": false, "ok": )" + (c.ok ? "true" : "false") + "}");
        EXPECT_EQ (lookups() - getsBefore, c.gets);
        EXPECT_EQ (deletes() - deletesBefore, c.deletes);
        EXPECT_TRUE (log.contains (c.logLine)) << log.text();

        // The row with the odd id is left out here because its item was found; that case ends with
        // a log line of its own.
        if (! c.ok && c.deletes == 0 && juce::String (c.what) != "row not a plain id")
        {
            EXPECT_TRUE (log.contains (juce::String ("unlike ") + c.item + " failed: no library row"));
        }
    }
}

// A failed DELETE, even a 404, must not drop the kept row. The second try therefore goes to row-1
// again without searching: two DELETEs for the same path and no list read at all.
TEST_F (LibraryLikesTest, AFailedDeleteKeepsTheRowForTheNextTry)
{
    const LogCapture log;
    on ("POST", "/dialogs/library/item", Reply::json (201, R"({"uuid":"row-1"})"));
    on ("DELETE", "/dialogs/library/item/row-1", Reply::json (404, "{}"));

    EXPECT_EQ (likeAnswer ("item-1", true), R"({"uuid": "item-1", "liked": true, "ok": true})");
    EXPECT_EQ (likeAnswer ("item-1", false), R"({"uuid": "item-1", "liked": false, "ok": false})");
    EXPECT_TRUE (log.contains ("unlike item-1 as row-1 failed (404)"));

    on ("DELETE", "/dialogs/library/item/row-1", Reply::json (200, "{}"));
    EXPECT_EQ (likeAnswer ("item-1", false), R"({"uuid": "item-1", "liked": false, "ok": true})");
    EXPECT_TRUE (log.contains ("unlike item-1 via cached row row-1"));
    EXPECT_EQ (countRequests ("DELETE", "/dialogs/library/item/row-1"), 2u);
    EXPECT_EQ (lookups(), 0u);
}
