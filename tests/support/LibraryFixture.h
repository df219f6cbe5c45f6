#pragma once

#include "AccountFixture.h"

#include "services/LibraryService.h"

namespace quill_ark::testing
{

/** A signed-in account, a stand-in API and a library service whose answers
    are recorded (message thread). */
class LibraryTest : public AccountTest
{
protected:
    void SetUp() override
    {
        AccountTest::SetUp();
        makeSignedInService();
        freshService();
    }

    /** Replaces the service with a new one, which knows no library rows. */
    void freshService()
    {
        library.reset();
        library.emplace();
        library->onAnswer = [this] (const juce::var& a) { answers.push_back (a); };
        library->onLike = [this] (const juce::var& a) { likes.push_back (a); };
    }

    void TearDown() override
    {
        library.reset();
        AccountTest::TearDown();
    }

    static LibraryService::Job pageJob (const juce::String& tab, int page = 1, int limit = 20, const juce::String& keyword = {})
    {
        LibraryService::Job job;
        job.requestId = "r-" + juce::String (page);
        job.tab = tab;
        job.page = page;
        job.limit = limit;
        job.keyword = keyword;
        return job;
    }

    static LibraryService::Job likeJob (const juce::String& item, bool liked)
    {
        LibraryService::Job job;
        job.kind = 1;
        job.itemUuid = item;
        job.liked = liked;
        return job;
    }

    /** Queues a job and waits for the answers to reach the given counts. */
    bool run (LibraryService::Job job, std::size_t answerCount, std::size_t likeCount)
    {
        library->enqueue (std::move (job));
        return waitUntil ([&] { return answers.size() >= answerCount && likes.size() >= likeCount; });
    }

    /** The first answer of a page job queued now. */
    juce::var fetch (LibraryService::Job job)
    {
        const auto before = answers.size();
        return run (std::move (job), before + 1, likes.size()) ? answers[before] : juce::var();
    }

    /** The like answer of a like job queued now, as one line of JSON. */
    juce::String likeAnswer (const juce::String& item, bool liked)
    {
        const auto before = likes.size();
        return run (likeJob (item, liked), answers.size(), before + 1) ? juce::JSON::toString (likes[before], true) : juce::String ("<none>");
    }

    /** A liked-library list answer of `count` rows, "ref-<first+i>" kept as
        "row-<first+i>". */
    static std::string likedList (int first, int count)
    {
        juce::StringArray rows;

        for (int i = first; i < first + count; ++i)
            rows.add ("{\"uuid\":\"row-" + juce::String (i) + "\",\"referenceUuid\":\"ref-" + juce::String (i) + "\"}");

        return ("{\"list\":[" + rows.joinIntoString (",") + "]}").toStdString();
    }

    std::optional<LibraryService> library;
    std::vector<juce::var> answers, likes;
};

} // namespace quill_ark::testing
