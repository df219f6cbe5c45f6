#include "services/StarterPresets.h"
#include "support/ImpostorFiles.h"
#include "support/LogCapture.h"
#include "support/MessageLoop.h"
#include "support/StandInApi.h"
#include "support/TemporaryFolder.h"
#include "support/ThreadStarts.h"

#include <optional>

using namespace quill_ark;
using namespace quill_ark::testing;
using Failure = StarterPresets::Failure;

namespace
{
const std::string presetsPath = "/web/quillark/presets/";
// The default is the second preset, not the first, so a test can tell "the default" from "the
// first in the list". One of its names holds a space and a folder, for the escaping test.
const std::string catalogueJson = R"({"defaultPreset":"p2","presets":[
    {"id":"p1","files":{"context":"one/a.wav"}},
    {"id":"p2","files":{"context":"sub dir/b.wav","melody":"two.mid"}}]})";

class StarterPresetsTest : public StandInApiTest
{
protected:
    void TearDown() override
    {
        starter.reset();
        StandInApiTest::TearDown();
    }

    StarterPresets& make()
    {
        // The new object is built before the assignment destroys the one it replaces. The counter
        // of changes carries on, so a test that calls this in a loop sets it back to 0 itself.
        starter = std::make_unique<StarterPresets>();
        starter->onChange = [this] { ++changes; };
        return *starter;
    }

    /** Refreshes and waits until the refresh has been taken in. */
    void refreshAndWait (bool prefetch = false)
    {
        starter->refresh (prefetch);
        // Needs refresh() to have set busy by the time it returns, or the wait would end at once.
        // A failed ASSERT here leaves only this helper, so the calling test goes on to its own
        // checks.
        ASSERT_TRUE (pumpUntil ([this] { return ! starter->busy; }));
    }

    juce::File cacheFile() const { return StarterPresets::presetFolder().getChildFile ("presets.json"); }

    std::size_t getRequests() const
    {
        std::size_t n = 0;
        for (const auto& r : server.requests())
            n += r.method == "GET" ? 1u : 0u;
        return n;
    }

    // Must stay above homeVariable, whose initialiser reads this folder's path: members are built
    // in the order of declaration.
    TemporaryFolder home;
    ScopedEnvironmentVariable homeVariable { "HOME", home.get().getFullPathName().toRawUTF8() };
    std::unique_ptr<StarterPresets> starter;
    int changes = 0;
};
} // namespace

TEST_F (StarterPresetsTest, PresetNamesCannotLeaveThePresetCache)
{
    const auto folder = StarterPresets::presetFolder();
    EXPECT_EQ (folder, home / ".config/Quillark/presets");

    struct Case { juce::String name; bool allowed; };
    // A name is judged segment by segment. "presets.json" is refused because the catalogue is
    // cached under that name, while "sub/presets.json" clashes with nothing. A tilde is refused
    // only where it begins a segment, so "a~b/c~" passes and "sub/~x.wav" does not.
    const Case cases[] = {
        { "a.wav", true }, { "sub dir/b.wav", true }, { "sub/presets.json", true }, { "a~b/c~", true },
        { "", false }, { "/etc/passwd", false }, { "..", false }, { ".", false }, { "a/../../x", false },
        { "a/../b", false }, { "./a", false }, { "a//b", false }, { "a/", false }, { "a\\b", false },
        { "..\\x", false }, { "presets.json", false }, { "~", false }, { "sub/~x.wav", false }, { "a\nb", false },
        // JUCE reads a leading tilde as a home folder, and checks the
        // relative path left when no such user exists for ever.
        { "~" + juce::String::repeatedString ("a", 80), false },
    };

    for (const auto& c : cases)
    {
        const auto file = StarterPresets::fileFor (c.name);

        if (c.allowed)
            EXPECT_TRUE (file.isAChildOf (folder)) << c.name;
        else
            EXPECT_EQ (file, juce::File()) << c.name;
    }
}

TEST_F (StarterPresetsTest, TheCacheStandsInWhenTheCatalogueCannotBeUsed)
{
    const std::string cached = R"({"presets":[{"id":"cached"}]})";

    struct Case { const char* name; std::optional<Reply> reply; bool withCache; Failure failure; const char* firstId; };
    const Case cases[] = {
        { "unreachable, no cache", std::nullopt, false, Failure::unreachable, nullptr },
        { "unreachable, cache", std::nullopt, true, Failure::none, "cached" },
        { "404, no cache", Reply::json (404, "{}"), false, Failure::failed, nullptr },
        { "404, cache", Reply::json (404, "{}"), true, Failure::none, "cached" },
        { "no presets array, cache", Reply::json (200, R"({"presets":{}})"), true, Failure::none, "cached" },
        { "not JSON, no cache", Reply::text (200, "<html>", "text/html"), false, Failure::failed, nullptr },
        { "good answer", Reply::json (200, catalogueJson), true, Failure::none, "p1" },
    };

    for (const auto& c : cases)
    {
        StarterPresets::presetFolder().deleteRecursively();

        if (c.withCache)
        {
            StarterPresets::presetFolder().createDirectory();
            cacheFile().replaceWithText (cached);
        }

        if (c.reply.has_value())
        {
            api::setOriginsForTesting (server.origin(), server.origin());
            server.on ("GET", presetsPath + "presets.json", *c.reply);
        }
        else
        {
            // Only the second origin, from which the catalogue is read, points to a port without a
            // listener.
            api::setOriginsForTesting (server.origin(), "http://127.0.0.1:" + juce::String (StandInServer::unusedPort()));
        }

        changes = 0;
        // A fresh object for each row, as a catalogue taken in earlier would be kept through a
        // later failure.
        make();
        refreshAndWait();

        EXPECT_EQ (starter->failure, c.failure) << c.name;
        // One call when the refresh starts and one when it ends, whether it succeeded, fell back
        // on the cache or failed.
        EXPECT_EQ (changes, 2) << c.name;

        if (c.firstId == nullptr)
        {
            EXPECT_TRUE (starter->catalogue.isVoid()) << c.name;
        }
        else
        {
            EXPECT_EQ (starter->catalogue["presets"][0]["id"].toString(), c.firstId) << c.name;
        }

        // Only a usable answer replaces the cache.
        if (c.withCache && c.failure == Failure::none && juce::String (c.firstId) == "cached")
        {
            EXPECT_EQ (cacheFile().loadFileAsString(), juce::String (cached)) << c.name;
        }
    }

    // The last row was the good answer, so the file now holds the downloaded catalogue in place of
    // the cached one. It is parsed instead of compared as text, which leaves the written layout
    // open.
    EXPECT_TRUE (juce::JSON::parse (cacheFile().loadFileAsString())["presets"].isArray());
    EXPECT_EQ (juce::JSON::parse (cacheFile().loadFileAsString())["defaultPreset"].toString(), "p2");
}

TEST_F (StarterPresetsTest, ACachedCatalogueThatIsAFifoOrALinkToADeviceIsNotWaitedFor)
{
    api::setOriginsForTesting (server.origin(), "http://127.0.0.1:" + juce::String (StandInServer::unusedPort()));

    // Opening a FIFO for reading blocks until a writer comes, and the zero device never reaches an
    // end, so a plain read of either would hang the worker.
    for (const auto impostor : { Impostor::fifo, Impostor::linkToZeroDevice })
    {
        ASSERT_TRUE (plant (impostor, cacheFile()));
        make().refresh (false);

        const auto finished = pumpUntil ([this] { return ! starter->busy; });
        EXPECT_TRUE (finished) << nameOf (impostor);

        // A refresh still waiting on the FIFO is let go, so the worker can be joined.
        if (! finished)
            letGo (cacheFile());

        EXPECT_EQ (starter->failure, Failure::unreachable) << nameOf (impostor);
        EXPECT_TRUE (starter->catalogue.isVoid()) << nameOf (impostor);
        // Ends this round's worker before the next impostor is planted at the same path.
        starter.reset();
    }
}

TEST_F (StarterPresetsTest, ALaterFailureKeepsTheCatalogueAndARunningRefreshIsNotRepeated)
{
    // The delay keeps the second refresh running while the third call is made.
    server.onSequence ("GET", presetsPath + "presets.json",
                       { Reply::json (200, catalogueJson), Reply::json (500, "{}").withDelay (300) });
    make();
    refreshAndWait();
    // Without the cache file, the catalogue found after the failure can only be the one held in
    // memory.
    StarterPresets::presetFolder().getChildFile ("presets.json").deleteFile();

    changes = 0;
    starter->refresh (false);
    starter->refresh (false);
    EXPECT_EQ (changes, 1);
    ASSERT_TRUE (pumpUntil ([this] { return ! starter->busy; }));

    EXPECT_EQ (changes, 2);
    EXPECT_EQ (starter->failure, Failure::failed);
    EXPECT_EQ (starter->catalogue["defaultPreset"].toString(), "p2");
    EXPECT_EQ (getRequests(), 2u);
}

TEST_F (StarterPresetsTest, TheDefaultPresetIsFetchedAheadWithItsPathEscaped)
{
    server.on ("GET", presetsPath + "presets.json", Reply::json (200, catalogueJson));
    server.on ("GET", presetsPath + "sub dir/b.wav", Reply::text (200, "bee"));
    server.on ("GET", presetsPath + "two.mid", Reply::text (200, "midi"));
    make();

    refreshAndWait (true);
    const auto melody = StarterPresets::presetFolder().getChildFile ("two.mid");
    // The prefetch can go on after busy has cleared. "two.mid" comes second in the preset, so once
    // it is there "sub dir/b.wav" is expected to be complete.
    ASSERT_TRUE (pumpUntil ([&] { return melody.existsAsFile(); }));

    EXPECT_EQ (StarterPresets::presetFolder().getChildFile ("sub dir/b.wav").loadFileAsString(), "bee");
    EXPECT_EQ (melody.loadFileAsString(), "midi");
    EXPECT_FALSE (StarterPresets::presetFolder().getChildFile ("one/a.wav").exists());

    bool sentEscaped = false;
    for (const auto& r : server.requests())
        sentEscaped = sentEscaped || r.target == presetsPath + "sub%20dir/b.wav";
    EXPECT_TRUE (sentEscaped) << "the space is escaped, the \"/\" between the segments is not";
}

TEST_F (StarterPresetsTest, FetchUsesFilesOnDiskAndRefusesBadNamesWithoutARequest)
{
    make();
    StarterPresets::presetFolder().getChildFile ("have/a.wav").create();

    std::vector<Failure> results;
    const auto record = [&] (Failure f) { results.push_back (f); };

    // Each fetch is waited for before the next begins, because a new fetch cancels the one before
    // it, whose callback would then not come.
    starter->fetch ({ "have/a.wav" }, record);
    ASSERT_TRUE (pumpUntil ([&] { return results.size() == 1; }));
    starter->fetch ({ "have/a.wav", "../escape.wav" }, record);
    ASSERT_TRUE (pumpUntil ([&] { return results.size() == 2; }));
    starter->fetch ({ "/etc/passwd" }, record);
    ASSERT_TRUE (pumpUntil ([&] { return results.size() == 3; }));

    // One bad name fails the whole fetch, even beside a file that is already there, and gives one
    // result for the list.
    EXPECT_EQ (results, (std::vector<Failure> { Failure::none, Failure::failed, Failure::failed }));
    EXPECT_EQ (server.requestCount(), 0u);
}

TEST_F (StarterPresetsTest, AFetchCancelsThePreviousOne)
{
    server.on ("GET", presetsPath + "slow.wav", Reply::text (200, std::string (100000, 's')).hangingAfterHeaders (10));
    server.on ("GET", presetsPath + "quick.wav", Reply::text (200, "quick"));
    server.on ("GET", presetsPath + "missing.wav", Reply::text (404, "no"));
    make();

    std::vector<std::pair<int, Failure>> results;
    starter->fetch ({ "slow.wav", "never.wav" }, [&] (Failure f) { results.push_back ({ 1, f }); });
    // The first fetch must be in flight, held by the hanging answer, before the second one cancels
    // it.
    ASSERT_TRUE (server.waitForRequests (1, 5000));

    starter->fetch ({ "quick.wav", "missing.wav" }, [&] (Failure f) { results.push_back ({ 2, f }); });
    ASSERT_TRUE (pumpUntil ([&] { return ! results.empty(); }));
    // Gives a stray callback of the cancelled fetch time to arrive, so that the count of 1 means
    // something.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);

    ASSERT_EQ (results.size(), 1u);
    // "missing.wav" fails the second fetch, but "quick.wav", fetched before it, stays on disk.
    EXPECT_EQ (results[0], std::make_pair (2, Failure::failed));
    const auto folder = StarterPresets::presetFolder();
    EXPECT_FALSE (folder.getChildFile ("slow.wav").exists());
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles, "*.part"), 0);
    EXPECT_EQ (folder.getChildFile ("quick.wav").loadFileAsString(), "quick");
    EXPECT_FALSE (folder.getChildFile ("missing.wav").exists());
    for (const auto& r : server.requests())
        EXPECT_NE (r.path, presetsPath + "never.wav");
}

TEST_F (StarterPresetsTest, DestroyingItEndsADownloadInFlightAndCallsNothing)
{
    server.on ("GET", presetsPath + "slow.wav", Reply::text (200, std::string (100000, 's')).hangingAfterHeaders (10));
    make();
    bool called = false;
    starter->fetch ({ "slow.wav" }, [&] (Failure) { called = true; });
    ASSERT_TRUE (server.waitForRequests (1, 5000));

    const auto started = juce::Time::getMillisecondCounter();
    starter.reset();
    // The bound tells a download that was cancelled from one that was waited out. The unsigned
    // difference stays right even when the millisecond counter wraps.
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 3000u);

    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_FALSE (called);
}

TEST_F (StarterPresetsTest, TheStartupOptionDefaultsToTrue)
{
    EXPECT_EQ (presets::optionsFile(), home / ".config/Quillark/preset-options.xml");
    EXPECT_TRUE (presets::loadsDefaultOnStartup());

    presets::optionsFile().getParentDirectory().createDirectory();
    // A file that exists but lacks the key must read as the default too. It also gives the later
    // write another key to preserve.
    presets::optionsFile().replaceWithText ("<PROPERTIES><VALUE name=\"other\" val=\"1\"/></PROPERTIES>");
    EXPECT_TRUE (presets::loadsDefaultOnStartup());

    ASSERT_TRUE (presets::setLoadsDefaultOnStartup (false));
    EXPECT_FALSE (presets::loadsDefaultOnStartup());
    EXPECT_TRUE (presets::optionsFile().loadFileAsString().contains ("name=\"other\" val=\"1\"")) << "other keys are kept";

    ASSERT_TRUE (presets::setLoadsDefaultOnStartup (true));
    EXPECT_TRUE (presets::loadsDefaultOnStartup());
}

TEST_F (StarterPresetsTest, WithoutAWorkerARefreshAndAFetchEndAsFailedAndTheNextOnesRun)
{
    server.on ("GET", presetsPath + "presets.json", Reply::json (200, catalogueJson));
    server.on ("GET", presetsPath + "two.mid", Reply::text (200, "midi"));
    make();
    const LogCapture log;
    std::vector<Failure> results;
    const auto record = [&] (Failure f) { results.push_back (f); };

    {
        const ScopedThreadStartsFail noThreads;
        starter->refresh (false);
        starter->fetch ({ "two.mid" }, record);
    }

    // As a refresh and a fetch that failed: the page's list stops waiting.
    ASSERT_TRUE (pumpUntil ([&] { return ! starter->busy && results.size() == 1; }));
    EXPECT_EQ (starter->failure, Failure::failed);
    EXPECT_TRUE (starter->catalogue.isVoid());
    EXPECT_EQ (changes, 2);
    EXPECT_EQ (results[0], Failure::failed);
    EXPECT_EQ (server.requestCount(), 0u);
    // One line for the refresh and one for the fetch.
    EXPECT_EQ (log.count ("could not start the thread \"Quillark presets\""), 2);

    // With a worker to be had, the next refresh and fetch run.
    refreshAndWait();
    EXPECT_EQ (starter->failure, Failure::none);
    EXPECT_EQ (starter->catalogue["defaultPreset"].toString(), "p2");

    starter->fetch ({ "two.mid" }, record);
    ASSERT_TRUE (pumpUntil ([&] { return results.size() == 2; }));
    EXPECT_EQ (results[1], Failure::none);
    EXPECT_EQ (StarterPresets::presetFolder().getChildFile ("two.mid").loadFileAsString(), "midi");
}
