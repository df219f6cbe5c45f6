/*
 * Sends page messages to the export handlers and checks which files are shown, kept, added to the
 * context and reported to the server. A test first makes the service, then the events, then adds
 * clips to the shared workspace and dispatches a message. Revealing runs on a worker, so its
 * results are read only once that is idle, while adding to the context is checked straight after
 * the dispatch. Generated stems start in the cache and are moved to the music folder; other clips
 * stay where they are.
 */
#include "support/AccountFixture.h"
#include "support/AudioFixtures.h"

#include "foundation/AudioFormats.h"
#include "foundation/FileReveal.h"
#include "plugin/ExportEvents.h"
#include "plugin/RecordingPageView.h"

using namespace quill_ark;
using namespace quill_ark::testing;

namespace
{
/** Records the files it is asked to show, from the worker thread. */
struct RecordingLauncher
{
    bool operator() (const juce::File& file)
    {
        const std::lock_guard<std::mutex> l (mutex);
        shown.add (file.getFullPathName());
        return true;
    }

    juce::StringArray get() const
    {
        const std::lock_guard<std::mutex> l (mutex);
        return shown;
    }

    // Mutable so that the const get() can lock it too.
    mutable std::mutex mutex;
    juce::StringArray shown;
};

juce::StringArray lines (std::initializer_list<juce::String> items)
{
    juce::StringArray result;

    for (const auto& item : items)
        result.add (item);

    return result;
}

class ExportEventsTest : public AccountTest
{
protected:
    void SetUp() override
    {
        AccountTest::SetUp();
        registerAudioFormats (formats);
        // Room for sixteen clips up front keeps push_back in addClip from moving the earlier ones
        // in memory.
        workspace.clips.reserve (16);
    }

    void TearDown() override
    {
        // The handlers are destroyed before the base takes down the service they were made after.
        events.reset();
        AccountTest::TearDown();
    }

    void makeEvents (bool recording = true)
    {
        ExportEvents::Options options;

        // Without this option the events start real programs found through PATH, which the shell
        // command test replaces with scripts.
        if (recording)
            options.reveal = [this] (const juce::File& f) { return launcher (f); };

        // File and position go into one string, so a single comparison checks both, as in
        // "/path/Lead.wav @ 12.5".
        options.addToContext = [this] (const juce::File& f, double startSeconds)
        {
            added.add (f.getFullPathName() + " @ " + juce::String (startSeconds));
        };

        events.emplace (view, workspace, formats, instanceFolder, options);
        events->registerHandlers();
    }

    /** A ready clip of a short WAV file. */
    int addClip (const juce::File& file, bool generated, const juce::String& uri = {}, const juce::String& setName = {})
    {
        file.getParentDirectory().createDirectory();
        juce::WavAudioFormat wav;
        writeAudioFile (wav, file, makeSine (1, 200, 44100.0), 44100.0, 16);

        WorkspaceState::DroppedClip clip;
        // The id is taken before the counter moves on, and it is what the page's items refer to.
        clip.id = workspace.nextClipId++;
        clip.file = file;
        clip.ready = true;
        clip.generated = generated;
        clip.tag = uri;
        clip.setName = setName;
        workspace.clips.push_back (clip);
        return clip.id;
    }

    int addStem (const juce::String& name, const juce::String& setName)
    {
        // The address is made from the file name alone, so two stems in one test need different
        // names even when their sets differ.
        return addClip (home / (".cache/Quillark/stems/r/" + name), true, "stem://" + name, setName);
    }

    void reveal (const juce::String& itemsJson)
    {
        // The items are pasted in as JSON text, so the caller supplies the whole array with its
        // brackets.
        view.dispatch ("revealFiles", juce::JSON::parse ("{\"items\":" + itemsJson + "}"));
        // The launcher is called from the worker, so neither its list nor the moved files can be
        // checked before this. A failed assertion leaves only this helper, and the test itself
        // goes on.
        ASSERT_TRUE (waitUntil ([&] { return worker->isIdle(); }));
    }

    static juce::String item (int id, const juce::String& name, const juce::String& uuid = {})
    {
        // The uuid and the source are added together because a report needs both. The name is not
        // escaped, so it must not hold quotes or backslashes.
        return "{\"id\":" + juce::String (id) + ",\"name\":\"" + name + "\""
               + (uuid.isEmpty() ? juce::String() : ",\"uuid\":\"" + uuid + "\",\"exportSource\":\"quillArk\"") + "}";
    }

    juce::File music() const { return home / "Music/Quillark"; }

    // Declared before the variable that points HOME at it. Members are destroyed in reverse order,
    // so HOME is put back before the folder goes.
    TemporaryFolder home;
    ScopedEnvironmentVariable homeVariable { "HOME", home.get().getFullPathName().toRawUTF8() };
    // No value here or for the config folder, so the defaults below HOME apply, which addStem and
    // music() spell out.
    ScopedEnvironmentVariable cacheHome { "XDG_CACHE_HOME", nullptr };
    ScopedEnvironmentVariable configHome { "XDG_CONFIG_HOME", nullptr };
    RecordingPageView view;
    RecordingLauncher launcher;
    juce::StringArray added;
    juce::AudioFormatManager formats;
    WorkspaceState workspace;
    InstanceExportFolder instanceFolder;
    // This JUCE pointer shares one worker across the process, so waiting on it covers the jobs the
    // events queue.
    juce::SharedResourcePointer<ProcessWorker> worker;
    // Optional because it is built by makeEvents, after the test has chosen a signed-in or
    // signed-out service.
    std::optional<ExportEvents> events;
};
} // namespace

TEST_F (ExportEventsTest, EachFolderIsShownOnceWithItsFirstFileAndTheExportIsReported)
{
    makeSignedInService();
    makeEvents();
    on ("POST", "/dialogs/app-version/export", Reply::json (200, "{}"));

    const auto a = addStem ("a.wav", "Set 1");
    const auto b = addStem ("b.wav", "Set 1");
    const auto c = addStem ("c.wav", "Set 2");
    // Not generated, so it stands for a file of the user's own that must not be moved.
    const auto context = addClip (home / "Sessions/Take.wav", false);

    // Id 99 has no clip. The take has an empty name and no uuid, and Keys has a name but no uuid.
    reveal ("[" + item (a, "Bass", "u-a") + "," + item (b, "Drums", "u-b") + "," + item (c, "Keys") + ","
            + item (context, "") + "," + item (99, "gone", "u-gone") + "]");

    // Bass and Drums both end up in Set 1, so only Bass.wav, the first, is shown for that folder.
    // The take is shown in place under its own file name.
    EXPECT_EQ (launcher.get(), lines ({ music().getChildFile ("Set 1/Bass.wav").getFullPathName(),
                                                    music().getChildFile ("Set 2/Keys.wav").getFullPathName(),
                                                    (home / "Sessions/Take.wav").getFullPathName() }));
    // Drums was not shown, but it was still moved and renamed.
    EXPECT_TRUE (music().getChildFile ("Set 1/Drums.wav").existsAsFile());

    // A reveal's moves are final.
    EXPECT_TRUE (events->getExports().pendingExports.empty());

    // Every item with a uuid and a source is reported, written or not, in order.
    ASSERT_TRUE (server.waitForRequests (3, 5000));
    juce::StringArray reported;

    for (const auto& r : server.requests())
        reported.add (juce::String (r.path) + " " + normalJson (r.body));

    // Keys and the take are missing here for want of a uuid, while u-gone is reported although no
    // file was found for it.
    EXPECT_EQ (reported, lines ({ juce::String (apiPath ("/dialogs/app-version/export")) + " {\"itemId\": \"u-a\", \"source\": \"quillArk\"}",
                                              juce::String (apiPath ("/dialogs/app-version/export")) + " {\"itemId\": \"u-b\", \"source\": \"quillArk\"}",
                                              juce::String (apiPath ("/dialogs/app-version/export")) + " {\"itemId\": \"u-gone\", \"source\": \"quillArk\"}" }));
}

TEST_F (ExportEventsTest, SignedOutTheFilesAreStillShownButNothingIsReported)
{
    makeService();
    ASSERT_TRUE (auth().getAccessToken().isEmpty());
    makeEvents();

    const auto a = addStem ("a.wav", "Set");
    // The item has a uuid and a source, so the missing token is all that holds the report back.
    reveal ("[" + item (a, "Bass", "u-a") + "]");

    EXPECT_EQ (launcher.get(), juce::StringArray (music().getChildFile ("Set/Bass.wav").getFullPathName()));
    EXPECT_EQ (server.requestCount(), 0u);
}

TEST_F (ExportEventsTest, NothingWrittenOrNoItemsListNothingShownOrReported)
{
    makeSignedInService();
    makeEvents();

    // An unknown id, a list that is a string, and no list. The first has a uuid and a source like
    // u-gone in the test above, but here no other item gave a file, so nothing is reported.
    for (const auto* payload : { R"({"items":[{"id":42,"uuid":"u","exportSource":"library"}]})", R"({"items":"nope"})", R"({})" })
    {
        view.dispatch ("revealFiles", juce::JSON::parse (payload));
        // Checked without waiting, because such a payload should not queue a job at all.
        EXPECT_TRUE (worker->isIdle()) << payload;
    }

    EXPECT_TRUE (launcher.get().isEmpty());
    EXPECT_EQ (server.requestCount(), 0u);
}

TEST_F (ExportEventsTest, AFolderNamedLikeAShellCommandIsPassedAsTextAndRunsNothing)
{
    // Stand-ins of the two programs the launcher may start record their arguments.
    const auto bin = home / "bin";
    bin.createDirectory();
    const auto dbusRecord = home / "dbus.txt";
    const auto openRecord = home / "open.txt";

    // The first program exits with 1 and the second with 0, so the launcher sees dbus-send fail
    // and goes on to xdg-open. That way one reveal leaves both records.
    for (const auto& [program, record, status] : { std::tuple (juce::String ("dbus-send"), dbusRecord, 1),
                                                    std::tuple (juce::String ("xdg-open"), openRecord, 0) })
    {
        const auto script = bin.getChildFile (program);
        // The arguments are written one per line to a .part file, which is then renamed, so a
        // record that exists is complete.
        script.replaceWithText ("#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record.getFullPathName() + ".part'\nmv '"
                                + record.getFullPathName() + ".part' '" + record.getFullPathName() + "'\nexit " + juce::String (status) + "\n", false, false, nullptr);
        script.setExecutePermission (true);
    }

    // The scripts' folder comes first and wins over the installed programs. The old PATH stays
    // behind it because the scripts call mv.
    const ScopedEnvironmentVariable path ("PATH", (bin.getFullPathName() + ":" + juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/bin:/bin")).toRawUTF8());
    const auto previousDirectory = juce::File::getCurrentWorkingDirectory();
    // If a shell ran the folder's name, touch would create x in the current directory, so that is
    // set to a place the test can check.
    home.get().setAsCurrentWorkingDirectory();

    makeSignedInService();
    // No recording launcher, so the real one runs.
    makeEvents (false);
    const auto oddFolder = home / "$(touch x)";
    const auto id = addClip (oddFolder.getChildFile ("Take.wav"), false);

    reveal ("[" + item (id, "") + "]");
    // An idle worker does not prove that the started program has finished, so the test waits for
    // the record itself.
    ASSERT_TRUE (waitUntil ([&] { return openRecord.existsAsFile(); }));
    previousDirectory.setAsCurrentWorkingDirectory();

    // The file manager is given the file as a URI, while xdg-open gets only the folder, as plain
    // text.
    EXPECT_TRUE (dbusRecord.loadFileAsString().contains ("array:string:" + launcher::fileUri (oddFolder.getChildFile ("Take.wav"))));
    EXPECT_EQ (openRecord.loadFileAsString(), oddFolder.getFullPathName() + "\n");
    EXPECT_FALSE ((home / "x").exists());
    EXPECT_FALSE (oddFolder.getChildFile ("x").exists());
}

TEST_F (ExportEventsTest, AGeneratedStemIsKeptAndAddedToTheContextWhereThePageSays)
{
    makeService();
    makeEvents();
    LogCapture log (log::warn);

    const auto id = addStem ("a.wav", "Set");
    // Copied now, because the clip's file changes when the stem is moved.
    const auto staged = workspace.clips.back().file;
    const auto kept = music().getChildFile ("Set/Lead.wav").getFullPathName();

    view.dispatch ("generatedToContext", juce::JSON::parse (R"({"uri":"stem://a.wav","name":"Lead","startSeconds":12.5})"));
    // The same stem again, under another name and without a start. It has already been kept as
    // Lead.wav, so that path is added again, at 0.
    view.dispatch ("generatedToContext", juce::JSON::parse (R"({"uri":"stem://a.wav","name":"Other"})"));

    EXPECT_EQ (added, lines ({ kept + " @ 12.5", kept + " @ 0" }));
    EXPECT_FALSE (staged.exists());
    // The clip keeps its id and place in the workspace; only its file now points to the kept copy.
    EXPECT_EQ (workspace.clips.back().id, id);
    EXPECT_EQ (workspace.clips.back().file.getFullPathName(), kept);
    EXPECT_TRUE (events->getExports().pendingExports.empty());
    EXPECT_FALSE (log.contains ("to Context"));
}

TEST_F (ExportEventsTest, NoReadyStemForTheUriOrAFileGoneAddsNothing)
{
    makeService();
    makeEvents();
    LogCapture log (log::warn);

    addStem ("waiting.wav", "Set");
    workspace.clips.back().ready = false;
    addStem ("gone.wav", "Set");
    workspace.clips.back().file.deleteFile();
    // Ready and present on disk, but not generated, so its address must not match.
    addClip (home / "Take.wav", false, "stem://context");

    // Each of these finds no stem: one is not ready, one is unknown, one differs in case from the
    // real address, and one is not generated.
    for (const auto* uri : { "stem://waiting.wav", "stem://unknown", "STEM://gone.wav", "stem://context" })
        view.dispatch ("generatedToContext", juce::JSON::parse (juce::String (R"({"uri":")") + uri + "\"}"));

    // This stem is ready and generated, so it is found, and it fails only because its file is
    // gone. Hence the different message below.
    view.dispatch ("generatedToContext", juce::JSON::parse (R"({"uri":"stem://gone.wav"})"));

    EXPECT_TRUE (added.isEmpty());
    EXPECT_EQ (log.count ("to Context: no downloaded stem for "), 4);
    EXPECT_TRUE (log.contains ("to Context: could not materialise stem://gone.wav"));
}
