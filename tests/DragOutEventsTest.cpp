/*
 * Checks how stems dragged out of the page are moved into the kept-stems folder when a drag
 * starts, and are then kept or put back depending on how it ends. A test adds a stem, dispatches a
 * "dragHandles" message to build hotspots, plays a press and a move on one of them, and ends the
 * drag through a scripted backend. The results are read from the files on disk, the workspace's
 * clips, the kept-downloads record, the export log and the messages sent to the page. The
 * backend's state lives in the fixture rather than in the backend, so it can still be read after
 * the object under test is gone. Handlers have to be registered before a message is dispatched,
 * and hotspots have to exist before a drag is played.
 */
#include <plugin/DragOutEvents.h>
#include <plugin/RecordingPageView.h>

#include "support/AudioFixtures.h"
#include "support/DownloadedStems.h"
#include "support/ExportsHome.h"
#include "support/LogCapture.h"
#include "support/MessageLoop.h"
#include "support/TemporaryFolder.h"

#include "foundation/AudioFormats.h"
#include "services/KeptDownloads.h"

#include <gtest/gtest.h>

using namespace quill_ark;
using namespace quill_ark::testing;

namespace
{
    /** A drag backend the test ends by hand; like the X one, it runs one
        drag at a time. */
    struct ScriptedDrags
    {
        // Read when a drag starts, not when the backend is made, so a test may set it at any time
        // before the drag.
        bool refuseToStart = false;
        /** Set once the drop is "sent": the target has not answered yet. */
        bool awaitingAnswer = false;
        // Follows the backend's constructor and destructor, which lets a test see when the object
        // owning it lets it go.
        bool backendAlive = false;
        std::vector<juce::StringArray> started;
        // Non-null exactly while a drag is under way, which is also how the backend knows to
        // refuse a second one.
        DragBackend::Completion pending;

        /** Ends the drag under way, as the backend does. */
        void end (DragOutcome outcome)
        {
            awaitingAnswer = false;
            // The completion is taken out before it is called, so the backend already counts as
            // idle while the completion runs and could accept a new drag from inside it.
            std::exchange (pending, nullptr) (outcome);
        }
    };

    // Forwards to a ScriptedDrags it refers to but does not own; that object must outlive the
    // backend, whose destructor still writes to it.
    struct ScriptedBackend final : DragBackend
    {
        explicit ScriptedBackend (ScriptedDrags& s) : script (s) { script.backendAlive = true; }
        ~ScriptedBackend() override { script.backendAlive = false; }

        bool startDrag (const juce::StringArray& paths, Completion onEnded) override
        {
            // A refusal records no paths and drops the completion uncalled, so the caller learns
            // of it from the return value alone.
            if (script.refuseToStart || script.pending != nullptr)
                return false;

            script.started.push_back (paths);
            script.pending = std::move (onEnded);
            return true;
        }

        bool isAwaitingAnswer() const override { return script.awaitingAnswer; }

        ScriptedDrags& script;
    };

    // Builds one item as the page would send it. A null uuid or source leaves the property out
    // altogether instead of sending an empty one. The var returned shares ownership of the new
    // object, so nothing has to delete it.
    juce::var item (int id, const char* name, const char* uuid = nullptr, const char* source = nullptr)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("id", id);
        o->setProperty ("name", name);

        if (uuid != nullptr)
            o->setProperty ("uuid", uuid);

        if (source != nullptr)
            o->setProperty ("exportSource", source);

        return juce::var (o);
    }

    // The default 20 x 16 size leaves room for the press at (2, 2) and the move to (8, 2). A width
    // of 0 makes a handle with no area, and an unusual width lets a test tell which handle a
    // hotspot came from.
    juce::var handle (const char* key, juce::Array<juce::var> items, int width = 20)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("key", key);
        o->setProperty ("x", 10);
        o->setProperty ("y", 20);
        o->setProperty ("width", width);
        o->setProperty ("height", 16);
        o->setProperty ("items", items);
        return juce::var (o);
    }

    juce::var handles (juce::Array<juce::var> list)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("handles", list);
        return juce::var (o);
    }
}

// Fixture members outlive the events objects, which are locals of the test bodies; those objects
// hold on to the editor, and their backend and log callback refer back to the fixture.
class DragOutEventsTest : public ::testing::Test,
                          protected ExportsHome
{
protected:
    void SetUp() override
    {
        // Tests hold the reference addStem returns while they add further stems. Room for eight
        // clips keeps the vector from reallocating and leaving those references dangling.
        workspace.clips.reserve (8);
        editor.setSize (400, 300);
    }

    WorkspaceState::DroppedClip& addStem (const juce::String& fileName, const juce::String& uri)
    {
        return addDownloadedStem (workspace, home.get(), fileName, uri, "Set 1");
    }

    // Makes the object under test, wired to the scripted backend and the export log. The page
    // passed in must outlive the result, so tests with a page of their own declare it first.
    std::unique_ptr<DragOutEvents> makeEvents (RecordingPageView& page)
    {
        DragOutEvents::Options options;
        options.backend = std::make_unique<ScriptedBackend> (drags);
        options.keptStemsRoot = musicFolder();
        options.logExports = [this] (const juce::Array<juce::var>& items) { logged.push_back (items); };
        auto events = std::make_unique<DragOutEvents> (page, editor, workspace, exports, std::move (options));
        events->registerHandlers();
        return events;
    }

    std::unique_ptr<DragOutEvents> makeEvents() { return makeEvents (view); }

    /** Plays a drag from a hotspot (the first by default): press, a 6-point
        move. */
    void dragFirstHotspot (DragOutEvents& events, size_t index = 0)
    {
        // A failed assertion here returns from this helper only; the test that called it carries
        // on.
        ASSERT_GT (events.getHotspots().size(), index);
        auto& hotspot = *events.getHotspots()[index];
        hotspot.handlePress ({ 2, 2 });
        hotspot.handleMotion ({ 8, 2 });
    }

    // Covers the fixture's own view only; messages to a page that a test made itself are not in
    // here.
    std::vector<juce::var> dragStates() const { return view.sentNamed ("externalDrag"); }

    RecordingPageView view;
    juce::Component editor;
    ScriptedDrags drags;
    std::vector<juce::Array<juce::var>> logged;
};

TEST_F (DragOutEventsTest, ARefusedDragPutsTheStemsBackAndPrunesUpToTheKeptRoot)
{
    auto& stem = addStem ("bass.wav", "stem://1");
    // Copied before the drag, because the clip's path changes once its file is moved.
    const auto staged = stem.file;
    auto events = makeEvents();
    view.dispatch ("dragHandles", handles ({ handle ("row-1", { item (stem.id, "Bass", "u-1", "quillArk") }) }));

    dragFirstHotspot (*events);

    ASSERT_EQ (drags.started.size(), 1u);
    const juce::File kept (drags.started[0][0]);
    EXPECT_TRUE (kept.isAChildOf (musicFolder()));
    EXPECT_TRUE (kept.existsAsFile());
    EXPECT_FALSE (staged.exists());
    ASSERT_TRUE (events->isDragInProgress());

    // A host wrote its analysis file beside the dropped one before refusing.
    kept.getSiblingFile (kept.getFileName() + ".asd").replaceWithText ("analysis");

    drags.end (DragOutcome::refused);

    EXPECT_TRUE (staged.existsAsFile());
    EXPECT_FALSE (kept.exists());
    EXPECT_FALSE (kept.getSiblingFile (kept.getFileName() + ".asd").exists());
    // The folder can go only because the analysis file was removed along with the stem; one file
    // left behind would keep it.
    EXPECT_FALSE (kept.getParentDirectory().exists());
    EXPECT_TRUE (musicFolder().isDirectory()) << "the kept-stems root itself stays";
    EXPECT_EQ (workspace.clips[0].file, staged);
    // An empty File means no kept download is recorded for the stem, so the rollback undid the
    // record as well as the move.
    EXPECT_EQ (KeptDownloads::findIn (KeptDownloads::load(), "stem://1"), juce::File());
    EXPECT_TRUE (logged.empty());
    EXPECT_FALSE (events->isDragInProgress());

    const auto states = dragStates();
    ASSERT_EQ (states.size(), 2u);
    EXPECT_EQ (juce::JSON::toString (states[0], true), R"({"key": "row-1", "active": true})");
    EXPECT_EQ (juce::JSON::toString (states[1], true), R"({"key": "", "active": false})");
}

TEST_F (DragOutEventsTest, AcceptedOrUnknownDragsKeepTheFilesAndLogTheExport)
{
    // Gives each round its own file name and uri, since the first round's stem stays kept and
    // recorded while the second one runs.
    int n = 0;

    for (const auto outcome : { DragOutcome::accepted, DragOutcome::unknown })
    {
        SCOPED_TRACE (describe (outcome).toStdString());
        ++n;
        auto& stem = addStem ("lead" + juce::String (n) + ".wav", "stem://lead" + juce::String (n));
        const auto uri = stem.tag;
        RecordingPageView page;
        auto events = makeEvents (page);
        page.dispatch ("dragHandles", handles ({ handle ("row", { item (stem.id, "Lead", "u-2", "quillArk") }) }));
        LogCapture log (log::warn);

        dragFirstHotspot (*events);
        // The list grows over both rounds, so the current drag is the last entry, not the first.
        ASSERT_FALSE (drags.started.empty());
        const juce::File kept (drags.started.back()[0]);
        // Cleared after the drag has started, so the single entry expected below must come from
        // its end.
        logged.clear();
        drags.end (outcome);

        EXPECT_TRUE (kept.existsAsFile());
        EXPECT_EQ (KeptDownloads::findIn (KeptDownloads::load(), uri), kept);
        ASSERT_EQ (logged.size(), 1u);
        EXPECT_EQ (logged[0][0].getProperty ("uuid", {}).toString(), "u-2");
        // Compares two booleans: the warning has to appear for the unknown outcome and has to be
        // absent for the accepted one.
        EXPECT_EQ (log.contains ("did not say whether it took"), outcome == DragOutcome::unknown) << log.text();
    }
}

TEST_F (DragOutEventsTest, HandlesArrivingDuringADragWaitAndOnlyTheLastApplies)
{
    auto& stem = addStem ("keys.wav", "stem://keys");
    auto events = makeEvents();
    view.dispatch ("dragHandles", handles ({ handle ("a", { item (stem.id, "Keys") }) }));
    auto* dragged = events->getHotspots().front().get();
    dragFirstHotspot (*events);

    // Had this list been applied after the drag, there would be two hotspots; the single one
    // expected at the end shows it was replaced by the next list.
    view.dispatch ("dragHandles", handles ({ handle ("b", { item (stem.id, "Keys") }), handle ("c", { item (stem.id, "Keys") }) }));
    view.dispatch ("dragHandles", handles ({ handle ("d", { item (stem.id, "Keys") }, 33) }));

    ASSERT_EQ (events->getHotspots().size(), 1u);
    EXPECT_EQ (events->getHotspots().front().get(), dragged) << "the drag's own hotspot lives until the drag ends";

    drags.end (DragOutcome::accepted);

    ASSERT_EQ (events->getHotspots().size(), 1u);
    // Width 33 belongs to handle d alone; the others have the default 20.
    EXPECT_EQ (events->getHotspots().front()->getWidth(), 33);
}

TEST_F (DragOutEventsTest, HandlesWithoutItemsOrSizeMakeNoHotspot)
{
    auto& stem = addStem ("pad.wav", "stem://pad");
    auto events = makeEvents();
    view.dispatch ("dragHandles", handles ({ handle ("a", { item (stem.id, "Pad") }) }));
    ASSERT_EQ (events->getHotspots().size(), 1u);

    // Neither handle yields a hotspot, yet the list still replaces the earlier one, so the hotspot
    // of handle a goes too.
    view.dispatch ("dragHandles", handles ({ handle ("empty", {}), handle ("flat", { item (stem.id, "Pad") }, 0) }));
    EXPECT_TRUE (events->getHotspots().empty());

    // A string where the array belongs is treated like an empty list.
    view.dispatch ("dragHandles", juce::JSON::parse (R"({"handles": "none"})"));
    EXPECT_TRUE (events->getHotspots().empty());
}

TEST_F (DragOutEventsTest, ADragOfItemsThatAreGoneStartsNothing)
{
    auto events = makeEvents();
    // No stem was added, so neither 41 nor 42 matches a clip in the workspace.
    view.dispatch ("dragHandles", handles ({ handle ("gone", { item (41, "A"), item (42, "B") }) }));
    LogCapture log (log::error);

    dragFirstHotspot (*events);

    EXPECT_TRUE (log.contains ("handle gone: none of the 2 item(s) could be written to disk")) << log.text();
    EXPECT_TRUE (drags.started.empty());
    // With nothing to drag, the page is told neither of a start nor of an end.
    EXPECT_TRUE (dragStates().empty());
    EXPECT_FALSE (events->isDragInProgress());

    // The press counted as a drag: its release is no click.
    events->getHotspots().front()->handleRelease (false);
    EXPECT_TRUE (view.sentNamed ("dragHandleClick").empty());
}

TEST_F (DragOutEventsTest, ADragTheSystemRefusesToStartRollsBackAtOnce)
{
    auto& stem = addStem ("fx.wav", "stem://fx");
    const auto staged = stem.file;
    drags.refuseToStart = true;
    auto events = makeEvents();
    view.dispatch ("dragHandles", handles ({ handle ("fx", { item (stem.id, "FX") }) }));
    LogCapture log (log::error);

    dragFirstHotspot (*events);

    EXPECT_TRUE (log.contains ("the OS refused to start a drag session for handle fx")) << log.text();
    EXPECT_TRUE (staged.existsAsFile());
    EXPECT_EQ (workspace.clips[0].file, staged);
    // As many messages as for a drag that ran and was then refused: the page gets its closing
    // message even though no session began.
    EXPECT_EQ (dragStates().size(), 2u);
    EXPECT_FALSE (events->isDragInProgress());
}

TEST_F (DragOutEventsTest, ClosingDuringADragRollsBackAndTheLaterEndDoesNothing)
{
    auto& stem = addStem ("vox.wav", "stem://vox");
    const auto staged = stem.file;
    auto events = makeEvents();
    view.dispatch ("dragHandles", handles ({ handle ("vox", { item (stem.id, "Vox", "u-3", "library") }) }));
    dragFirstHotspot (*events);
    // This copy stays callable after the events object is destroyed, like a system that reports
    // the end late.
    auto completion = drags.pending;

    // The target has not been given the drop yet (awaitingAnswer is false), so closing takes the
    // files back instead of leaving them.
    events.reset();

    EXPECT_TRUE (staged.existsAsFile());
    // Even an accepted outcome must not log now: the stem is already back in place and the object
    // that would handle it is gone.
    completion (DragOutcome::accepted);
    EXPECT_TRUE (logged.empty());
}

TEST_F (DragOutEventsTest, AClickWithoutDragIsReportedWithItsAdditiveFlag)
{
    auto& stem = addStem ("a.wav", "stem://a");
    auto events = makeEvents();
    view.dispatch ("dragHandles", handles ({ handle ("row-7", { item (stem.id, "A") }) }));
    auto& hotspot = *events->getHotspots().front();

    hotspot.handlePress ({ 1, 1 });
    hotspot.handleRelease (true);

    const auto clicks = view.sentNamed ("dragHandleClick");
    ASSERT_EQ (clicks.size(), 1u);
    EXPECT_EQ (juce::JSON::toString (clicks[0], true), R"({"key": "row-7", "additive": true})");
    EXPECT_TRUE (drags.started.empty());
}

TEST_F (DragOutEventsTest, ADragStartedWhileAnotherAwaitsItsAnswerIsRefusedAndTheFirstKeepsItsMoves)
{
    auto& first = addStem ("drums.wav", "stem://drums");
    auto& second = addStem ("hats.wav", "stem://hats");
    const auto firstStaged = first.file;
    const auto secondStaged = second.file;
    auto events = makeEvents();
    view.dispatch ("dragHandles", handles ({ handle ("one", { item (first.id, "Drums") }),
                                             handle ("two", { item (second.id, "Hats") }) }));
    dragFirstHotspot (*events, 0);
    ASSERT_EQ (drags.started.size(), 1u);
    drags.awaitingAnswer = true; // released and dropped; the target takes its time
    LogCapture log (log::info);

    // The backend would refuse this as well, since its completion is still pending. The untouched
    // files and the reason sent to the page show that the drag is turned down earlier, before its
    // stem is moved.
    dragFirstHotspot (*events, 1);

    EXPECT_EQ (drags.started.size(), 1u) << "no second drag";
    EXPECT_TRUE (secondStaged.existsAsFile()) << "nothing of the refused drag was moved";
    EXPECT_EQ (workspace.clips[1].file, secondStaged);
    EXPECT_TRUE (log.contains ("handle two: not dragging - the drag of handle one still waits")) << log.text();
    const auto states = dragStates();
    ASSERT_EQ (states.size(), 2u);
    // The message repeats that handle one is still active and adds the refused key beside it, so
    // the page does not take the refusal for the end of the first drag.
    EXPECT_EQ (juce::JSON::toString (states[1], true),
               R"({"key": "one", "active": true, "refusedKey": "two", "reason": "awaitingDropAnswer"})");

    // The target refuses in the end: the first drag's stem goes back.
    drags.end (DragOutcome::refused);

    EXPECT_TRUE (firstStaged.existsAsFile());
    EXPECT_EQ (workspace.clips[0].file, firstStaged);
    EXPECT_EQ (KeptDownloads::findIn (KeptDownloads::load(), "stem://drums"), juce::File());
    EXPECT_FALSE (events->isDragInProgress());

    // And the next drag starts as usual.
    dragFirstHotspot (*events, 1);
    EXPECT_EQ (drags.started.size(), 2u);
}

TEST_F (DragOutEventsTest, ClosingAfterTheDropKeepsTheFilesAndTheSourceLivesUntilTheAnswer)
{
    for (const auto outcome : { DragOutcome::refused, DragOutcome::accepted })
    {
        SCOPED_TRACE (describe (outcome).toStdString());
        auto& stem = addStem ("keys-" + describe (outcome) + ".wav", "stem://keys-" + describe (outcome));
        const auto staged = stem.file;
        const auto uri = stem.tag;
        RecordingPageView page;
        auto events = makeEvents (page);
        page.dispatch ("dragHandles", handles ({ handle ("keys", { item (stem.id, "Keys", "u-9", "quillArk") }) }));
        dragFirstHotspot (*events);
        ASSERT_FALSE (drags.started.empty());
        const juce::File kept (drags.started.back()[0]);
        // This flag alone separates the case from closing in mid-drag: with it set, the stems stay
        // where the target was told to find them.
        drags.awaitingAnswer = true;
        logged.clear();
        LogCapture log (log::warn);

        events.reset();

        EXPECT_TRUE (kept.existsAsFile()) << "the target may be reading it";
        EXPECT_FALSE (staged.exists());
        EXPECT_EQ (KeptDownloads::findIn (KeptDownloads::load(), uri), kept);
        EXPECT_EQ (logged.size(), 1u) << "an unknown outcome counts as taken";
        EXPECT_TRUE (log.contains ("the window closed before the drop target said whether it took")) << log.text();
        EXPECT_TRUE (drags.backendAlive) << "the source still answers the target";

        // Whatever the target says in the end, nothing moves any more, and
        // the source goes once it has had its answer.
        drags.end (outcome);
        EXPECT_TRUE (kept.existsAsFile());
        EXPECT_FALSE (staged.exists());
        // The backend need not be gone when its completion returns, so the message loop is run
        // until its destructor has cleared the flag.
        ASSERT_TRUE (pumpUntil ([&] { return ! drags.backendAlive; }));
        // Still the one entry made at closing; the late answer neither adds a second export nor
        // withdraws the first.
        EXPECT_EQ (logged.size(), 1u);
    }
}
