/*
 * Follows a page event from the recording view to its answer, and the stems it names to the
 * workspace. LibraryEvents receives the dispatched event, the signed-in service asks the scripted
 * server, and the answer comes back through the message loop. The uris on a page are also looked
 * up among the kept files, and those found on disk are offered to the adopter. The fixture
 * supplies its own index and adopter so that both can be inspected, while two tests build a
 * separate LibraryEvents with other options. As answers arrive later, tests wait for a visible
 * effect before they check anything.
 */
#include "support/AccountFixture.h"

#include "plugin/LibraryEvents.h"
#include "plugin/RecordingPageView.h"
#include "services/KeptDownloads.h"

using namespace quill_ark;
using namespace quill_ark::testing;

namespace
{
/** The workspace's part: records each stem it is given and refuses the
    files named in `unreadable`. */
struct RecordingAdopter final : KeptClipAdopter
{
    juce::StringArray adopted;
    juce::StringArray unreadable;

    // The stem is noted before the verdict, so a refused file appears in `adopted` too. The list
    // therefore shows what was offered, not what was accepted.
    bool adoptKeptClip (const juce::String& uri, const juce::File& file) override
    {
        adopted.add (uri + " " + file.getFileName());
        return ! unreadable.contains (file.getFileName());
    }
};

class LibraryEventsTest : public AccountTest
{
protected:
    // The base fixture and the signed-in service come first, and the events are built on top of
    // them. registerHandlers() must follow, or dispatch() would find no listener for the page's
    // events.
    void SetUp() override
    {
        AccountTest::SetUp();
        makeSignedInService();

        LibraryEvents::Options options;
        // The reader is called at once with a copy of the test's index, so no file is read. The
        // counter shows how often a page asks for the index.
        options.whenKeptIndexCurrent = [this] (KeptDownloads::Reader reader) { ++indexReads; reader (KeptIndexSnapshot (keptIndex)); };
        // A uri without an entry has no absolute path and gives an empty File. The check comes
        // first because juce::File expects an absolute path and asserts in debug builds on a
        // relative one.
        options.findKept = [] (const KeptIndexSnapshot& index, const juce::String& uri)
        {
            const auto path = index.pathOf (uri);
            return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
        };
        options.adopter = &adopter;

        events.emplace (view, options);
        events->registerHandlers();
    }

    void TearDown() override
    {
        // The events go before the base fixture takes down what they were built on, the reverse of
        // the order in SetUp().
        events.reset();
        AccountTest::TearDown();
    }

    /** Plays a page event and waits for the native side's answer to it. */
    juce::var answerTo (const juce::String& event, const juce::String& json, const juce::String& answerName)
    {
        // Counting the earlier answers first keeps an old answer of the same name from being taken
        // for the new one. If the wait runs out, a void var is returned and the caller's
        // comparison fails.
        const auto before = view.sentNamed (answerName).size();
        view.dispatch (event, juce::JSON::parse (json));
        waitUntil ([&] { return view.sentNamed (answerName).size() > before; });
        const auto sent = view.sentNamed (answerName);
        return sent.size() > before ? sent.back() : juce::var();
    }

    // Puts a small file on disk and enters it in the index under its full path. A test can delete
    // the file afterwards to leave an entry that points at nothing.
    void keep (const juce::String& uri, const juce::String& fileName)
    {
        const auto file = folder / fileName;
        file.replaceWithText ("RIFF");
        keptIndex.set (uri, file.getFullPathName());
    }

    // `events` is declared last because it is given the view, the adopter and callbacks into the
    // other members, all of which have to outlive it.
    RecordingPageView view;
    RecordingAdopter adopter;
    KeptIndex keptIndex;
    int indexReads = 0;
    std::optional<LibraryEvents> events;
};
} // namespace

TEST_F (LibraryEventsTest, RegistersBothLibraryEventsInOrder)
{
    EXPECT_EQ (view.getListenerNames(), juce::StringArray ({ "libraryPage", "setLiked" }));
}

TEST_F (LibraryEventsTest, PagePayloadsAreClampedAndDefaulted)
{
    struct Case
    {
        const char* json;
        int page, limit;
        const char* keyword;
    };

    // Numbers out of range are clamped: page 0 becomes 1, a page size of 500 becomes 100, and 1e15
    // becomes the largest int instead of overflowing. Numeric strings count as numbers. Null, an
    // array or a missing value gives the defaults of page 1 and 20 items, and a query that is an
    // object counts as empty.
    const std::vector<Case> cases {
        { R"({"page":0,"pageSize":0})", 1, 1, "" },
        { R"({"page":3,"pageSize":500})", 3, 100, "" },
        { R"({})", 1, 20, "" },
        { R"(null)", 1, 20, "" },
        { R"({"page":1e15,"pageSize":-1e15,"query":"drums"})", std::numeric_limits<int>::max(), 1, "drums" },
        { R"({"page":"2","pageSize":"50","query":{"x":1}})", 2, 50, "" },
        { R"({"page":null,"pageSize":[5]})", 1, 20, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.json);
        const auto job = LibraryEvents::pageJobOf (juce::JSON::parse (c.json));
        EXPECT_EQ (job.kind, 0);
        EXPECT_EQ (job.page, c.page);
        EXPECT_EQ (job.limit, c.limit);
        EXPECT_EQ (job.keyword, c.keyword);
    }

    const auto job = LibraryEvents::pageJobOf (juce::JSON::parse (R"({"requestId":"q-7","tab":"history"})"));
    EXPECT_EQ (job.requestId, "q-7");
    EXPECT_EQ (job.tab, "history");
}

TEST_F (LibraryEventsTest, APageRequestIsAnsweredWithLibraryAndItsKeptStemsAreAdopted)
{
    const LogCapture log;
    // The same stem twice, one deleted from disk, one the workspace cannot read, one never kept.
    on ("GET", "/dialogs/user/quillark/history",
        Reply::json (200, R"({"list":[{"uuid":"U","items":[[{"uuid":"a","uri":"s/a"},{"uuid":"b","uri":"s/b"}],[{"uuid":"a","uri":"s/a"},{"uuid":"c","uri":"s/c"},{"uuid":"d","uri":"s/d"},{"uuid":"e","uri":"s/e"}]]}]})"));
    keep ("s/a", "a.wav");
    keep ("s/c", "c.wav");
    (folder / "c.wav").deleteFile();
    keep ("s/d", "d.wav");
    adopter.unreadable.add ("d.wav");

    const auto answer = answerTo ("libraryPage", R"({"requestId":"q-1","tab":"history","page":1,"pageSize":20})", "library");

    EXPECT_EQ (answer["requestId"].toString(), "q-1");
    EXPECT_EQ (answer["sets"].size(), 2);
    EXPECT_EQ (lastRequest ("GET", "/dialogs/user/quillark/history")->target, apiPath ("/dialogs/user/quillark/history") + "?page=1&limit=20");
    // "s/a" is offered once although two sets contain it. "s/c" has an index entry but no file, so
    // it never reaches the adopter, and "s/d" is offered but refused.
    EXPECT_EQ (adopter.adopted, juce::StringArray ({ "s/a a.wav", "s/d d.wav" }));
    EXPECT_EQ (indexReads, 1);
    // The five distinct uris are a, b, c, d and e. Only a counts as on disk, because d was turned
    // down by the adopter.
    EXPECT_TRUE (log.contains ("library page names 5 stem(s), 1 already on disk"));

    // The index entry of the deleted file is the index's business: left as it is.
    EXPECT_TRUE (keptIndex.contains ("s/c"));
}

TEST_F (LibraryEventsTest, WhileThePageIsHiddenAnswersAreDroppedButKeptStemsStillJoin)
{
    on ("GET", "/dialogs/library", Reply::json (200, R"({"list":[{"uuid":"row-1","audioUri":"s/a"}]})"));
    keep ("s/a", "a.wav");
    view.visible = false;

    view.dispatch ("libraryPage", juce::JSON::parse (R"({"tab":"liked"})"));
    // A hidden page gets no answer to wait for, so the adoption itself marks the end of the work.
    ASSERT_TRUE (waitUntil ([this] { return ! adopter.adopted.isEmpty(); }));

    EXPECT_TRUE (view.sent.empty());
    EXPECT_EQ (adopter.adopted, juce::StringArray ({ "s/a a.wav" }));
}

TEST_F (LibraryEventsTest, SetLikedQueuesALikeOrAnUnlikeAndIgnoresAMissingUuid)
{
    const LogCapture log;
    on ("POST", "/dialogs/library/item", Reply::json (201, R"({"uuid":"row-1"})"));
    // The path holds "row-1", the id from the answer to the POST, and not the "item-1" that the
    // page sends. The unlike below can only reach this reply if that link was remembered.
    on ("DELETE", "/dialogs/library/item/row-1", Reply::json (200, "{}"));

    view.dispatch ("setLiked", juce::JSON::parse (R"({"uuid":"","liked":true})"));
    view.dispatch ("setLiked", juce::JSON::parse (R"({"liked":true})"));
    EXPECT_EQ (log.count ("like ignored: no uuid"), 2);

    EXPECT_EQ (juce::JSON::toString (answerTo ("setLiked", R"({"uuid":"item-1","liked":true})", "liked"), true),
               R"({"uuid": "item-1", "liked": true, "ok": true})");
    // Without "liked" it is an unlike, which finds the row the like learnt.
    EXPECT_EQ (juce::JSON::toString (answerTo ("setLiked", R"({"uuid":"item-1"})", "liked"), true),
               R"({"uuid": "item-1", "liked": false, "ok": true})");

    // Two answers and one request of each kind also prove that the two events without a uuid sent
    // nothing.
    EXPECT_EQ (view.sentNamed ("liked").size(), 2u);
    EXPECT_EQ (countRequests ("POST", "/dialogs/library/item"), 1u);
    EXPECT_EQ (countRequests ("DELETE", "/dialogs/library/item/row-1"), 1u);
}

TEST_F (LibraryEventsTest, WithoutAWorkspaceNothingIsAdopted)
{
    RecordingPageView bareView;
    // No options are given, so there is no adopter. The stem is kept in the fixture's index all
    // the same, which shows that it is the missing adopter that stops the lookup.
    LibraryEvents bare (bareView);
    bare.registerHandlers();
    on ("GET", "/dialogs/library", Reply::json (200, R"({"list":[{"uuid":"row-1","audioUri":"s/a"}]})"));
    keep ("s/a", "a.wav");

    bareView.dispatch ("libraryPage", juce::JSON::parse (R"({"tab":"liked"})"));
    ASSERT_TRUE (waitUntil ([&] { return bareView.sentNamed ("library").size() == 1; }));
    EXPECT_TRUE (adopter.adopted.isEmpty());
    EXPECT_EQ (indexReads, 0);
}

TEST_F (LibraryEventsTest, ByDefaultKeptStemsAreFoundInTheKeptDownloadsIndex)
{
    // HOME is moved into the test folder before remember() runs and stays there until the test
    // ends, so that the entry is written and looked up under the same home.
    const ScopedEnvironmentVariable home ("HOME", folder.get().getFullPathName().toRawUTF8());
    const auto kept = folder / "kept.wav";
    kept.replaceWithText ("RIFF");
    KeptDownloads::remember ("s/a", kept);

    RecordingPageView pageView;
    // Only the adopter is set; the two index callbacks keep their defaults, so the real
    // KeptDownloads index is used.
    LibraryEvents::Options options;
    options.adopter = &adopter;
    LibraryEvents withIndex (pageView, options);
    withIndex.registerHandlers();
    on ("GET", "/dialogs/library", Reply::json (200, R"({"list":[{"uuid":"row-1","audioUri":"s/a"},{"uuid":"row-2","audioUri":"s/b"}]})"));

    pageView.dispatch ("libraryPage", juce::JSON::parse (R"({"tab":"liked"})"));
    ASSERT_TRUE (waitUntil ([&] { return pageView.sentNamed ("library").size() == 1; }));
    // The index is read on a worker first when it was not read yet.
    ASSERT_TRUE (waitUntil ([&] { return ! adopter.adopted.isEmpty(); }));
    EXPECT_EQ (adopter.adopted, juce::StringArray ({ "s/a kept.wav" }));
}

TEST_F (LibraryEventsTest, ClosingTheEditorDropsAnAnswerAlreadyPosted)
{
    // The first reply is immediate, and the second is held back for a second so that its request
    // is still open when the events are destroyed.
    onSequence ("GET", "/dialogs/user/quillark/history",
                { Reply::json (200, R"({"list":[{"uuid":"row-1","audioUri":"s/a"}]})"),
                  Reply::json (200, R"({"list":[]})").withDelay (1000) });
    const auto before = server.requestCount();

    // The worker asks for the second page only once it has posted the first
    // one's answer, which waits for the message loop.
    view.dispatch ("libraryPage", juce::JSON::parse (R"({"requestId":"posted","tab":"history"})"));
    ASSERT_TRUE (server.waitForRequests (before + 1, 5000));
    view.dispatch ("libraryPage", juce::JSON::parse (R"({"requestId":"late","tab":"history"})"));
    ASSERT_TRUE (server.waitForRequests (before + 2, 5000));
    events.reset();

    // The loop has to run after the reset: without it the posted answer could not be delivered at
    // all and the checks below would prove nothing.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    EXPECT_TRUE (view.sentNamed ("library").empty());
    EXPECT_TRUE (adopter.adopted.isEmpty());
}
