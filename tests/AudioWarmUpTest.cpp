#include "plugin/AudioWarmUp.h"

#include "foundation/AudioFormats.h"

#include "support/AudioFixtures.h"
#include "support/MessageLoop.h"
#include "support/Rechecks.h"
#include "support/RewriteKeepingTimes.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

namespace quill_ark
{
namespace
{
using Clip = WorkspaceState::DroppedClip;

/** The frames of a cached WAV, read back; -1 when it does not read. */
juce::int64 framesOf (const AudioCache::Bytes* bytes, int expectedChannels = 2)
{
    if (bytes == nullptr)
        return -1;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (
        wav.createReaderFor (new juce::MemoryInputStream (bytes->data(), bytes->size(), false), true));

    if (reader == nullptr || (int) reader->numChannels != expectedChannels || reader->bitsPerSample != 24)
        return -1;

    return reader->lengthInSamples;
}

/** The loudest sample of cached audio; -1 when it does not read. */
float levelOf (const AudioCache::Bytes* bytes)
{
    if (bytes == nullptr)
        return -1.0f;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (
        wav.createReaderFor (new juce::MemoryInputStream (bytes->data(), bytes->size(), false), true));

    if (reader == nullptr)
        return -1.0f;

    juce::Range<float> range[2];
    reader->readMaxLevels (0, reader->lengthInSamples, range, 2);
    return std::max ({ -range[0].getStart(), range[0].getEnd(), -range[1].getStart(), range[1].getEnd() });
}

/** A workspace's clip list over a one-second stereo file at 48 kHz, and what
    the page was told. */
struct WarmUp : ::testing::Test
{
    testing::TemporaryFolder folder;
    std::vector<Clip> clips;
    AudioCache cache;
    int clipsSent = 0;
    std::vector<int> mixdownsSent, generatedSent;
    std::unique_ptr<AudioWarmUp> warmUp;

    void SetUp() override
    {
        juce::WavAudioFormat wav;
        ASSERT_TRUE (testing::writeAudioFile (wav, folder / "one.wav", testing::makeSine (2, 48000, 48000.0), 48000.0, 16));

        AudioWarmUp::Announcers announce;
        announce.clips = [this] { ++clipsSent; };
        announce.contextMixdown = [this] (const Clip& c) { mixdownsSent.push_back (c.id); };
        announce.generatedClip = [this] (const Clip& c) { generatedSent.push_back (c.id); };
        warmUp = std::make_unique<AudioWarmUp> (clips, cache, announce);
    }

    Clip& addClip (int id, const juce::String& name = "one.wav", bool generated = false, const juce::String& tag = {})
    {
        Clip c;
        c.id = id;
        c.file = folder / name;
        c.ready = true;
        c.generated = generated;
        c.tag = tag;
        clips.push_back (c);
        return clips.back();
    }

    int announced() const { return clipsSent + (int) (mixdownsSent.size() + generatedSent.size()); }

    bool waitForAnnouncements (int count)
    {
        return testing::pumpUntil ([&] { return announced() >= count; });
    }

    /** Runs every message posted so far (the queue is first in, first out). */
    static bool drainMessages()
    {
        auto done = std::make_shared<bool> (false);
        juce::MessageManager::callAsync ([done] { *done = true; });
        return testing::pumpUntil ([done] { return *done; });
    }
};

TEST_F (WarmUp, AReadyClipGetsItsAudioAndAddressOnceEncoded)
{
    auto& clip = addClip (7);
    clip.startSample = 1000;
    clip.endSample = 5000;

    warmUp->warmAudio (clip);
    EXPECT_EQ (warmUp->audioUrlFor (clip), "");  // not before it is warm
    ASSERT_TRUE (waitForAnnouncements (1));

    EXPECT_EQ (clipsSent, 1);
    EXPECT_EQ (warmUp->audioUrlFor (clip),
               "juce://juce.backend/clip-audio/7.wav?v=" + file_stamp::token (file_stamp::of (folder / "one.wav")));
    ASSERT_TRUE (cache.contains (7));
    EXPECT_EQ (framesOf (cache.use (7)), 4000);  // 24-bit stereo of the range

    // A clip that is not ready has no address, whatever is cached.
    clip.ready = false;
    EXPECT_EQ (warmUp->audioUrlFor (clip), "");
}

TEST_F (WarmUp, TrimmingTwiceKeepsOnlyTheResultOfTheLatestRange)
{
    auto& clip = addClip (3);
    clip.endSample = 48000;
    warmUp->warmAudio (clip);
    clip.startSample = 100;
    clip.endSample = 200;
    warmUp->warmAudio (clip);

    // Both results come back in order; the first one's range is stale.
    ASSERT_TRUE (waitForAnnouncements (1));
    ASSERT_TRUE (drainMessages());
    EXPECT_EQ (clipsSent, 1);
    EXPECT_EQ (framesOf (cache.use (3)), 100);
    EXPECT_NE (warmUp->audioUrlFor (clip), "");
}

TEST_F (WarmUp, AnUnreadableClipIsStillAnnouncedWithoutAddress)
{
    ASSERT_TRUE ((folder / "broken.wav").replaceWithText ("not audio"));
    auto& clip = addClip (4, "broken.wav");

    warmUp->warmAudio (clip);
    ASSERT_TRUE (waitForAnnouncements (1));
    EXPECT_FALSE (cache.contains (4));
    EXPECT_EQ (warmUp->audioUrlFor (clip), "");
}

TEST_F (WarmUp, GeneratedClipsAndMixdownsAreAnnouncedAsThemselves)
{
    warmUp->warmAudio (addClip (1, "one.wav", true, "mixdown:req-1"));
    warmUp->warmAudio (addClip (2, "one.wav", true, "stems/abc.wav"));
    ASSERT_TRUE (waitForAnnouncements (2));

    EXPECT_EQ (mixdownsSent, std::vector<int> { 1 });
    EXPECT_EQ (generatedSent, std::vector<int> { 2 });
    EXPECT_EQ (clipsSent, 0);
}

TEST_F (WarmUp, ResultsForARemovedClipOrAClosedEditorAreDropped)
{
    warmUp->warmAudio (addClip (5));
    clips.clear();
    warmUp->warmAudio (addClip (6));
    ASSERT_TRUE (waitForAnnouncements (1));
    ASSERT_TRUE (drainMessages());
    EXPECT_EQ (clipsSent, 1);
    EXPECT_FALSE (cache.contains (5));

    warmUp->warmAudio (clips.front());
    warmUp.reset();                 // lets the running encode finish and post
    ASSERT_TRUE (drainMessages());
    EXPECT_EQ (clipsSent, 1);
}

TEST_F (WarmUp, RewarmingHidesTheAddressUntilTheNewAudioIsIn)
{
    auto& clip = addClip (8);
    warmUp->warmAudio (clip);
    ASSERT_TRUE (waitForAnnouncements (1));
    ASSERT_NE (warmUp->audioUrlFor (clip), "");

    clip.endSample = 2400;
    warmUp->warmAudio (clip);
    EXPECT_EQ (warmUp->audioUrlFor (clip), "");
    ASSERT_TRUE (waitForAnnouncements (2));
    EXPECT_NE (warmUp->audioUrlFor (clip), "");
}

TEST_F (WarmUp, AStemWhoseFileIsWrittenOverGetsItsNewAudioUnderANewAddress)
{
    auto& clip = addClip (11, "one.wav", true, "stems/one.wav");
    warmUp->warmAudio (clip);
    ASSERT_TRUE (waitForAnnouncements (1));
    const auto before = warmUp->audioUrlFor (clip);
    ASSERT_GT (levelOf (cache.use (11)), 0.1f);

    // Looks as often as it is asked, as the editor's timer asks once a second.
    FileRecheck recheck ({ warmUp.get() }, 0);

    // A file that did not change is not encoded again.
    ASSERT_TRUE (testing::recheckOnce (recheck));
    ASSERT_TRUE (drainMessages());
    EXPECT_EQ (announced(), 1);
    EXPECT_EQ (warmUp->audioUrlFor (clip), before);

    // Silence of the same length and format, written over it with its size
    // and times put back (a tagger, `cp -p`).
    juce::AudioBuffer<float> silence (2, 48000);
    silence.clear();
    juce::WavAudioFormat wav;
    ASSERT_TRUE (testing::writeAudioFile (wav, folder / "silence.wav", silence, 48000.0, 16));
    juce::MemoryBlock silent;
    (folder / "silence.wav").loadFileAsData (silent);
    ASSERT_EQ ((juce::int64) silent.getSize(), clip.file.getSize());
    ASSERT_TRUE (testing::rewriteKeepingTimes (clip.file, silent));

    // Looked at again and again; the page is told once the new audio is
    // in, under another address.
    ASSERT_TRUE (testing::recheckUntil (recheck, [&] { return announced() == 2; }));

    const auto after = warmUp->audioUrlFor (clip);
    EXPECT_NE (after, "");
    EXPECT_NE (after, before);
    EXPECT_EQ (levelOf (cache.use (11)), 0.0f);
}

TEST_F (WarmUp, OnlyStemsAreLookedAtForTheirWarmAudioAContextClipThroughItsProbe)
{
    warmUp->warmAudio (addClip (1));
    warmUp->warmAudio (addClip (2, "one.wav", true, "stems/one.wav"));
    warmUp->warmAudio (addClip (3, "one.wav", true, "mixdown:req-1"));
    ASSERT_TRUE (waitForAnnouncements (3));

    std::vector<FileRecheck::Entry> files;
    warmUp->addFilesToRecheck (files);
    ASSERT_EQ (files.size(), 2u);
    EXPECT_EQ (files[0].id, 2);
    EXPECT_EQ (files[1].id, 3);
    EXPECT_EQ (files[0].seen, file_stamp::of (folder / "one.wav"));
}

TEST_F (WarmUp, AClipTooLongForOneAnswerToThePageStillGetsAudioThatFits)
{
    // The page takes 100 kB at most here: the clip's 24-bit WAV is 576 kB.
    constexpr std::size_t mostBytes = 100000;
    AudioWarmUp::Announcers announce;
    announce.clips = [this] { ++clipsSent; };
    warmUp = std::make_unique<AudioWarmUp> (clips, cache, announce, mostBytes);
    ASSERT_TRUE (testing::writeSparseSilentWav (folder / "long.wav", 2.0, 48000, 2));
    auto& clip = addClip (9, "long.wav");

    warmUp->warmAudio (clip);
    ASSERT_TRUE (waitForAnnouncements (1));
    ASSERT_NE (warmUp->audioUrlFor (clip), "");
    const auto* bytes = cache.use (9);
    ASSERT_NE (bytes, nullptr);
    EXPECT_LE (bytes->size(), mostBytes);

    // What the page is sent is the whole clip, in a form it decodes.
    juce::AudioFormatManager formats;
    registerAudioFormats (formats);
    std::unique_ptr<juce::AudioFormatReader> reader (
        formats.createReaderFor (std::make_unique<juce::MemoryInputStream> (bytes->data(), bytes->size(), false)));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->numChannels, 2u);
    EXPECT_EQ (reader->sampleRate, 48000.0);
    EXPECT_NEAR ((double) reader->lengthInSamples, 96000.0, 2048.0);
    EXPECT_EQ (pageAudioType (*bytes), "audio/ogg");

    // By default the bound is what the page helper takes in one answer.
    EXPECT_EQ (mostPageAudioBytes + 4096, wire::maxBodyToHelper);
}

} // namespace
} // namespace quill_ark
