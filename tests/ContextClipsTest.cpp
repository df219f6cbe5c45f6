#include "plugin/RecordingPageView.h"
#include "foundation/FileStamp.h"
#include "page/PageAddress.h"
#include "support/AudioFixtures.h"
#include "support/LogCapture.h"
#include "support/MessageLoop.h"
#include "support/Rechecks.h"
#include "support/RewriteKeepingTimes.h"
#include "support/TemporaryFolder.h"
#include "workspace/ClipPayload.h"
#include "workspace/ContextClips.h"
#include "workspace/ContextRangeRule.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace quill_ark
{
namespace
{
using testing::TemporaryFolder;
using testing::pumpUntil;

/** Runs the message loop for a while, for checks that nothing happens. */
void pumpFor (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}
using Inspection = ContextClips::Inspection;

/** A mono 16-bit WAV of the given length. */
juce::File writeWav (const juce::File& file, double seconds, double rate = 48000.0, int channels = 1)
{
    juce::WavAudioFormat wav;
    const auto samples = (int) std::lround (seconds * rate);
    EXPECT_TRUE (testing::writeAudioFile (wav, file, testing::makeSine (channels, samples, rate), rate, 16));
    return file;
}

/** Writes a mono 16-bit WAV of the given length over the file, its times
    put back (a tool that keeps file times). */
bool rewriteWav (const juce::File& file, double seconds, double rate = 48000.0)
{
    const auto scratch = writeWav (file.getSiblingFile ("scratch.wav"), seconds, rate);
    juce::MemoryBlock bytes;
    return scratch.loadFileAsData (bytes) && scratch.deleteFile() && testing::rewriteKeepingTimes (file, bytes);
}

juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto* o = new juce::DynamicObject();
    for (const auto& [name, value] : properties)
        o->setProperty (name, value);
    return juce::var (o);
}

/** The clips of a fresh workspace, on a recording page. */
struct Clips : ::testing::Test
{
    TemporaryFolder folder;
    RecordingPageView view;
    WorkspaceState workspace;
    AudioCache cache;
    std::vector<int> warmed;
    int generationWarmUps = 0;
    std::unique_ptr<ContextClips> clips;

    void SetUp() override
    {
        ContextClips::Options options;
        options.warmAudio = [this] (const WorkspaceState::DroppedClip& c) { warmed.push_back (c.id); };
        options.warmUpGeneration = [this] { ++generationWarmUps; };
        options.audioUrlFor = [this] (const WorkspaceState::DroppedClip& c)
        {
            return cache.isWarmed (c.id) ? "warm/" + juce::String (c.id) + ".wav" : juce::String();
        };
        clips = std::make_unique<ContextClips> (view, workspace, cache, options);
        clips->registerHandlers();
    }

    WorkspaceState::DroppedClip& last() { return workspace.clips.back(); }

    /** Waits for the probes under way to answer. */
    void settle()
    {
        EXPECT_TRUE (pumpUntil ([this] { return clips->getInspecting().empty(); }));
    }

    /** Some clip may still become ready: key detection waits. */
    bool pending() const { return ! context_key::clipsSettled (workspace.clips, clips->getInspecting()); }

    juce::var lastClipsPayload() const
    {
        const auto sent = view.sentNamed ("clips");
        return sent.empty() ? juce::var() : sent.back()["clips"];
    }

    juce::StringArray sentNames() const
    {
        juce::StringArray names;
        for (const auto& s : view.sent)
            names.add (s.name);
        return names;
    }
};

TEST_F (Clips, AWholeFileBecomesReadyInTheBackgroundAndIsListedWithItsAddresses)
{
    const auto file = writeWav (folder / "one.wav", 0.5, 44100.0, 2);
    clips->addClip (file, 0, -1, "Audio file", -3.0, Inspection::Background);

    EXPECT_EQ (last().id, 1);
    EXPECT_EQ (last().endSample, -1); // unresolved until the probe answers
    EXPECT_EQ (workspace.nextClipId, 2);
    EXPECT_TRUE (workspace.clipsChanged);
    ASSERT_TRUE (pumpUntil ([this] { return ! view.sentNamed ("clips").empty(); }));

    const auto& clip = last();
    EXPECT_TRUE (clip.ready);
    EXPECT_EQ (clip.status, "Ready");
    EXPECT_EQ (clip.startSample, 0);
    EXPECT_EQ (clip.endSample, 22050);
    EXPECT_EQ (clip.sourceEndSample, 22050);
    EXPECT_EQ (clip.channels, 2);
    EXPECT_DOUBLE_EQ (clip.durationSeconds, 0.5);
    EXPECT_EQ (clip.startSeconds, 0.0);
    EXPECT_EQ (clip.inspectionAttempts, 1);
    EXPECT_EQ (warmed, std::vector<int> { 1 });
    EXPECT_TRUE (clips->getInspecting().empty());

    const auto listed = lastClipsPayload();
    ASSERT_EQ (listed.size(), 1);
    auto* shown = listed[0].getDynamicObject();
    const juce::StringArray keys { "id", "name", "path", "source", "status", "ready", "durationSeconds", "startSeconds",
                                   "sampleRate", "channels", "colorIndex", "trimmed", "uploadBytes",
                                   "sourceDurationSeconds", "trimStartSeconds", "trimEndSeconds", "audioUrl",
                                   "sourceAudioUrl" };
    juce::StringArray shownKeys;
    for (const auto& p : shown->getProperties())
        shownKeys.add (p.name.toString());
    EXPECT_EQ (shownKeys, keys);
    EXPECT_EQ (shown->getProperty ("name").toString(), "one.wav");
    EXPECT_EQ ((int) shown->getProperty ("colorIndex"), 0);
    EXPECT_TRUE ((bool) shown->getProperty ("trimmed"));
    EXPECT_EQ ((juce::int64) shown->getProperty ("uploadBytes"), file.getSize());
    EXPECT_EQ (shown->getProperty ("audioUrl").toString(), ""); // not warmed yet
    EXPECT_EQ (shown->getProperty ("sourceAudioUrl").toString(),
               juce::String (page_address::root) + "clip-source-audio/1.wav?v=" + file_stamp::token (file_stamp::of (file)));

    cache.markWarmed (1);
    clips->sendClips();
    EXPECT_EQ (lastClipsPayload()[0]["audioUrl"].toString(), "warm/1.wav?range=0-22050");

    // Its file written over with its size and times put back: the page is
    // sent another address for the whole file, and fetches it again.
    juce::MemoryBlock same;
    file.loadFileAsData (same);
    ASSERT_TRUE (testing::rewriteKeepingTimes (file, same));
    clips->sendClips();
    EXPECT_NE (lastClipsPayload()[0]["sourceAudioUrl"].toString(), shown->getProperty ("sourceAudioUrl").toString());
}

TEST_F (Clips, EveryClipButADownloadedStemWakesTheGenerationBackend)
{
    // A stem just downloaded means a run already woke it.
    struct Case { const char* source; int warmUps; };
    const Case cases[] = { { "Imported", 1 }, { "Captured", 1 }, { "Audio file", 1 }, { "Generated", 0 } };

    for (const auto& c : cases)
    {
        generationWarmUps = 0;
        clips->addClip (writeWav (folder / "clip.wav", 0.1), 0, -1, c.source, 0.0, Inspection::Now);
        EXPECT_EQ (generationWarmUps, c.warmUps) << c.source;
    }
}

TEST_F (Clips, AClipAddedAtOnceWhoseLengthMustBeCountedIsProbedInTheBackground)
{
    // An Ogg stream's length is known only once it has been decoded.
    const auto file = folder / "take.ogg";
    juce::OggVorbisAudioFormat ogg;
    ASSERT_TRUE (testing::writeAudioFile (ogg, file, testing::makeSine (1, 44100, 44100.0), 44100.0, 16, 4));

    clips->addClip (file, 0, -1, "Generated", 0.0, Inspection::Now);
    EXPECT_FALSE (last().ready) << "decoded on the message thread";
    EXPECT_EQ (last().status, "");

    settle();
    EXPECT_TRUE (last().ready);
    EXPECT_EQ (last().inspectionAttempts, 1);
    EXPECT_NEAR ((double) last().endSample, 44100.0, 1024.0);
}

TEST_F (Clips, ProbesResolveTheRangeOrSayWhyNot)
{
    const auto wav = writeWav (folder / "two.wav", 2.0); // 96,000 samples
    (folder / "notes.txt").replaceWithText ("not audio");
    (folder / "song.m4a").replaceWithText ("not audio either");
    (folder / "sub").createDirectory();
    const auto fifo = folder / "pipe.wav";
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    struct Case { const char* name; juce::File file; juce::int64 start, end; const char* status; juce::int64 a, b; };
    const Case cases[] = {
        { "whole file", wav, 0, -1, "Ready", 0, 96000 },
        { "negative start", wav, -500, -1, "Ready", 0, 96000 },
        { "a region past the end is cut", wav, 48000, 200000, "Ready", 48000, 96000 },
        { "an end before the start means the end", wav, 1000, 10, "Ready", 1000, 96000 },
        { "a start past the end", wav, 100000, 120000, "The dropped range is empty or outside the file", 100000, 120000 },
        { "missing", folder / "later.wav", 0, -1, "Waiting for the file to appear...", 0, -1 },
        { "a folder", folder / "sub", 0, -1, "Waiting for the file to appear...", 0, -1 },
        { "text", folder / "notes.txt", 0, -1, "Unsupported or unreadable audio format", 0, -1 },
        { "an unsupported format", folder / "song.m4a", 0, -1, "Unsupported or unreadable audio format", 0, -1 },
        { "a pipe is never opened", fifo, 0, -1, "Unsupported or unreadable audio format", 0, -1 },
    };

    for (const auto& c : cases)
    {
        clips->addClip (c.file, c.start, c.end, "DAW event", 1.0, Inspection::Now);
        const auto& clip = last();
        EXPECT_EQ (clip.status, c.status) << c.name;
        EXPECT_EQ (clip.ready, juce::String (c.status) == "Ready") << c.name;
        EXPECT_EQ (clip.startSample, c.a) << c.name;
        EXPECT_EQ (clip.endSample, c.b) << c.name;
        EXPECT_EQ (clip.inspectionAttempts, 1) << c.name;
        EXPECT_EQ (clip.sampleRate, clip.ready ? 48000.0 : 0.0) << c.name;
    }

    EXPECT_TRUE (clips->getInspecting().empty()); // nothing went to the worker
    EXPECT_TRUE (view.sent.empty());              // addClip sends nothing itself
}

TEST_F (Clips, AFileThatAppearsLateBecomesReady)
{
    const auto file = folder / "late.wav";
    clips->addClip (file, 0, -1, "Captured", 4.0, Inspection::Background);
    settle();
    EXPECT_EQ (last().status, "Waiting for the file to appear...");
    EXPECT_FALSE (last().ready);
    EXPECT_TRUE (pending());

    // A few more rounds of the timer find nothing, then the file arrives.
    for (int i = 0; i < 3; ++i)
    {
        clips->retryInspections(); // as the editor's timer does
        settle();
    }

    const auto attemptsBefore = last().inspectionAttempts;
    EXPECT_GE (attemptsBefore, 2);
    EXPECT_TRUE (view.sentNamed ("clips").empty());
    writeWav (file, 1.0);

    ASSERT_TRUE (pumpUntil ([this]
    {
        clips->retryInspections();
        return ! view.sentNamed ("clips").empty();
    }));
    EXPECT_TRUE (last().ready);
    EXPECT_GT (last().inspectionAttempts, attemptsBefore);
    EXPECT_EQ (last().endSample, 48000);
    EXPECT_EQ (last().sourceStartSeconds, 4.0);
    EXPECT_EQ (view.sentNamed ("clips").size(), 1u);
    EXPECT_FALSE (pending());
}

TEST_F (Clips, AClipThatNeverAppearsGivesUpAfterFortyProbes)
{
    testing::LogCapture log (log::info);
    clips->addClip (folder / "never.wav", 0, -1, "Audio file", 0.0, Inspection::Background);

    ASSERT_TRUE (pumpUntil ([this]
    {
        clips->retryInspections();
        return ! pending();
    }, 30000));

    EXPECT_EQ (last().inspectionAttempts, ContextClips::maxAttempts);
    EXPECT_EQ (last().status, "Waiting for the file to appear...");
    clips->retryInspections();
    EXPECT_TRUE (clips->getInspecting().empty());
    EXPECT_EQ (log.count ("gave up after 40 attempts: " + (folder / "never.wav").getFullPathName()), 1);
}

TEST_F (Clips, AProbeAnswerForARemovedClipOrAGoneOwnerChangesNothing)
{
    const auto file = writeWav (folder / "gone.wav", 0.2);
    clips->addClip (file, 0, -1, "Audio file", 0.0, Inspection::Background);
    clips->removeClip (object ({ { "id", 1 } }));
    ASSERT_TRUE (pumpUntil ([this] { return clips->getInspecting().empty(); }));
    EXPECT_TRUE (workspace.clips.empty());
    EXPECT_EQ (lastClipsPayload().size(), 0);

    clips->addClip (file, 0, -1, "Audio file", 0.0, Inspection::Background);
    clips.reset();

    // Messages run in order: once this one has run, any answer posted by the
    // probe has run too.
    bool marker = false;
    juce::MessageManager::callAsync ([&marker] { marker = true; });
    ASSERT_TRUE (pumpUntil ([&marker] { return marker; }));
    EXPECT_FALSE (last().ready);
    EXPECT_EQ (last().id, 2);
}

TEST_F (Clips, ColourSlotsFillTheLeastUsedAndNeverMove)
{
    for (int i = 0; i < 13; ++i)
        clips->addClip (folder / ("c" + juce::String (i) + ".wav"), 0, -1, "Audio file", 0.0, Inspection::Now);

    // A generated stem takes no slot and is not listed.
    clips->addClip (folder / "stem.wav", 0, -1, "Generated", 0.0, Inspection::Now);
    last().generated = true;
    clips->sendClips();

    std::vector<int> slots;
    for (const auto& c : workspace.clips)
        slots.push_back (c.colorIndex);
    EXPECT_EQ (slots, (std::vector<int> { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0, -1 }));
    EXPECT_EQ (lastClipsPayload().size(), 13);

    clips->removeClip (object ({ { "id", 6 } })); // slot 5
    clips->addClip (folder / "new.wav", 0, -1, "Audio file", 0.0, Inspection::Now);
    clips->sendClips();
    EXPECT_EQ (last().colorIndex, 5);
    EXPECT_EQ (last().id, 15);
    EXPECT_EQ (workspace.clips.front().colorIndex, 0);
}

TEST_F (Clips, ClipsThatBecomeReadyInABurstAreSentAFewTimesASecondAtMost)
{
    constexpr int count = 30;
    const auto began = juce::Time::getMillisecondCounterHiRes();

    for (int i = 0; i < count; ++i)
        clips->addClip (writeWav (folder / ("c" + juce::String (i) + ".wav"), 0.05), 0, -1, "Imported", 0.0,
                        Inspection::Background);

    clips->sendClips(); // as an import does once it has added its files

    // Every probe answers into the message queue before the loop turns.
    const auto deadline = juce::Time::getMillisecondCounter() + 60000;
    while (clips->isProbing() && juce::Time::getMillisecondCounter() < deadline)
        juce::Thread::sleep (2);
    ASSERT_FALSE (clips->isProbing());

    const auto allReady = [this]
    {
        const auto listed = lastClipsPayload();
        for (int i = 0; i < listed.size(); ++i)
            if (! (bool) listed[i]["ready"])
                return false;
        return listed.size() == count;
    };
    ASSERT_TRUE (pumpUntil (allReady, 20000));

    // However fast the answers came, the list went out no more often than
    // the interval allows, and never once per clip.
    std::vector<double> ends;
    for (const auto& s : view.sent)
        if (s.name == "clips")
            ends.push_back (s.sentAtMs);
    ASSERT_GE (ends.size(), 2u);
    EXPECT_LT (ends.size(), (size_t) count);

    // A send starts no sooner than the interval (less the timer's
    // millisecond) after the start of the send before. A start is not seen
    // from here, only the end that follows it, however much later a loaded
    // machine makes it; but each send starts after the one before it ended.
    // So send i ends an interval or more after send i - 2 ended (the first
    // one after `began`), however long each took.
    for (size_t i = 1; i < ends.size(); ++i)
    {
        const auto beforeTheSendBefore = i >= 2 ? ends[i - 2] : began;
        EXPECT_GE (ends[i] - beforeTheSendBefore, ContextClips::clipsSendIntervalMs - 1) << "send " << i;
    }
}

// A thousand files imported at once answer their probes together; on Linux
// the loop runs every queued message before it sees the window's events, so
// the answers must not all be handled in one go.
TEST_F (Clips, ProbeAnswersArrivingTogetherLetTheLoopsOwnEventsInBetween)
{
    constexpr int count = 40;

    // Each answer costs at least a millisecond on the message thread.
    ContextClips::Options options;
    options.warmAudio = [] (const WorkspaceState::DroppedClip&) { juce::Thread::sleep (1); };
    clips = std::make_unique<ContextClips> (view, workspace, cache, options);

    for (int i = 0; i < count; ++i)
        clips->addClip (writeWav (folder / ("t" + juce::String (i) + ".wav"), 0.05), 0, -1, "Imported", 0.0,
                        Inspection::Background);

    // Every probe has answered before the loop turns; then the host's event.
    const auto deadline = juce::Time::getMillisecondCounter() + 60000;
    while (clips->isProbing() && juce::Time::getMillisecondCounter() < deadline)
        juce::Thread::sleep (2);
    ASSERT_FALSE (clips->isProbing());

    const auto readyNow = [this]
    {
        return (int) std::count_if (workspace.clips.begin(), workspace.clips.end(), [] (const auto& c) { return c.ready; });
    };
    int readyWhenTheHostsEventRan = -1;
    juce::MessageManager::callAsync ([&] { readyWhenTheHostsEventRan = readyNow(); });

    ASSERT_TRUE (pumpUntil ([&] { return readyNow() == count; }, 20000));
    EXPECT_GT (readyWhenTheHostsEventRan, 0);
    EXPECT_LT (readyWhenTheHostsEventRan, count);
}

TEST_F (Clips, ASendNowTakesThePlaceOfOneAskedForSoon)
{
    clips->addClip (writeWav (folder / "one.wav", 0.05), 0, -1, "Audio file", 0.0, Inspection::Now);
    clips->sendClipsSoon();
    clips->sendClipsSoon();
    EXPECT_TRUE (view.sentNamed ("clips").empty());
    clips->sendClips();
    EXPECT_EQ (view.sentNamed ("clips").size(), 1u);

    // Well past the interval, nothing more went out.
    pumpFor (3 * ContextClips::clipsSendIntervalMs);
    EXPECT_EQ (view.sentNamed ("clips").size(), 1u);

    // Asked for soon by an object already gone: nothing is sent.
    clips->sendClipsSoon();
    clips.reset();
    pumpFor (3 * ContextClips::clipsSendIntervalMs);
    EXPECT_EQ (view.sentNamed ("clips").size(), 1u);
}

TEST_F (Clips, AClipReadyAloneIsSentWithinTheInterval)
{
    clips->addClip (writeWav (folder / "one.wav", 0.05), 0, -1, "Audio file", 0.0, Inspection::Background);
    clips->sendClips();
    ASSERT_TRUE (pumpUntil ([this] { return view.sentNamed ("clips").size() == 2; }));
    EXPECT_TRUE ((bool) lastClipsPayload()[0]["ready"]);
}

TEST_F (Clips, TrimmingCutsWithinTheProbedRange)
{
    struct Case
    {
        const char* name;
        juce::int64 regionStart, regionEnd;
        double timeline;
        juce::var payload;
        juce::int64 start, end;
        double startSeconds;
        bool applied;
    };

    // A 4 s file at 48 kHz; the ids count from 1 in the order below.
    const auto file = writeWav (folder / "four.wav", 4.0);
    const Case cases[] = {
        { "one second off the front", 0, -1, 0.0, object ({ { "id", 1 }, { "startSeconds", 1 }, { "endSeconds", 0 } }), 48000, 192000, 0.0, true },
        { "both ends", 0, -1, 0.0, object ({ { "id", 2 }, { "startSeconds", 0.5 }, { "endSeconds", 2 } }), 24000, 96000, 0.0, true },
        { "a placed clip moves with its cut", 0, -1, 8.0, object ({ { "id", 3 }, { "startSeconds", 1 } }), 48000, 192000, 9.0, true },
        { "the end is kept within the source", 0, -1, 0.0, object ({ { "id", 4 }, { "endSeconds", 60 } }), 0, 192000, 0.0, true },
        { "offsets count from a region's start", 48000, 144000, 2.0, object ({ { "id", 5 }, { "startSeconds", 0.5 } }), 72000, 144000, 2.5, true },
        { "an empty crop is ignored", 0, -1, 3.0, object ({ { "id", 6 }, { "startSeconds", 5 } }), 0, 192000, 3.0, false },
        { "start and end equal is empty", 0, -1, 0.0, object ({ { "id", 7 }, { "startSeconds", 1 }, { "endSeconds", 1 } }), 0, 192000, 0.0, false },
        { "an unknown id", 0, -1, 0.0, object ({ { "id", 99 }, { "startSeconds", 1 } }), 0, 192000, 0.0, false },
    };

    for (const auto& c : cases)
    {
        clips->addClip (file, c.regionStart, c.regionEnd, "DAW event", c.timeline, Inspection::Now);
        const auto id = last().id;
        cache.cacheAudio (id, AudioCache::Bytes (10));
        warmed.clear();
        const auto before = last();
        workspace.clipsChanged = false;

        view.dispatch ("trimClip", c.payload);

        const auto& clip = last();
        const bool changed = c.applied;
        EXPECT_EQ (clip.startSample, c.start) << c.name;
        EXPECT_EQ (clip.endSample, c.end) << c.name;
        EXPECT_DOUBLE_EQ (clip.startSeconds, c.startSeconds) << c.name;
        EXPECT_DOUBLE_EQ (clip.durationSeconds, (double) (c.end - c.start) / 48000.0) << c.name;
        EXPECT_EQ (clip.sourceStartSample, before.sourceStartSample) << c.name;
        EXPECT_EQ (clip.sourceEndSample, before.sourceEndSample) << c.name;
        EXPECT_TRUE (clip.ready) << c.name;
        EXPECT_EQ (cache.contains (id), ! changed) << c.name;
        EXPECT_EQ (warmed, changed ? std::vector<int> { id } : std::vector<int> {}) << c.name;
        EXPECT_EQ (workspace.clipsChanged, changed) << c.name;
    }

    EXPECT_TRUE (view.sent.empty()); // the re-warmed audio brings the update
}

TEST_F (Clips, OnlyReadyContextClipsAreTrimmed)
{
    const auto file = writeWav (folder / "ok.wav", 1.0);
    clips->addClip (folder / "missing.wav", 0, -1, "Audio file", 0.0, Inspection::Now);
    clips->addClip (file, 0, -1, "Generated", 0.0, Inspection::Now);
    last().generated = true;

    view.dispatch ("trimClip", object ({ { "id", 1 }, { "startSeconds", 0.5 } }));
    view.dispatch ("trimClip", object ({ { "id", 2 }, { "startSeconds", 0.5 } }));
    view.dispatch ("trimClip", juce::var ("not an object"));

    EXPECT_EQ (workspace.clips[0].startSample, 0);
    EXPECT_EQ (workspace.clips[1].startSample, 0);
    EXPECT_EQ (workspace.clips[1].endSample, 48000);
}

TEST (ClipUploadBytes, ScaleTheFileByTheUsedShareOfItsSource)
{
    TemporaryFolder folder;
    const auto file = folder / "ten.wav";
    {
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        const std::vector<char> chunk (1000000, 'x');
        for (int i = 0; i < 10; ++i)
            out.write (chunk.data(), chunk.size());
    }

    struct Case { const char* name; juce::File file; double rate; juce::int64 sourceStart, sourceEnd; double duration; juce::int64 bytes; };
    const Case cases[] = {
        { "half of the source", file, 48000.0, 0, 480000, 5.0, 5000000 },
        { "a third, truncated", file, 48000.0, 48000, 192000, 1.0, 3333333 },
        { "the whole source", file, 48000.0, 0, 480000, 10.0, 10000000 },
        { "not probed yet", file, 0.0, 0, -1, 0.0, 10000000 },
        { "a missing file", folder / "none.wav", 48000.0, 0, 480000, 5.0, 0 },
    };

    for (const auto& c : cases)
    {
        WorkspaceState::DroppedClip clip;
        clip.file = c.file;
        clip.sampleRate = c.rate;
        clip.sourceStartSample = c.sourceStart;
        clip.sourceEndSample = c.sourceEnd;
        clip.durationSeconds = c.duration;
        EXPECT_EQ (clip_payload::uploadBytes (clip), c.bytes) << c.name;
    }
}

TEST_F (Clips, TheContextRangeIsSetOnlyWhenItEndsAfterItStarts)
{
    testing::LogCapture log (log::info);
    struct Case { juce::var payload; double start, end; bool set; };
    const Case cases[] = {
        { object ({ { "startSeconds", 2 }, { "endSeconds", 2 } }), 0, 0, false },
        { object ({ { "startSeconds", 1.25 }, { "endSeconds", 3.5 } }), 1.25, 3.5, true },
        { object ({ { "startSeconds", 5 }, { "endSeconds", 3 } }), 0, 0, false },
        { object ({ { "startSeconds", -1 }, { "endSeconds", 4 } }), -1, 4, true },
        { object ({ { "startSeconds", "1" }, { "endSeconds", true } }), 0, 0, false },
        { juce::var(), 0, 0, false },
    };

    for (const auto& c : cases)
    {
        view.dispatch ("setContextRange", c.payload);
        const auto& range = workspace.contextRange;
        EXPECT_EQ (range.startSeconds, c.start);
        EXPECT_EQ (range.endSeconds, c.end);
        EXPECT_EQ (range.set, c.set);

        const auto sent = view.sentNamed ("contextRange");
        ASSERT_FALSE (sent.empty());
        EXPECT_EQ ((double) sent.back()["startSeconds"], c.start);
        EXPECT_EQ ((double) sent.back()["endSeconds"], c.end);
        EXPECT_EQ ((bool) sent.back()["set"], c.set);
    }

    EXPECT_EQ (view.sent.size(), std::size (cases));
    EXPECT_EQ (log.count ("Context range cleared - a run covers the whole Context"), 4);
    EXPECT_TRUE (log.contains ("Context range set to -1.00..4.00s"));
}

TEST_F (Clips, RemovingTheLastContextClipClearsTheRangeFirst)
{
    clips->addClip (folder / "a.wav", 0, -1, "Audio file", 0.0, Inspection::Now);
    clips->addClip (folder / "b.wav", 0, -1, "Audio file", 0.0, Inspection::Now);
    clips->addClip (folder / "stem.wav", 0, -1, "Generated", 0.0, Inspection::Now);
    last().generated = true;
    view.dispatch ("setContextRange", object ({ { "startSeconds", 1 }, { "endSeconds", 2 } }));
    view.sent.clear();

    // Nothing happens for an unknown id or a generated clip.
    view.dispatch ("removeClip", object ({ { "id", 42 } }));
    view.dispatch ("removeClip", object ({ { "id", 3 } }));
    EXPECT_TRUE (view.sent.empty());
    EXPECT_EQ (workspace.clips.size(), 3u);

    view.dispatch ("removeClip", object ({ { "id", 1 } }));
    EXPECT_EQ (sentNames(), juce::StringArray { "clips" });
    EXPECT_TRUE (workspace.contextRange.set);

    view.sent.clear();
    workspace.clipsChanged = false;
    view.dispatch ("removeClip", object ({ { "id", 2 } }));
    EXPECT_EQ (sentNames(), (juce::StringArray { "contextRange", "clips" }));
    EXPECT_FALSE (workspace.contextRange.set);
    EXPECT_FALSE ((bool) view.sentNamed ("contextRange").back()["set"]);
    EXPECT_TRUE (workspace.clipsChanged);
    ASSERT_EQ (workspace.clips.size(), 1u);
    EXPECT_EQ (workspace.clips[0].id, 3); // the generated clip stays
}

TEST_F (Clips, ThePageIsToldTheRangeTheClipsCallForAfterEveryCropImportAndRemoval)
{
    testing::LogCapture log (log::info);
    const auto rate = 8000.0;
    int id = 0;

    for (const auto seconds : { 10.0, 8.0, 5.0, 3.0 })
        clips->addClip (writeWav (folder / ("short" + juce::String (++id) + ".wav"), seconds, rate), 0, -1, "Imported",
                        0.0, Inspection::Now);
    clips->sendClips();
    EXPECT_EQ (sentNames(), juce::StringArray { "clips" });
    EXPECT_FALSE (workspace.contextRange.set);

    // The range the page was last sent is the workspace's, and the one the
    // clips call for; each step sends it before the clip list that moved it.
    const auto agreed = [this] (const char* step, bool set, double start = 0.0, double end = 0.0)
    {
        SCOPED_TRACE (step);
        const auto& range = workspace.contextRange;
        EXPECT_EQ (range.set, set);
        EXPECT_NEAR (range.startSeconds, start, 1e-9);
        EXPECT_NEAR (range.endSeconds, end, 1e-9);
        EXPECT_TRUE (context_range::fitted (workspace.clips, range) == range);
        const auto sent = view.sentNamed ("contextRange");
        ASSERT_FALSE (sent.empty());
        EXPECT_EQ ((bool) sent.back()["set"], range.set);
        EXPECT_EQ ((double) sent.back()["startSeconds"], range.startSeconds);
        EXPECT_EQ ((double) sent.back()["endSeconds"], range.endSeconds);
    };
    // Generous deadlines: a loaded machine probes and sends late.
    const auto clipsSent = [this] (std::size_t count)
    {
        return pumpUntil ([this, count] { return view.sentNamed ("clips").size() >= count; }, 30000);
    };

    // A two-minute file imported: its middle minute, with the list it is in.
    view.sent.clear();
    clips->addClip (writeWav (folder / "long.wav", 120.0, rate), 0, -1, "Imported", 0.0, Inspection::Background);
    ASSERT_TRUE (pumpUntil ([this] { return workspace.clips.back().ready && ! view.sentNamed ("contextRange").empty(); },
                            30000));
    ASSERT_TRUE (clipsSent (1));
    EXPECT_EQ (sentNames().indexOf ("contextRange"), 0);
    agreed ("imported", true, 30.0, 90.0);
    const auto longId = workspace.clips.back().id;

    // Cropped to its last tenth of a second: the Context is ten seconds and
    // has no range, from the crop on; the page hears it with the cropped
    // clip's list, which goes once its audio is warm.
    view.sent.clear();
    view.dispatch ("trimClip", object ({ { "id", longId }, { "startSeconds", 119.9 }, { "endSeconds", 120.0 } }));
    EXPECT_FALSE (workspace.contextRange.set);
    EXPECT_TRUE (view.sent.empty());
    clips->sendClipsSoon();
    ASSERT_TRUE (clipsSent (1));
    EXPECT_EQ (sentNames(), (juce::StringArray { "contextRange", "clips" }));
    agreed ("cropped", false);
    EXPECT_TRUE (log.contains ("Context range cleared - a run covers the whole Context (the clips changed)"));

    // A page that had not caught up asks for the old range: it is told there is none.
    view.sent.clear();
    view.dispatch ("setContextRange", object ({ { "startSeconds", 30.0 }, { "endSeconds", 90.0 } }));
    EXPECT_EQ (sentNames(), juce::StringArray { "contextRange" });
    agreed ("asked over a stale list", false);

    // The crop undone, then another long file imported and removed again.
    view.dispatch ("trimClip", object ({ { "id", longId }, { "startSeconds", 0.0 }, { "endSeconds", 120.0 } }));
    clips->sendClips();
    agreed ("crop undone", true, 30.0, 90.0);
    view.dispatch ("setContextRange", object ({ { "startSeconds", 10.0 }, { "endSeconds", 70.0 } }));
    agreed ("moved by the page", true, 10.0, 70.0);
    clips->addClip (writeWav (folder / "longer.wav", 200.0, rate), 0, -1, "Imported", 0.0, Inspection::Background);
    ASSERT_TRUE (pumpUntil ([this] { return workspace.clips.back().ready; }, 30000));
    agreed ("a longer file keeps a range that still selects part of the Context", true, 10.0, 70.0);
    view.dispatch ("trimClip", object ({ { "id", longId }, { "startSeconds", 119.9 }, { "endSeconds", 120.0 } }));
    view.sent.clear();
    view.dispatch ("removeClip", object ({ { "id", workspace.clips.back().id } }));
    EXPECT_EQ (sentNames(), (juce::StringArray { "contextRange", "clips" }));
    agreed ("removed", false);
}

/** A format whose reader, like one that counts a compressed file's frames,
    reads the whole file before it answers, slowly; it opens nothing. */
class ScanningFormat final : public juce::AudioFormat
{
public:
    ScanningFormat (std::atomic<bool>& startedFlag, std::atomic<juce::int64>& bytesRead)
        : juce::AudioFormat ("Scanning", ".scan"), started (startedFlag), read (bytesRead)
    {
    }

    juce::Array<int> getPossibleSampleRates() override { return {}; }
    juce::Array<int> getPossibleBitDepths() override { return {}; }
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }

    juce::AudioFormatReader* createReaderFor (juce::InputStream* stream, bool deleteStreamIfOpeningFails) override
    {
        started = true;
        juce::HeapBlock<char> block (4096);

        while (! stream->isExhausted())
        {
            const auto got = stream->read (block.get(), 4096);

            if (got <= 0)
                break;

            read += got;
            juce::Thread::sleep (1);
        }

        if (deleteStreamIfOpeningFails)
            delete stream;

        return nullptr;
    }

    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int, const juce::StringPairArray&, int) override
    {
        return nullptr;
    }

private:
    std::atomic<bool>& started;
    std::atomic<juce::int64>& read;
};

TEST_F (Clips, GoingDuringALongProbeStopsItWithinAReadAndWaitsForIt)
{
    // A minute of the format's reading at the least: only a stop ends it soon.
    const auto file = folder / "long.scan";
    file.create();
    const juce::int64 size = 256ll * 1024 * 1024;
    ASSERT_EQ (::truncate (file.getFullPathName().toRawUTF8(), (off_t) size), 0);

    std::atomic<bool> started { false };
    std::atomic<juce::int64> read { 0 };
    ContextClips::Options options;
    options.registerFormats = [&] (juce::AudioFormatManager& formats)
    {
        formats.registerFormat (new ScanningFormat (started, read), true);
    };
    clips = std::make_unique<ContextClips> (view, workspace, cache, options);

    clips->addClip (file, 0, -1, "Audio file", 0.0, Inspection::Background);
    ASSERT_TRUE (pumpUntil ([&] { return started.load(); }));

    const auto before = juce::Time::getMillisecondCounter();
    clips.reset();
    const auto took = juce::Time::getMillisecondCounter() - before;

    // Waited for (nothing reads on), and stopped long before the end.
    const auto readWhenGone = read.load();
    juce::Thread::sleep (20);
    EXPECT_EQ (read.load(), readWhenGone);
    EXPECT_LT (readWhenGone, size);
    EXPECT_LT (took, 1000u);
}

/** The clips over a FileRecheck that looks each time it is asked. */
struct ClipsRechecked : Clips
{
    std::unique_ptr<FileRecheck> recheck;

    void SetUp() override
    {
        Clips::SetUp();
        recheck = std::make_unique<FileRecheck> (std::vector<FileRecheck::Owner*> { clips.get() }, 0);
    }

    /** Looks until the page is sent a list whose first clip passes `shown`. */
    template <typename Shown>
    bool lookUntilShown (Shown shown)
    {
        return testing::recheckUntil (*recheck, [&]
        {
            const auto list = lastClipsPayload();
            return list.size() > 0 && shown (list[0]);
        });
    }
};

TEST_F (ClipsRechecked, AClipWrittenOverAtAnotherLengthShowsItsNewLengthWithItsCropKeptWithinIt)
{
    const auto file = writeWav (folder / "take.wav", 4.0);
    clips->addClip (file, 0, -1, "Audio file", 0.0, Inspection::Background);
    ASSERT_TRUE (pumpUntil ([this] { return ! view.sentNamed ("clips").empty(); }, 30000));
    ASSERT_TRUE (last().ready);
    view.dispatch ("trimClip", object ({ { "id", 1 }, { "startSeconds", 1 }, { "endSeconds", 3 } }));
    ASSERT_EQ (last().endSample, 144000);
    cache.cacheAudio (1, AudioCache::Bytes (10));
    cache.markWarmed (1, file_stamp::of (file));
    warmed.clear();
    workspace.clipsChanged = false;

    // Not changed: nothing is probed or sent.
    view.sent.clear();
    ASSERT_TRUE (testing::recheckOnce (*recheck));
    EXPECT_TRUE (clips->getInspecting().empty());
    EXPECT_TRUE (view.sent.empty());

    // Two seconds now, written with its times put back: the page is shown
    // its new length, and the crop from 1 s to where the file ends.
    ASSERT_TRUE (rewriteWav (file, 2.0));
    ASSERT_TRUE (lookUntilShown ([] (const juce::var& c) { return (double) c["sourceDurationSeconds"] == 2.0; }));

    const auto shown = lastClipsPayload()[0];
    EXPECT_TRUE ((bool) shown["ready"]);
    EXPECT_DOUBLE_EQ ((double) shown["trimStartSeconds"], 1.0);
    EXPECT_DOUBLE_EQ ((double) shown["trimEndSeconds"], 2.0);
    EXPECT_DOUBLE_EQ ((double) shown["durationSeconds"], 1.0);
    EXPECT_EQ (shown["sourceAudioUrl"].toString(),
               juce::String (page_address::root) + "clip-source-audio/1.wav?v=" + file_stamp::token (file_stamp::of (file)));
    EXPECT_EQ (last().probedFrom, file_stamp::of (file));

    // Its old audio is gone and it is warmed anew; the key is estimated again.
    EXPECT_FALSE (cache.contains (1));
    EXPECT_EQ (warmed, std::vector<int> { 1 });
    EXPECT_TRUE (workspace.clipsChanged);
}

TEST_F (ClipsRechecked, AClipWhoseFileGoesOrStopsBeingAudioShowsSoAndComesBackWithIt)
{
    const auto file = writeWav (folder / "take.wav", 4.0);
    clips->addClip (file, 0, -1, "Audio file", 0.0, Inspection::Background);
    settle();
    view.dispatch ("trimClip", object ({ { "id", 1 }, { "startSeconds", 1 }, { "endSeconds", 3 } }));
    cache.markWarmed (1, file_stamp::of (file));

    const auto status = [] (const char* text) { return [text] (const juce::var& c) { return c["status"].toString() == text; }; };

    // Gone: waiting for it, without an address, and settled (no quick
    // retries hold back the key).
    ASSERT_TRUE (file.deleteFile());
    ASSERT_TRUE (lookUntilShown (status ("Waiting for the file to appear...")));
    EXPECT_FALSE ((bool) lastClipsPayload()[0]["ready"]);
    EXPECT_EQ (lastClipsPayload()[0]["audioUrl"].toString(), "");
    EXPECT_EQ (lastClipsPayload()[0]["sourceAudioUrl"].toString(), "");
    EXPECT_FALSE (cache.isWarmed (1));
    EXPECT_FALSE (pending());

    // Back: ready with its crop again.
    writeWav (file, 4.0);
    ASSERT_TRUE (lookUntilShown (status ("Ready")));
    EXPECT_DOUBLE_EQ ((double) lastClipsPayload()[0]["trimStartSeconds"], 1.0);
    EXPECT_DOUBLE_EQ ((double) lastClipsPayload()[0]["trimEndSeconds"], 3.0);

    // Written over with something that is not audio.
    ASSERT_TRUE (testing::rewriteKeepingTimes (file, juce::String ("not audio at all")));
    ASSERT_TRUE (lookUntilShown (status ("Unsupported or unreadable audio format")));
    EXPECT_FALSE (last().ready);
    EXPECT_FALSE (pending());
}

TEST_F (ClipsRechecked, ARangeTheShortenedClipNoLongerReachesIsPulledOntoItBeforeTheList)
{
    const auto rate = 8000.0;
    const auto file = writeWav (folder / "long.wav", 90.0, rate);
    clips->addClip (file, 0, -1, "Imported", 0.0, Inspection::Now);
    view.dispatch ("setContextRange", object ({ { "startSeconds", 20.0 }, { "endSeconds", 80.0 } }));
    ASSERT_TRUE (workspace.contextRange.set);
    ASSERT_EQ (workspace.contextRange.endSeconds, 80.0);

    view.sent.clear();
    ASSERT_TRUE (rewriteWav (file, 70.0, rate));
    ASSERT_TRUE (lookUntilShown ([] (const juce::var& c) { return (double) c["durationSeconds"] == 70.0; }));

    EXPECT_TRUE (workspace.contextRange == (WorkspaceState::ContextRange { 20.0, 70.0, true }));
    const auto names = sentNames();
    ASSERT_TRUE (names.contains ("contextRange"));
    EXPECT_LT (names.indexOf ("contextRange"), names.indexOf ("clips"));
    EXPECT_EQ ((double) view.sentNamed ("contextRange").back()["endSeconds"], 70.0);
}

TEST_F (ClipsRechecked, OnlySettledContextClipsAreLookedAt)
{
    const auto file = writeWav (folder / "one.wav", 1.0);
    clips->addClip (file, 0, -1, "Audio file", 0.0, Inspection::Now);              // ready
    clips->addClip (folder / "none.wav", 0, -1, "Audio file", 0.0, Inspection::Now); // still retried
    clips->addClip (file, 0, -1, "Generated", 0.0, Inspection::Now);
    workspace.clips.back().generated = true;                                        // a stem: its audio is looked at

    std::vector<FileRecheck::Entry> files;
    clips->addFilesToRecheck (files);
    ASSERT_EQ (files.size(), 1u);
    EXPECT_EQ (files[0].id, 1);
    EXPECT_EQ (files[0].seen, file_stamp::of (file));

    // Out of attempts, the missing one is looked at too: it may yet come.
    workspace.clips[1].inspectionAttempts = ContextClips::maxAttempts;
    files.clear();
    clips->addFilesToRecheck (files);
    EXPECT_EQ (files.size(), 2u);
}

} // namespace
} // namespace quill_ark
