/*
 * Carries out likes and unlikes on the worker thread and reports the outcome through onLike. A
 * like posts the item and remembers the library row the service names; an unlike needs that row
 * for its DELETE, takes it from likeRows if known and otherwise pages through the liked library.
 * likeRows is also filled by fetchPage, so items already listed usually need no search. Failures
 * end in answerLike with ok false, and answerLike stays silent once the thread is told to exit.
 */
#include "LibraryService.h"
#include "LibraryItems.h"
#include "LibraryLog.h"

#include "foundation/JsonReading.h"

namespace quill_ark
{

using library::logLine;
using library::shown;
using library::statusText;

namespace
{
/** The liked library is searched this far for the row of an unlike. */
constexpr int lookupPages = 10;
// Ten pages of 100 bound the search to 1000 requested entries, so an unlike makes at most ten
// lookup requests.
constexpr int lookupPageSize = 100;

// Status 0, which stands for no answer, falls outside the range and counts as failure.
bool isSuccess (int status) { return status >= 200 && status <= 299; }
} // namespace

// Empty ids are dropped so that a stored row is usable as it stands, and a later row for the same
// item replaces the earlier one. The lower-case key must match the one unlike searches with.
void LibraryService::rememberRow (const juce::String& itemUuid, const juce::String& rowUuid)
{
    if (itemUuid.isNotEmpty() && rowUuid.isNotEmpty())
        likeRows[itemUuid.toLowerCase()] = rowUuid;
}

void LibraryService::like (const Job& job)
{
    const auto& item = job.itemUuid;

    auto* body = new juce::DynamicObject();
    body->setProperty ("itemUuid", item);
    body->setProperty ("itemType", "quillark_item");

    const auto response = api::post ("/dialogs/library/item", juce::var (body), accessToken(), api::Reporting::quiet);
    const auto status = response.statusCode;

    // 409: the item was liked already, which is what the user asked for.
    if (! isSuccess (status) && status != 409)
    {
        logLine (log::error, "like " + shown (item) + " failed (" + statusText (status) + ")");
        answerLike (job, false);
        return;
    }

    // Read for a 409 as well, since that answer may name the existing row. If it names none,
    // rememberRow ignores the empty text and a later unlike falls back to its other sources.
    const auto row = api::getStringProperty (response.json, { "uuid" });
    rememberRow (item, row);

    if (row.isEmpty() && status != 409)
        logLine (log::warn, "liked " + shown (item) + " but the response named no library row");

    logLine (log::info, (status == 409 ? "already liked " : "liked ") + shown (item) + (row.isNotEmpty() ? " as " + shown (row) : juce::String()));
    answerLike (job, true);
}

// Returns the row, or empty text when a request fails, a page is empty, the pages run out or the
// service stops. The caller treats these alike. Entries passed on the way are remembered, so a
// search also spares later unlikes.
juce::String LibraryService::lookUpRow (const juce::String& item)
{
    for (int page = 1; page <= lookupPages && ! threadShouldExit(); ++page)
    {
        const auto response = api::get ("/dialogs/library?page=" + juce::String (page) + "&limit=" + juce::String (lookupPageSize),
                                        accessToken());

        if (! isSuccess (response.statusCode))
        {
            logLine (log::error, "unlike lookup page " + juce::String (page) + " failed (" + statusText (response.statusCode) + ") for " + shown (item));
            return {};
        }

        const auto* list = response.json["list"].getArray();

        if (list == nullptr || list->isEmpty())
        {
            logLine (log::debug, "unlike lookup ended on empty page " + juce::String (page) + " for " + shown (item));
            return {};
        }

        // Made anew for each page, so the item limit applies per page. A stop ends this loop, and
        // the page loop then ends on its own check before another request goes out.
        library::AnswerBudget budget ([this] { return threadShouldExit(); });

        for (const auto& entry : *list)
        {
            if (! budget.takeOne())
                break;

            const auto key = api::getStringProperty (entry, { "referenceUuid", "itemId" });
            const auto row = api::getStringProperty (entry, { "uuid" });
            rememberRow (key, row);

            if (key == item)
            {
                logLine (log::debug, "unlike lookup found " + shown (item) + " as " + shown (row) + " on page " + juce::String (page));
                return row;
            }
        }
    }

    logLine (log::warn, "unlike lookup exhausted " + juce::String (lookupPages) + " page(s) without " + shown (item));
    return {};
}

void LibraryService::unlike (const Job& job)
{
    const auto& item = job.itemUuid;
    const auto known = likeRows.find (item.toLowerCase());
    auto row = known != likeRows.end() ? known->second : juce::String();
    // Kept apart from row because the lookup below may fill row, and the log line should still
    // tell where it came from.
    const auto cached = row.isNotEmpty();

    if (! cached)
        row = lookUpRow (item);

    // Covers a failed lookup as well as an entry that was found but named no row; without this
    // check the DELETE path would end in a bare slash.
    if (row.isEmpty())
    {
        logLine (log::error, "unlike " + shown (item) + " failed: no library row");
        answerLike (job, false);
        return;
    }

    // The row id comes from the service and goes into the request's path:
    // anything but a plain id could point the DELETE elsewhere.
    if (! isPlainId (row))
    {
        logLine (log::error, "unlike " + shown (item) + " failed: the library row " + shown (row) + " is not a plain id");
        answerLike (job, false);
        return;
    }

    // The row has passed isPlainId by now, so it is short and of plain characters and is logged
    // without shown().
    logLine (log::debug, "unlike " + shown (item) + " via " + (cached ? "cached" : "lookup") + " row " + row);

    const auto response = api::del ("/dialogs/library/item/" + row, accessToken());
    const auto ok = isSuccess (response.statusCode);

    if (ok)
        logLine (log::info, "unliked " + shown (item) + " as " + row);
    else
        logLine (log::error, "unlike " + shown (item) + " as " + row + " failed (" + statusText (response.statusCode) + ")");

    answerLike (job, ok);
}

void LibraryService::answerLike (const Job& job, bool ok)
{
    if (! onLike || threadShouldExit())
        return;

    post (onLike, likeAnswer (job, ok));
}

// "liked" repeats the state that was asked for, not the one reached: a failed unlike gives liked
// false and ok false, so the page has to read both.
juce::var LibraryService::likeAnswer (const Job& job, bool ok)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("uuid", job.itemUuid);
    object->setProperty ("liked", job.liked);
    object->setProperty ("ok", ok);
    return juce::var (object);
}

} // namespace quill_ark
