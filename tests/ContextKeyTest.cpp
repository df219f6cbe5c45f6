/*
 * Checks how a context's key is set by the user, replaced by an estimate and detected in the
 * background. The first tests call the free functions in context_key on plain values. The
 * Detection fixture runs a real ContextKeyDetection whose estimate function is replaced by
 * ScriptedEstimates, so a test decides when a job ends and what it answers. A job's answer travels
 * back as a message, so a test sees the new key only after it has pumped the message loop. The
 * order start, waitForStarted, release, pump is what makes the mid-run cases repeatable.
 */
#include "workspace/ContextKey.h"

#include "support/MessageLoop.h"
#include "support/ThreadStarts.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace quill_ark
{
namespace
{
using Key = WorkspaceState::ContextKey;
using Clip = WorkspaceState::DroppedClip;

Key makeKey (const char* root, const char* scale, bool estimated, bool detecting = false)
{
    Key key;
    key.root = root;
    key.scale = scale;
    key.estimated = estimated;
    key.detecting = detecting;
    return key;
}

// The var takes a counted reference to the new object and frees it with the last copy, so the raw
// pointer needs no delete.
juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto* o = new juce::DynamicObject();

    for (const auto& [name, value] : properties)
        o->setProperty (name, value);

    return juce::var (o);
}

// Derives path and range from the id so that clips can be told apart: id 3 gives /clips/3.wav,
// samples 30 to 300. No file is created there, as the tests using these clips never read audio.
Clip makeClip (int id, bool ready, bool generated = false, int attempts = 0)
{
    Clip clip;
    clip.id = id;
    clip.file = juce::File ("/clips/" + juce::String (id) + ".wav");
    clip.startSample = id * 10;
    clip.endSample = id * 100;
    clip.ready = ready;
    clip.generated = generated;
    clip.inspectionAttempts = attempts;
    return clip;
}

// Roots count semitones up from C, as the expected names below show: 2 is D, 4 is E, 7 is G, 9 is
// A. With rootOnly set, the expected scale is empty whatever minor says.
DetectedKey estimateOf (int root, bool minor, bool rootOnly = false)
{
    return { root, minor, rootOnly };
}

void expectKey (const Key& key, const char* root, const char* scale, bool estimated, bool detecting)
{
    EXPECT_EQ (key.root, root);
    EXPECT_EQ (key.scale, scale);
    EXPECT_EQ (key.estimated, estimated);
    EXPECT_EQ (key.detecting, detecting);
}

TEST (ContextKey, TheUserSetsRootAndScaleSeparately)
{
    struct Case { const char* name; Key before; juce::var payload; Key after; };
    // Every case ends with estimated false, even when the payload holds nothing usable: the call
    // alone makes the key the user's. A property missing from the payload keeps its old value,
    // while one present but empty overwrites it.
    const std::vector<Case> cases {
        { "a scale alone keeps the root", makeKey ("A", "minor", true), object ({ { "scale", "major" } }), makeKey ("A", "major", false) },
        { "a root alone keeps the scale", makeKey ("A", "minor", true), object ({ { "root", "C#" } }), makeKey ("C#", "minor", false) },
        { "an empty root clears only the root", makeKey ("A", "minor", false), object ({ { "root", "" } }), makeKey ("", "minor", false) },
        { "neither still makes the key the user's", makeKey ("A", "minor", true), object ({}), makeKey ("A", "minor", false) },
        { "not an object", makeKey ("E", "", true), juce::var ("E minor"), makeKey ("E", "", false) },
        { "any text is kept", makeKey ("", "", false), object ({ { "scale", "dorian" } }), makeKey ("", "dorian", false) },
        { "a running detection goes on", makeKey ("A", "minor", true, true), object ({ { "root", "D" } }), makeKey ("D", "minor", false, true) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto key = c.before;
        context_key::setByUser (key, c.payload);
        expectKey (key, c.after.root.toRawUTF8(), c.after.scale.toRawUTF8(), c.after.estimated, c.after.detecting);
    }
}

TEST (ContextKey, AnEstimateReplacesTheKeyOnlyWhenItHasARoot)
{
    struct Case { const char* name; DetectedKey estimate; Key after; };
    const std::vector<Case> cases {
        { "root and scale", estimateOf (2, true), makeKey ("D", "minor", true) },
        { "major", estimateOf (7, false), makeKey ("G", "major", true) },
        { "root only", estimateOf (9, false, true), makeKey ("A", "", true) },
        { "nothing keeps the user's key", DetectedKey {}, makeKey ("F", "major", false) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case starts as a user's key with a detection running. Detecting must be false
        // afterwards in all of them, including the case that finds nothing, or the key would stay
        // in its detecting state.
        auto key = makeKey ("F", "major", false, true);
        context_key::applyEstimate (key, c.estimate);
        expectKey (key, c.after.root.toRawUTF8(), c.after.scale.toRawUTF8(), c.after.estimated, false);
    }
}

TEST (ContextKey, OnlyReadyContextClipsAreAnalysedInOrder)
{
    // Clip 2 is not ready and clip 3 is generated, so clips 1 and 4 remain and the second range
    // must match clips[3].
    const std::vector<Clip> clips { makeClip (1, true), makeClip (2, false), makeClip (3, true, true), makeClip (4, true) };
    const auto ranges = context_key::rangesToAnalyse (clips);

    ASSERT_EQ (ranges.size(), 2u);
    EXPECT_EQ (ranges[0].file, clips[0].file);
    EXPECT_EQ (ranges[0].startSample, 10);
    EXPECT_EQ (ranges[0].endSample, 100);
    EXPECT_EQ (ranges[1].file, clips[3].file);
}

TEST (ContextKey, DetectionWaitsForEveryClipToSettle)
{
    struct Case { const char* name; std::vector<Clip> clips; std::set<int> inspecting; bool settled; };
    // The limit lies between 39 and 40 attempts: a clip that isn't ready counts as settled from 40
    // on. An id in the inspecting set overrides both ways of being settled, being ready and being
    // out of attempts.
    const std::vector<Case> cases {
        { "no clips", {}, {}, true },
        { "all ready", { makeClip (1, true), makeClip (2, true) }, {}, true },
        { "one still probing", { makeClip (1, true), makeClip (2, false, false, 3) }, {}, false },
        { "one with 39 attempts", { makeClip (1, false, false, 39) }, {}, false },
        { "one out of attempts", { makeClip (1, true), makeClip (2, false, false, 40) }, {}, true },
        { "out of attempts but its last probe runs", { makeClip (2, false, false, 40) }, { 2 }, false },
        { "a ready clip probed again, its file changed", { makeClip (1, true) }, { 1 }, false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (context_key::clipsSettled (c.clips, c.inspecting), c.settled) << c.name;
}

/** An estimate the test releases job by job, to play a detection that is
    still running when the next one starts. */
struct ScriptedEstimates
{
    // Guards started and released, which the job threads and the test both touch. The answers are
    // filled in before the jobs that read them start.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<DetectedKey> answers;   // the n-th job answers answers[n]
    int started = 0;
    // A running total, never reset: job n may end once released is greater than n. A release made
    // before its job starts is therefore not lost.
    int released = 0;

    DetectedKey run (const std::vector<ClipRange>&, const std::atomic<bool>&)
    {
        std::unique_lock lock (mutex);
        // The number is taken under the lock, so answers follow the order in which jobs begin.
        // After release (1), job 0 passes because 1 > 0, while job 1 waits because 1 > 1 is false.
        const int job = started++;
        changed.notify_all();
        changed.wait (lock, [&] { return released > job; });
        // Answers even when cancelled: only the caller may drop it.
        return answers[(size_t) job];
    }

    void release (int count)
    {
        const std::lock_guard lock (mutex);
        released += count;
        changed.notify_all();
    }

    // Gives up with false after five seconds, so a job that never starts fails the test instead of
    // hanging it. A job that started before the call counts too, because the predicate looks at
    // the total.
    bool waitForStarted (int count)
    {
        std::unique_lock lock (mutex);
        return changed.wait_for (lock, std::chrono::seconds (5), [&] { return started >= count; });
    }
};

struct Detection : ::testing::Test
{
    WorkspaceState workspace;
    ScriptedEstimates estimates;
    std::vector<Key> published;
    // Declared last, so it is built after the members its callbacks use and destroyed before them.
    // The publish callback stores a copy of the key each time, which gives the tests a history and
    // not just the final state.
    std::unique_ptr<ContextKeyDetection> detection = std::make_unique<ContextKeyDetection> (
        workspace, [this] { published.push_back (workspace.contextKey); },
        [this] (const std::vector<ClipRange>& r, const std::atomic<bool>& c) { return estimates.run (r, c); });

    ~Detection() override
    {
        // Let every job end, whatever the test left running.
        estimates.release (100);
        // Must follow the release: the reset waits for a running job, and one still blocked in run
        // would never end.
        detection.reset();
    }

    /** Runs every message posted so far (the queue is first in, first out). */
    static bool drainMessages()
    {
        // Shared with the callback, which may still run after this function has given up and
        // returned; a reference to a local would then dangle.
        auto done = std::make_shared<bool> (false);
        juce::MessageManager::callAsync ([done] { *done = true; });
        return testing::pumpUntil ([done] { return *done; });
    }

    // Meaningful only after a start, which sets detecting before it returns. The wait can't
    // succeed early, since the result arrives by a message that only pumping delivers.
    bool waitUntilNotDetecting()
    {
        return testing::pumpUntil ([this] { return ! workspace.contextKey.detecting; });
    }
};

TEST_F (Detection, ARestartMidRunAppliesOnlyTheSecondResult)
{
    workspace.clips = { makeClip (1, true) };
    estimates.answers = { estimateOf (9, true), estimateOf (2, true) };

    detection->start (false);
    ASSERT_TRUE (estimates.waitForStarted (1));
    expectKey (published.back(), "", "", false, true);

    // The clips change while the first job runs.
    workspace.clips.push_back (makeClip (2, true));
    // The first job is still blocked here. The second begins only after the first has ended, so
    // release (1) lets job 0 finish and job 1 then waits for its own release.
    detection->start (false);
    estimates.release (1);              // the first job answers A minor...
    ASSERT_TRUE (estimates.waitForStarted (2)); // so the first answer is posted
    ASSERT_TRUE (drainMessages());
    // The first answer has been delivered by now and must have been dropped: applying it would
    // have set A minor and ended the detecting state.
    EXPECT_TRUE (workspace.contextKey.detecting);

    estimates.release (1);              // ...the second D minor
    ASSERT_TRUE (waitUntilNotDetecting());
    expectKey (workspace.contextKey, "D", "minor", true, false);

    // Looks through the whole history, because a key that showed A briefly before D would pass the
    // check above.
    for (const auto& key : published)
        EXPECT_NE (key.root, "A");
}

TEST_F (Detection, AUsersKeySurvivesClipChangesButNotAPressOfDetect)
{
    workspace.clips = { makeClip (1, true) };
    // A scale without a root is enough to count as the user's key, since estimated is false.
    workspace.contextKey = makeKey ("", "major", false);
    workspace.clipsChanged = true;

    // The timer's unforced start leaves it, and keeps asking.
    detection->startWhenSettled ({});
    EXPECT_TRUE (published.empty());
    EXPECT_TRUE (workspace.clipsChanged);
    expectKey (workspace.contextKey, "", "major", false, false);

    // Detect finds nothing: the user's key stays, still the user's.
    estimates.answers = { DetectedKey {}, estimateOf (4, false, true) };
    detection->start (true);
    // Start clears the flag at once, before the job has answered.
    EXPECT_FALSE (workspace.clipsChanged);
    estimates.release (1);
    ASSERT_TRUE (waitUntilNotDetecting());
    expectKey (workspace.contextKey, "", "major", false, false);

    // Detect finds a root only: it replaces the key.
    detection->start (true);
    // Brings the total to 2, which lets job 1 through with the root-only answer.
    estimates.release (1);
    ASSERT_TRUE (waitUntilNotDetecting());
    // The user's "major" goes too: an estimate replaces the whole key and isn't merged with the
    // old scale.
    expectKey (workspace.contextKey, "E", "", true, false);
}

TEST_F (Detection, AContextWithoutReadyContextClipsClearsTheKeyAtOnce)
{
    // Both clips are settled, one by running out of attempts and one by being ready, yet neither
    // may be analysed: the first isn't ready and the second is generated.
    workspace.clips = { makeClip (1, false, false, 40), makeClip (2, true, true) };
    workspace.contextKey = makeKey ("A", "minor", true);
    workspace.clipsChanged = true;

    detection->startWhenSettled ({});

    // One publication, already with the cleared key: no detecting state is shown in between, as
    // there is nothing to wait for.
    ASSERT_EQ (published.size(), 1u);
    expectKey (workspace.contextKey, "", "", false, false);
    EXPECT_FALSE (workspace.clipsChanged);
    EXPECT_EQ (estimates.started, 0);
}

TEST_F (Detection, WithoutAThreadToDetectOnTheKeyStopsDetectingAndATryLaterWorks)
{
    workspace.clips = { makeClip (1, true) };
    estimates.answers = { estimateOf (9, true) };

    {
        // The block ends the failure before the second start, which needs a real thread.
        const testing::ScopedThreadStartsFail noThreads;
        detection->start (true);
    }

    EXPECT_FALSE (workspace.contextKey.detecting);
    ASSERT_FALSE (published.empty());
    EXPECT_FALSE (published.back().detecting);
    EXPECT_TRUE (workspace.clipsChanged); // the next settling of the clips tries again

    // Released ahead of its start. The failed attempt never reached run, so this job is still
    // number 0 and gets the first answer.
    estimates.release (1);
    detection->start (true);
    ASSERT_TRUE (waitUntilNotDetecting());
    expectKey (workspace.contextKey, "A", "minor", true, false);
}

TEST_F (Detection, ClosingMidRunDropsTheResultAndLeavesTheClipsChanged)
{
    workspace.clips = { makeClip (1, true) };
    workspace.contextKey = makeKey ("G", "major", true);
    estimates.answers = { estimateOf (9, true) };

    detection->start (false);
    ASSERT_TRUE (estimates.waitForStarted (1));
    // Closes while the job is known to be blocked in run, so its answer can only come after the
    // close.
    detection->close();
    estimates.release (1);
    detection.reset();                  // waits for the job, whose answer is posted
    // Delivers the late answer after the detection is gone; it must neither touch the key nor use
    // the destroyed object.
    ASSERT_TRUE (drainMessages());

    // The old estimate is back out of its detecting state, though no result was applied.
    expectKey (workspace.contextKey, "G", "major", true, false);
    EXPECT_TRUE (workspace.clipsChanged);
}

} // namespace
} // namespace quill_ark
