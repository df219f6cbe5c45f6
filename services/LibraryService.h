#pragma once

#include "account/AuthService.h"
#include "foundation/ServiceThread.h"

#include <deque>
#include <functional>
#include <unordered_map>

namespace quill_ark
{

/** The library screen's worker: pages of the liked library and of the
    history, and likes and unlikes, one request at a time on the thread
    "Quillark library", in arrival order (nothing is merged or skipped).

    Each editor owns one. Answers reach onAnswer and onLike on the message
    thread; each posted answer carries its own copy of the callback, so it
    stays callable after the service is gone (the owner's callback checks
    that the owner still exists). Destroying the service cancels the request
    in flight and waits for the thread; queued jobs are dropped unanswered. */
class LibraryService : private ServiceThread
{
public:
    /** One library request. */
    struct Job
    {
        /** 0 fetches a page; anything else is a like job. */
        int kind = 0;
        /** The page's request id, echoed in the answer (page jobs). */
        juce::String requestId;
        /** "liked" selects the liked library (exact text); anything else the history. */
        juce::String tab;
        /** Search text; empty means no search. */
        juce::String keyword;
        /** 1-based page number and page size; the page handler clamps them. */
        int page = 1;
        int limit = 20;
        /** Like jobs: the item and whether it is to be liked or unliked. */
        juce::String itemUuid;
        bool liked = false;
    };

    /** The paging facts of one answered page. */
    struct Paging
    {
        int page = 1;
        bool hasMore = false;
        int total = 0;
        /** Records of the answer beyond library::mostItemsPerAnswer, left
            out of the page; the page tells the user how many. */
        int leftOut = 0;
    };

    using Callback = std::function<void (const juce::var&)>;

    /** Page answers ("library"), called on the message thread. Assign
        before the first enqueue; while empty, answers are dropped (the
        request is still made). */
    Callback onAnswer;

    /** Like answers ({"uuid", "liked", "ok"}), as onAnswer. */
    Callback onLike;

    /** The thread is started by the first enqueue. Message thread. */
    LibraryService();

    /** Cancels the request in flight and waits for the thread. Message thread. */
    ~LibraryService() override;

    /** Queues a job at the back and wakes the worker (starting it the first
        time). When the system will not start the thread, every job waiting
        is answered at once as its request failing would be (a page with
        "... could not be loaded.", a like with "ok" false); the next
        enqueue tries again. Message thread. */
    void enqueue (Job job);

    /** The paging of an answer: the server's "pagination" (page, limit,
        count), the job's page and limit where it names none, page and limit
        at least 1; more pages follow while page × limit < count (in 64 bits).
        Pure; any thread. */
    static Paging pagingOf (const juce::var& response, const Job& job);

    /** The path of a page request, the keyword escaped as a query value. */
    static juce::String pagePath (const Job& job);

    /** Whether a library row id may be put into a request path: 1 to 128
        letters, digits, "-" or "_" (a uuid, as the service hands them out). */
    static bool isPlainId (const juce::String& id);

private:
    void runService() override;

    /** No thread to run them on: every queued job is answered as its
        request failing would be. The enqueuing thread. */
    void answerWaitingAsFailed() override;

    void fetchPage (const Job& job);

    /** Posts a page answer to onAnswer, unless the service is stopping.
        Worker thread. */
    void answer (juce::var page);

    /** The page answer ("library") of a job. Pure. */
    static juce::var pageAnswer (const Job& job, const juce::var& items, Paging paging, const juce::String& message,
                                 const juce::var& sets, bool tooLarge = false);

    /** The page answer of a failed request: no results, the requested
        page, nothing more, and the message. Pure. */
    static juce::var failedPage (const Job& job, const juce::String& message, bool tooLarge = false);

    /** The message of a failed page request. Pure. */
    static juce::String failureMessage (bool isLiked, bool unreachable, bool tooLarge);

    // Likes (LibraryLikes.cpp)
    void like (const Job& job);
    void unlike (const Job& job);
    juce::String lookUpRow (const juce::String& itemUuid);
    void rememberRow (const juce::String& itemUuid, const juce::String& rowUuid);
    void answerLike (const Job& job, bool ok);
    /** The like answer ("liked") of a job. Pure. */
    static juce::var likeAnswer (const Job& job, bool ok);

    /** Posts the callback (a copy of it) with the payload to the message thread. */
    static void post (const Callback& callback, juce::var payload);

    juce::String accessToken() const { return account->getAccessToken(); }

    /** Item uuid, in lower case (the ids are compared without regard to
        case), to library row uuid; worker thread only. */
    std::unordered_map<juce::String, juce::String> likeRows;

    juce::CriticalSection queueLock;
    std::deque<Job> queue;

    juce::SharedResourcePointer<AuthService> account;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LibraryService)
};

} // namespace quill_ark
