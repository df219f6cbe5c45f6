/*
 * Plays a page's messages and a sign-out against a WorkspaceClearing and checks what is emptied,
 * what stays and in which order the page hears of it. The fixture owns the workspace, the drafts,
 * the clips and the cache, and the clearing works on these same objects, so tests set them up and
 * inspect them directly. Called steps collect in steps and sent events in view.sent, each in
 * order. There are two ways in: the clearClips message, which spares generated clips, and
 * clearWorkspace, which empties those too but leaves the id counters alone.
 */
#include "plugin/RecordingPageView.h"
#include "support/LogCapture.h"
#include "support/TemporaryFolder.h"
#include "workspace/WorkspaceClearing.h"

#include <gtest/gtest.h>

namespace quill_ark
{
namespace
{
using Inspection = ContextClips::Inspection;

// The var shares ownership of the new object by reference count, so nobody has to delete it.
juce::var object (const char* name, const juce::var& value)
{
    auto* o = new juce::DynamicObject();
    o->setProperty (name, value);
    return juce::var (o);
}

/** A workspace with its clearing on a recording page; the other groups'
    steps are played by recording what was called, and their senders by
    sending an event of their name. */
struct Clearing : ::testing::Test
{
    testing::TemporaryFolder folder;
    RecordingPageView view;
    WorkspaceState workspace;
    juce::var promptDraft, outputSets;
    AudioCache cache;
    // Built from the view, the workspace and the cache, so it has to stay below them: members are
    // constructed in the order they are declared.
    ContextClips clips { view, workspace, cache };
    juce::StringArray steps;
    // Declared after all it is built from, so it is destroyed before them.
    std::unique_ptr<WorkspaceClearing> clearing;

    void SetUp() override
    {
        // Both helpers make callbacks that keep only the pointer to the name, so they must be
        // given string literals or other text that lasts as long as the fixture.
        const auto step = [this] (const char* name) { return [this, name] { steps.add (name); }; };
        const auto sender = [this] (const char* name) { return [this, name] { view.emit (name, juce::var()); }; };

        WorkspaceClearing::Options options;
        options.cancelPresetFetch = step ("presets");
        options.cancelKeyDetection = step ("key");
        options.resetServices = step ("services");
        options.cancelCapture = step ("capture");
        options.sendContextKey = sender ("contextKey");
        options.sendReferences = sender ("references");
        options.sendMelody = sender ("melody");
        options.sendGenerationState = sender ("generation");
        // Has the same name as the cancelCapture step, but this one shows up in view.sent and that
        // one in steps.
        options.sendCaptureState = sender ("capture");
        clearing = std::make_unique<WorkspaceClearing> (view, workspace, promptDraft, outputSets, clips, cache, options);
        // Has to come before a test dispatches a message, as the view finds the clearing through
        // these handlers.
        clearing->registerHandlers();
    }

    juce::StringArray sentNames() const
    {
        juce::StringArray names;
        for (const auto& s : view.sent)
            names.add (s.name);
        return names;
    }

    void addGenerated (const char* name)
    {
        clips.addClip (folder / name, 0, -1, "Generated", 0.0, Inspection::Now);
        // The new clip is the last in the list. The mark is set here because it is what clearing
        // the context goes by when it decides which clips to keep.
        workspace.clips.back().generated = true;
    }
};

TEST_F (Clearing, ThePromptDraftAndOutputSetsAreKeptAsSentAndReturnedOnlyAsObjects)
{
    const auto draft = object ("prompt", "warm pads");
    view.dispatch ("setPromptDraft", draft);
    view.dispatch ("setOutputSets", juce::Array<juce::var> { 1, 2 });
    EXPECT_TRUE (view.sent.empty()); // nothing is answered

    clearing->sendPromptDraft();
    clearing->sendOutputSets();
    EXPECT_EQ (sentNames(), juce::StringArray { "promptDraft" });
    EXPECT_EQ (view.sent[0].payload, draft);
    EXPECT_TRUE (outputSets.isArray()); // stored all the same
}

TEST_F (Clearing, ClearingTheContextKeepsGeneratedClips)
{
    clips.addClip (folder / "a.wav", 0, -1, "Audio file", 0.0, Inspection::Now);
    addGenerated ("stem.wav");
    clips.addClip (folder / "b.wav", 0, -1, "Imported", 0.0, Inspection::Now);
    workspace.contextKey = { "D", "minor", true, true };
    workspace.contextRange = { 1.0, 2.0, true };
    // Ids count up from 1 in the order of adding, so this is the audio of a.wav, which goes with
    // its clip, and the next is that of stem.wav, which stays.
    cache.cacheAudio (1, AudioCache::Bytes (4));
    cache.cacheAudio (2, AudioCache::Bytes (4));

    view.dispatch ("clearClips", {});

    EXPECT_EQ (sentNames(), (juce::StringArray { "clips", "contextKey", "contextRange" }));
    // No services or capture step: those come with signing out.
    EXPECT_EQ (steps, (juce::StringArray { "presets", "key" }));
    ASSERT_EQ (workspace.clips.size(), 1u);
    EXPECT_EQ (workspace.clips[0].id, 2);
    // The list sent is empty although stem.wav is still in the workspace, so generated clips are
    // not part of this event.
    EXPECT_EQ (view.sentNamed ("clips")[0]["clips"].size(), 0);
    EXPECT_EQ (workspace.contextKey.root, "");
    EXPECT_FALSE (workspace.contextKey.detecting);
    EXPECT_FALSE (workspace.contextRange.set);
    EXPECT_FALSE ((bool) view.sentNamed ("contextRange")[0]["set"]);
    EXPECT_FALSE (cache.contains (1));
    EXPECT_TRUE (cache.contains (2));
}

TEST_F (Clearing, SigningOutWithOnlyADraftClearsItAndTellsThePageInOrder)
{
    testing::LogCapture log (log::info);
    workspace.startupPresetOffered = true;
    workspace.nextClipId = 8;
    // This draft is what makes the workspace count as not empty; a raised clip counter or an
    // offered preset would not be enough for anything to be sent or logged.
    view.dispatch ("setPromptDraft", object ("prompt", "x"));

    clearing->clearWorkspace();

    // Signing out starts with the same three events and two steps as clearClips, then goes on to
    // the other groups.
    EXPECT_EQ (sentNames(), (juce::StringArray { "clips", "contextKey", "contextRange", "references", "melody",
                                                 "generation", "capture" }));
    EXPECT_EQ (steps, (juce::StringArray { "presets", "key", "services", "capture" }));
    EXPECT_TRUE (promptDraft.isVoid());
    EXPECT_FALSE (workspace.startupPresetOffered);
    EXPECT_EQ (log.count ("signed out: clearing the workspace"), 1);

    // The numbering goes on.
    clips.addClip (folder / "after.wav", 0, -1, "Audio file", 0.0, Inspection::Now);
    EXPECT_EQ (workspace.clips.back().id, 8);
}

TEST_F (Clearing, SigningOutEmptiesEverythingButTheCounters)
{
    clips.addClip (folder / "a.wav", 0, -1, "Audio file", 0.0, Inspection::Now);
    addGenerated ("stem.wav");
    workspace.references.push_back ({ 1, folder / "ref.wav" });
    workspace.nextReferenceId = 2;
    workspace.melody = { folder / "tune.mid", object ("octave", 1), 96.0, -3.0 };
    outputSets = object ("sets", juce::Array<juce::var>());
    // Id 2 is the generated stem, whose audio survives when only the context is cleared; here both
    // the bytes and the warmed mark must go.
    cache.cacheAudio (2, AudioCache::Bytes (4));
    cache.markWarmed (2);

    clearing->clearWorkspace();

    EXPECT_TRUE (workspace.clips.empty());
    EXPECT_TRUE (workspace.references.empty());
    EXPECT_EQ (workspace.melody.path, juce::File());
    EXPECT_TRUE (workspace.melody.settings.isVoid());
    EXPECT_EQ (workspace.melody.bpm, 0.0);
    EXPECT_EQ (workspace.melody.semitones, 0.0);
    EXPECT_TRUE (outputSets.isVoid());
    EXPECT_FALSE (cache.contains (2));
    EXPECT_FALSE (cache.isWarmed (2));
    // Two clips took ids 1 and 2. Were the counter set back, a new clip would get the id of an
    // earlier one.
    EXPECT_EQ (workspace.nextClipId, 3);
    EXPECT_EQ (workspace.nextReferenceId, 2);
    EXPECT_EQ (view.sentNamed ("clips").size(), 1u); // not again for the generated clips
}

TEST_F (Clearing, AnEmptyWorkspaceSendsAndLogsNothing)
{
    testing::LogCapture log (log::trace);
    workspace.startupPresetOffered = true;
    promptDraft = juce::Array<juce::var> { 1 }; // not an object: nothing to clear

    // The first call still takes back startupPresetOffered, but that alone is not reported to the
    // page. The second shows that a repeat is just as silent.
    clearing->clearWorkspace();
    clearing->clearWorkspace();

    EXPECT_TRUE (view.sent.empty());
    EXPECT_TRUE (steps.isEmpty());
    EXPECT_FALSE (workspace.startupPresetOffered);
    EXPECT_FALSE (log.contains ("clearing the workspace"));
}

} // namespace
} // namespace quill_ark
