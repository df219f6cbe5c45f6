/*
 * Runs the library screen's requests one after another on a worker thread. enqueue puts a job in
 * the locked queue and starts or wakes the worker; runService takes jobs from the front and hands
 * them to fetchPage, like or unlike. fetchPage requests a page, reads its records under an
 * AnswerBudget, and builds an answer that post carries to the message thread. The queue is shared
 * between threads and needs queueLock, while likeRows belongs to the worker alone and has no lock.
 */
#include "LibraryService.h"
#include "LibraryItems.h"
#include "LibraryLog.h"

#include "foundation/FileNames.h"
#include "foundation/Guarded.h"
#include "foundation/JsonReading.h"
#include "foundation/TooLargeAnswer.h"

#include <juce_events/juce_events.h>

#include <limits>

namespace quill_ark
{

using library::logLine;
using library::shown;
using library::statusText;

namespace
{
constexpr int idleWaitMs = 1000;

// An empty list becomes an empty JSON array, which the page can tell from the null given for a
// field that does not apply.
juce::var arrayOf (juce::Array<juce::var> values)
{
    return juce::var (std::move (values));
}
} // namespace

LibraryService::LibraryService()
    : ServiceThread ("Quillark library")
{
}

LibraryService::~LibraryService()
{
    // Has to happen here, before the members are destroyed, because the running worker still uses
    // the queue, likeRows and account.
    stopService();
}

void LibraryService::enqueue (Job job)
{
    {
        // The lock covers just the push and is released before the worker is started, as the
        // worker takes the same lock to fetch the job.
        const juce::ScopedLock sl (queueLock);
        queue.push_back (std::move (job));
    }

    startForWaitingWork();
}

void LibraryService::answerWaitingAsFailed()
{
    std::deque<Job> waiting;

    {
        const juce::ScopedLock sl (queueLock);
        // The swap empties the queue in one step, so a job is answered once and the logging and
        // posting below run without the lock.
        waiting.swap (queue);
    }

    if (waiting.empty())
        return;

    logLine (log::error, juce::String ((int) waiting.size()) + " waiting job(s) answered as failed: no thread to run them on");

    // As a request that failed is answered: a page with the failure's
    // message, a like that was not carried out.
    for (const auto& job : waiting)
    {
        // These go straight to post, as answer() and answerLike() would drop them if the thread
        // were marked to exit. A job whose callback is empty is passed over.
        if (job.kind == 0 && onAnswer)
            post (onAnswer, failedPage (job, failureMessage (job.tab == "liked", false, false)));
        else if (job.kind != 0 && onLike)
            post (onLike, likeAnswer (job, false));
    }
}

void LibraryService::runService()
{
    while (! threadShouldExit())
    {
        // The job is moved out under the lock and run after it is released; otherwise enqueue
        // would block the message thread for the length of a network request.
        std::optional<Job> job;

        {
            const juce::ScopedLock sl (queueLock);

            if (! queue.empty())
            {
                job = std::move (queue.front());
                queue.pop_front();
            }
        }

        if (! job.has_value())
        {
            // The wait is bounded, so the loop looks at the queue and the exit flag again after a
            // second even without a wake-up.
            wait (idleWaitMs);
            continue;
        }

        if (job->kind == 0)
            fetchPage (*job);
        else if (job->liked)
            like (*job);
        else
            unlike (*job);
    }
}

// Page 2 of the liked library with limit 20 gives "/dialogs/library?page=2&limit=20". Escaping
// keeps a keyword with "&" in it from starting another parameter.
juce::String LibraryService::pagePath (const Job& job)
{
    auto path = juce::String (job.tab == "liked" ? "/dialogs/library" : "/dialogs/user/quillark/history")
              + "?page=" + juce::String (job.page)
              + "&limit=" + juce::String (job.limit);

    if (job.keyword.isNotEmpty())
        path << "&keyword=" << juce::URL::addEscapeChars (job.keyword, true);

    return path;
}

bool LibraryService::isPlainId (const juce::String& id)
{
    return file_names::isPlainId (id);
}

LibraryService::Paging LibraryService::pagingOf (const juce::var& response, const Job& job)
{
    const auto pagination = response["pagination"];
    constexpr auto most = std::numeric_limits<int>::max();

    const auto limit = library::clampedInteger (pagination["limit"], job.limit, 1, most);
    // A missing count falls back to 0 and a negative one is let through; either makes hasMore
    // false, so paging ends.
    const auto count = library::clampedInteger (pagination["count"], 0, std::numeric_limits<int>::min(), most);
    const auto page = library::clampedInteger (pagination["page"], job.page, 1, most);

    Paging paging;
    paging.page = juce::jmax (page, 1);
    // Page 2 with limit 20 covers 40 records, so a count of 41 means more and a count of 40 does
    // not. The product of two large ints would overflow in 32 bits. The jmax calls hold both
    // factors at 1 or above even when the job's own values served as fallback.
    paging.hasMore = (juce::int64) paging.page * (juce::int64) juce::jmax (limit, 1) < (juce::int64) count;
    paging.total = count;
    return paging;
}

// The steps run in a fixed order: cancelled, failed, then one of three readings of the list. Liked
// records and history search results become a flat items array; a history page without a keyword
// becomes sets.
void LibraryService::fetchPage (const Job& job)
{
    const auto isLiked = job.tab == "liked";
    const auto response = api::get (pagePath (job), accessToken());

    // Stopped (the window closed): nothing failed and nobody waits for it.
    if (response.wasCancelled())
    {
        logLine (log::info, (isLiked ? "page of " + shown (job.tab) : juce::String ("history page")) + " stopped");
        return;
    }

    if (response.statusCode < 200 || response.statusCode > 299)
    {
        // Reached, but with more than may be read: not a connection to check.
        const auto tooLarge = api::wasTooLarge (response);
        const auto status = tooLarge ? juce::String ("too large") : statusText (response.statusCode);
        logLine (log::error, isLiked ? "page " + status + " for " + shown (job.tab) : "history " + status);

        // Status 0 selects the "could not be reached" text, unless the answer was too large, which
        // failureMessage tests first.
        answer (failedPage (job, failureMessage (isLiked, response.statusCode == 0, tooLarge), tooLarge));
        return;
    }

    auto paging = pagingOf (response.json, job);
    // A successful answer without a list is read as an empty page, not as a failure. records
    // refers either into response or to none, so both must outlive the loops.
    const auto* list = response.json["list"].getArray();
    const juce::Array<juce::var> none;
    const auto& records = list != nullptr ? *list : none;

    // Every loop below reads one record per step: the answer may hold far
    // more than was asked for, and closing the editor must not wait for it.
    library::AnswerBudget budget ([this] { return threadShouldExit(); });
    // Has to run after the reading loop and before pageAnswer, which takes paging by value. For
    // 5200 records, 5000 are taken and leftOut becomes 200. A stop alone leaves it at 0.
    const auto noteCut = [&] (int recordsInAnswer)
    {
        if (! budget.wasCut())
            return;

        paging.leftOut = juce::jmax (0, recordsInAnswer - budget.taken());
        logLine (log::warn, "the answer held more than " + juce::String (library::mostItemsPerAnswer)
                                + " items; the other " + juce::String (paging.leftOut) + " are left out");
    };

    if (isLiked)
    {
        juce::Array<juce::var> items;

        for (const auto& record : records)
        {
            if (! budget.takeOne())
                break;

            // Remembering rows while listing lets a later unlike of a listed item skip the search.
            // A record without a referenceUuid is filed under its own uuid.
            rememberRow (api::getStringProperty (record, { "referenceUuid", "uuid" }), api::getStringProperty (record, { "uuid" }));
            items.add (library::toLikedItem (record));
        }

        noteCut (records.size());
        logLine (log::info, "page " + juce::String (paging.page) + " of " + shown (job.tab) + ": " + juce::String (items.size())
                                + " of " + juce::String (paging.total) + " item(s)");
        answer (pageAnswer (job, arrayOf (items), paging, {}, {}));
        return;
    }

    if (job.keyword.isNotEmpty())
    {
        juce::Array<juce::var> items;

        for (const auto& record : records)
        {
            if (! budget.takeOne())
                break;

            items.add (library::toHistoryItem (record));
        }

        noteCut (records.size());
        logLine (log::info, "history search page " + juce::String (paging.page) + ": " + juce::String (items.size()) + " item(s)");
        answer (pageAnswer (job, arrayOf (items), paging, {}, {}));
        return;
    }

    juce::Array<juce::var> sets;

    for (const auto& run : records)
    {
        // Ends the loop after a cut or a stop instead of visiting the remaining runs. When the
        // items are used up exactly, this is still false, and the next run's first record is what
        // marks the cut.
        if (budget.hasEnded())
            break;

        library::addSetsOfRun (run, sets, budget);
    }

    // Counts stem records rather than runs, because the budget was spent per record;
    // records.size() would give the wrong remainder.
    noteCut (library::recordsOfRuns (records));

    logLine (log::info, "history page " + juce::String (paging.page) + ": " + juce::String (sets.size()) + " set(s)");
    answer (pageAnswer (job, {}, paging, {}, arrayOf (sets)));
}

juce::String LibraryService::failureMessage (bool isLiked, bool unreachable, bool tooLarge)
{
    if (tooLarge)
        return isLiked ? "The library answered with more than can be shown." : "The history answered with more than can be shown.";

    if (isLiked)
        return unreachable ? "The library could not be reached." : "The library could not be loaded.";

    return unreachable ? "The history could not be reached." : "The history could not be loaded.";
}

// The liked tab gets an empty items array and null sets, the history the reverse. The other paging
// values keep their defaults, so hasMore is false and total is 0.
juce::var LibraryService::failedPage (const Job& job, const juce::String& message, bool tooLarge)
{
    const auto isLiked = job.tab == "liked";
    Paging paging;
    paging.page = job.page;
    return pageAnswer (job, isLiked ? arrayOf ({}) : juce::var(), paging, message, isLiked ? juce::var() : arrayOf ({}), tooLarge);
}

void LibraryService::answer (juce::var page)
{
    // A request cut short by the service stopping is no answer for the page.
    if (! onAnswer || threadShouldExit())
        return;

    post (onAnswer, std::move (page));
}

// leftOut, message and tooLarge are added just when they apply, so their presence is itself the
// signal. Items or sets that do not apply are still present, as null.
juce::var LibraryService::pageAnswer (const Job& job, const juce::var& items, Paging paging, const juce::String& message,
                                      const juce::var& sets, bool tooLarge)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("requestId", job.requestId);
    object->setProperty ("tab", job.tab);
    object->setProperty ("items", items);
    object->setProperty ("sets", sets);
    object->setProperty ("page", paging.page);
    object->setProperty ("hasMore", paging.hasMore);
    object->setProperty ("total", paging.total);

    if (paging.leftOut > 0)
        object->setProperty ("leftOut", paging.leftOut);

    if (message.isNotEmpty())
        object->setProperty ("message", message);

    if (tooLarge)
        object->setProperty ("tooLarge", true);

    return juce::var (object);
}

void LibraryService::post (const Callback& callback, juce::var payload)
{
    // The lambda owns its callback and payload and does not capture the service, so it can run
    // after the service is destroyed.
    guarded::callAsync ("library", "a library answer", [callback, payload = std::move (payload)] { callback (payload); });
}

} // namespace quill_ark
