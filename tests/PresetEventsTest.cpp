/*
 * Tests how PresetEvents loads presets, reports the catalogue and makes the startup offer. A test
 * dispatches a page event through RecordingPageView. PresetEvents takes the files from the cache
 * under a temporary HOME or fetches them from a local server, then calls its targets. The targets
 * write a line each into applied, and the events sent back to the page are kept by the view, so
 * both can be compared in order. Loads that need the network finish later and have to be pumped
 * for.
 */
#include "plugin/RecordingPageView.h"
#include "support/MessageLoop.h"
#include "support/StandInApi.h"
#include "support/TemporaryFolder.h"
#include "workspace/PresetEvents.h"

namespace quill_ark
{
namespace
{
using namespace quill_ark::testing;

const std::string presetsPath = "/web/quillark/presets/";

// Holds the page, the workspace and the PresetEvents under test. SetUp() registers the handlers,
// so a test can dispatch events right away.
class PresetPage : public StandInApiTest
{
protected:
    void SetUp() override
    {
        StandInApiTest::SetUp();
        events = std::make_unique<PresetEvents> (view, workspace, targets());
        events->registerHandlers();
    }

    void TearDown() override
    {
        // Released before the base class takes down its part, so nothing of PresetEvents is still
        // at work when that happens.
        events.reset();
        StandInApiTest::TearDown();
    }

    // Stands in for the rest of the plugin: each action adds a line to applied in place of doing
    // the work, so the order of the calls is checked along with their arguments. An empty root
    // shows as "key  minor", with two spaces.
    PresetEvents::Targets targets()
    {
        PresetEvents::Targets t;
        t.setContextKey = [this] (const juce::var& p) { applied.add ("key " + p["root"].toString() + " " + p["scale"].toString()); };
        t.addDroppedFiles = [this] (const juce::StringArray& paths) { applied.add ("context " + relative (paths)); };
        t.setMelody = [this] (const juce::StringArray& paths) { applied.add ("melody " + relative (paths)); };
        t.addDroppedReferences = [this] (const juce::StringArray& paths, const juce::String& reason)
        {
            applied.add ("references " + relative (paths) + (reason.isEmpty() ? "" : " " + reason));
        };
        t.isSignedIn = [this] { return signedIn; };
        return t;
    }

    // Shows paths relative to the preset folder, which keeps the temporary folder's name out of
    // the expected text. Two files under ctx come out as "[ctx/a.wav,ctx/b.wav]", no files as
    // "[]".
    static juce::String relative (const juce::StringArray& paths)
    {
        juce::StringArray names;
        for (const auto& p : paths)
            names.add (juce::File (p).getRelativePathFrom (StarterPresets::presetFolder()));
        return "[" + names.joinIntoString (",") + "]";
    }

    // Puts a file where a finished download would lie, so a load finds it without a request. A
    // failed ASSERT here leaves this helper but not the test that called it.
    static void cache (const juce::String& name)
    {
        const auto file = StarterPresets::presetFolder().getChildFile (name);
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_TRUE (file.replaceWithText ("cached " + name));
    }

    // The root is put in quotes, but the three lists are pasted in as raw JSON, so a test can also
    // pass a string or an object where a list belongs.
    static juce::var preset (const char* root, const char* context, const char* melody, const char* references)
    {
        return juce::JSON::parse (juce::String ("{\"root\": \"") + root + "\", \"scale\": \"minor\", \"context\": " + context
                                  + ", \"melody\": " + melody + ", \"references\": " + references + "}");
    }

    juce::StringArray loadStatuses() const
    {
        juce::StringArray result;
        for (const auto& p : view.sentNamed ("presetLoad"))
            result.add (p["status"].toString());
        return result;
    }

    // True once the latest status is something other than "loading", whether the load succeeded or
    // failed. With no status sent yet it is false, so a wait cannot end before the load has begun.
    bool loadSettled() const
    {
        const auto s = loadStatuses();
        return ! s.isEmpty() && s[s.size() - 1] != "loading";
    }

    // The order of these members matters: HOME is redirected before the members below are built.
    // They are destroyed in reverse, so events goes before the view and workspace it was given,
    // and HOME is put back last.
    TemporaryFolder home;
    ScopedEnvironmentVariable homeVariable { "HOME", home.get().getFullPathName().toRawUTF8() };
    WorkspaceState workspace;
    RecordingPageView view;
    juce::StringArray applied;
    bool signedIn = true;
    std::unique_ptr<PresetEvents> events;
};

TEST_F (PresetPage, ACachedPresetAppliesAtOnceInOrder)
{
    for (const auto* name : { "ctx/a.wav", "ctx/b.wav", "tune.mid", "ref/r.wav" })
        cache (name);

    // With all files cached the load finishes inside dispatch(): the checks follow without
    // pumping, and "idle" is sent with no "loading" before it.
    view.dispatch ("loadPreset", preset ("A", R"(["ctx/a.wav", "ctx/b.wav"])", R"(["tune.mid"])", R"(["ref/r.wav"])"));

    EXPECT_EQ (loadStatuses(), juce::StringArray ({ "idle" }));
    EXPECT_EQ (applied, juce::StringArray ({ "key A minor", "context [ctx/a.wav,ctx/b.wav]", "melody [tune.mid]",
                                             "references [ref/r.wav]" }));
    EXPECT_TRUE (server.requests().empty());
}

TEST_F (PresetPage, NamesThatLeaveTheCacheAreDroppedAndNonListsGiveNothing)
{
    cache ("a.wav");

    // Of the four names only a.wav stays: "../x" and "/etc/passwd" point outside the cache, and
    // presets.json is the catalogue's own file in it. The melody is a string and the references an
    // object, so both count as empty lists, yet their targets are still called.
    view.dispatch ("loadPreset", preset ("", R"(["../x", "a.wav", "/etc/passwd", "presets.json"])", R"("tune.mid")", "{}"));

    EXPECT_EQ (loadStatuses(), juce::StringArray ({ "idle" }));
    EXPECT_EQ (applied, juce::StringArray ({ "key  minor", "context [a.wav]", "melody []", "references []" }));
    EXPECT_TRUE (server.requests().empty());
}

TEST_F (PresetPage, MissingFilesAreFetchedFirst)
{
    cache ("a.wav");
    server.on ("GET", presetsPath + "sub/tune.mid", Reply::text (200, "midi"));

    // One missing file holds back the whole preset: a.wav is cached, but neither it nor the key is
    // applied until tune.mid has arrived.
    view.dispatch ("loadPreset", preset ("C", R"(["a.wav"])", R"(["sub/tune.mid"])", "[]"));
    EXPECT_EQ (loadStatuses(), juce::StringArray ({ "loading" }));
    EXPECT_TRUE (applied.isEmpty());

    ASSERT_TRUE (pumpUntil ([this] { return loadSettled(); }));
    EXPECT_EQ (loadStatuses(), juce::StringArray ({ "loading", "idle" }));
    EXPECT_EQ (applied, juce::StringArray ({ "key C minor", "context [a.wav]", "melody [sub/tune.mid]", "references []" }));
    // The fetched file stays in the cache under its own subfolder.
    EXPECT_EQ (StarterPresets::presetFolder().getChildFile ("sub/tune.mid").loadFileAsString(), "midi");
}

TEST_F (PresetPage, AFailedFetchAppliesNothing)
{
    struct Case { const char* name; bool reachable; const char* status; };
    const Case cases[] = { { "unreachable", false, "unreachable" }, { "not found", true, "failed" } };

    for (const auto& c : cases)
    {
        // Both cases run in one fixture, so what the first one recorded must go before the second
        // is compared.
        view.sent.clear();
        applied.clear();
        // For the unreachable case the assets point at a local port nobody listens on, so the
        // connection itself fails. In the other case the server is there but has no answer set up
        // for missing.wav.
        const auto assets = c.reachable ? server.origin() : "http://127.0.0.1:" + juce::String (StandInServer::unusedPort());
        api::setOriginsForTesting (server.origin(), assets);
        cache ("a.wav");

        view.dispatch ("loadPreset", preset ("D", R"(["a.wav", "missing.wav"])", "[]", "[]"));
        ASSERT_TRUE (pumpUntil ([this] { return loadSettled(); })) << c.name;

        EXPECT_EQ (loadStatuses(), juce::StringArray ({ "loading", c.status })) << c.name;
        EXPECT_TRUE (applied.isEmpty()) << c.name;
    }
}

TEST_F (PresetPage, OfTwoQuickLoadsOnlyTheSecondApplies)
{
    server.on ("GET", presetsPath + "first.wav", Reply::text (200, "one").withDelay (300));
    server.on ("GET", presetsPath + "second.wav", Reply::text (200, "two"));

    view.dispatch ("loadPreset", preset ("E", R"(["first.wav"])", "[]", "[]"));
    // Sent while the first fetch is still held back by its 300 ms delay, so the two loads overlap.
    view.dispatch ("loadPreset", preset ("F", R"(["second.wav"])", "[]", "[]"));

    // The pool runs the two fetches in order, so the first one's answer has
    // been dropped by the time the second one's arrives.
    ASSERT_TRUE (pumpUntil ([this] { return ! applied.isEmpty(); }));
    EXPECT_EQ (applied, juce::StringArray ({ "key F minor", "context [second.wav]", "melody []", "references []" }));
    // The replaced load gets no closing status of its own: two "loading" are followed by a single
    // "idle" from the load that won.
    EXPECT_EQ (loadStatuses(), juce::StringArray ({ "loading", "loading", "idle" }));

    // A cached load also stops a fetch still running.
    applied.clear();
    cache ("cached.wav");
    server.on ("GET", presetsPath + "slow.wav", Reply::text (200, "slow").withDelay (300));
    view.dispatch ("loadPreset", preset ("G", R"(["slow.wav"])", "[]", "[]"));
    view.dispatch ("loadPreset", preset ("H", R"(["cached.wav"])", "[]", "[]"));
    EXPECT_EQ (applied, juce::StringArray ({ "key H minor", "context [cached.wav]", "melody []", "references []" }));

    // Whatever still comes back from the slow fetch is ignored: a marker
    // load queued behind it on the same pool thread shows when it is done.
    server.on ("GET", presetsPath + "marker.wav", Reply::text (200, "m"));
    view.dispatch ("loadPreset", preset ("I", R"(["marker.wav"])", "[]", "[]"));
    // The cached load left four entries, so index 4 is the first one of whichever load applied
    // next. Had the slow fetch still counted, it would read "key G minor".
    ASSERT_TRUE (pumpUntil ([this] { return applied.size() > 4; }));
    EXPECT_EQ (applied[4], "key I minor");
}

TEST_F (PresetPage, StoppingALoadPutsTheStatusBackAndAppliesNothing)
{
    server.on ("GET", presetsPath + "slow.wav", Reply::text (200, "slow").withDelay (300));
    view.dispatch ("loadPreset", preset ("J", R"(["slow.wav"])", "[]", "[]"));
    // The "idle" is sent within this call, without waiting for the fetch to return.
    events->stopLoad();
    EXPECT_EQ (loadStatuses(), juce::StringArray ({ "loading", "idle" }));

    view.sent.clear();
    events->stopLoad(); // already idle: nothing to say
    EXPECT_TRUE (view.sent.empty());

    server.on ("GET", presetsPath + "marker.wav", Reply::text (200, "m"));
    view.dispatch ("loadPreset", preset ("K", R"(["marker.wav"])", "[]", "[]"));
    ASSERT_TRUE (pumpUntil ([this] { return ! applied.isEmpty(); }));
    // If the stopped load had still been applied when its answer came, "key J minor" would stand
    // here first.
    EXPECT_EQ (applied[0], "key K minor");
}

TEST_F (PresetPage, TheListReportsTheCatalogueState)
{
    // Reads the newest list event. back() needs at least one, which the sendPresetList() call
    // below provides.
    const auto last = [this] { return view.sentNamed ("presetList").back(); };

    // Before start() there is no catalogue yet: the status is already "loading" and the list is
    // void rather than empty.
    events->sendPresetList();
    EXPECT_EQ (last()["status"].toString(), "loading");
    EXPECT_TRUE (last()["list"].isVoid());

    api::setOriginsForTesting (server.origin(), "http://127.0.0.1:" + juce::String (StandInServer::unusedPort()));
    events->start();
    EXPECT_EQ (last()["status"].toString(), "loading");
    ASSERT_TRUE (pumpUntil ([&] { return ! events->getPresets().busy; }));
    EXPECT_EQ (last()["status"].toString(), "unreachable");

    api::setOriginsForTesting (server.origin(), server.origin());
    server.on ("GET", presetsPath + "presets.json", Reply::json (200, R"({"presets": [{"id": "p1"}]})"));
    view.dispatch ("refreshPresets", {});
    ASSERT_TRUE (pumpUntil ([&] { return ! events->getPresets().busy; }));
    EXPECT_EQ (last()["status"].toString(), "ready");
    EXPECT_EQ (last()["list"]["presets"][0]["id"].toString(), "p1");

    // A failed refresh keeps the list it had.
    server.on ("GET", presetsPath + "presets.json", Reply::json (500, "{}"));
    // With the cached copy gone and the server answering 500, the list expected below can only be
    // the one held in memory.
    StarterPresets::presetFolder().getChildFile ("presets.json").deleteFile();
    view.dispatch ("refreshPresets", {});
    ASSERT_TRUE (pumpUntil ([&] { return ! events->getPresets().busy; }));
    EXPECT_EQ (last()["status"].toString(), "failed");
    EXPECT_EQ (last()["list"]["presets"][0]["id"].toString(), "p1");
}

TEST_F (PresetPage, TheStartupOfferComesOnceAfterTheStateRequestWhileSignedIn)
{
    const auto offers = [this] { return view.sentNamed ("startupPreset").size(); };

    // The argument says whether the page has asked for its state. An offer turned down here or for
    // want of a sign-in is not used up: startupPresetOffered stays false, and a later call can
    // still make it.
    events->offerStartupPreset (false); // the page has not asked yet
    signedIn = false;
    events->offerStartupPreset (true); // nobody signed in
    EXPECT_EQ (offers(), 0u);
    EXPECT_FALSE (workspace.startupPresetOffered);

    signedIn = true;
    events->offerStartupPreset (true);
    // A second call in the same workspace sends nothing, because the first one set
    // startupPresetOffered.
    events->offerStartupPreset (true);
    EXPECT_EQ (offers(), 1u);
    EXPECT_TRUE (workspace.startupPresetOffered);

    // With the option off the offer is used up without an event.
    workspace.startupPresetOffered = false;
    view.dispatch ("setPresetOptions", juce::JSON::parse (R"({"loadDefaultOnStartup": false})"));
    EXPECT_FALSE ((bool) view.sentNamed ("presetOptions").back()["loadDefaultOnStartup"]);
    EXPECT_TRUE (presets::optionsFile().existsAsFile());
    events->offerStartupPreset (true);
    EXPECT_EQ (offers(), 1u);
    EXPECT_TRUE (workspace.startupPresetOffered);

    // An option left out of the event reads as true, so an empty object turns the startup offer
    // back on.
    view.dispatch ("setPresetOptions", juce::JSON::parse ("{}"));
    EXPECT_TRUE ((bool) view.sentNamed ("presetOptions").back()["loadDefaultOnStartup"]);
}
} // namespace
} // namespace quill_ark
