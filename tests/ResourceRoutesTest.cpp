/*
 * Checks how a page's requests for clips, references, melodies and packed files are answered, from
 * the byte-budgeted cache up to the routes that draw on it. The Routes fixture builds a WAV of
 * 4000 frames, a small zip archive and a fake workspace; get() sends a path through
 * resource_routes::provide with all of them, and framesOf() decodes an answer to count what was
 * served. Every test gets a fresh fixture, but within one test the cache carries over between
 * requests, so several tests delete or rewrite the source file to tell cached bytes from newly
 * read ones. The last tests call the id parser, the capped reader and the entry name check
 * directly.
 */
#include "foundation/AudioFormats.h"
#include "foundation/AudioLengths.h"
#include "foundation/FileStamp.h"
#include "page/AudioCache.h"
#include "plugin/PageAudio.h"
#include "plugin/PageResources.h"
#include "plugin/ResourceRoutes.h"
#include "workspace/MidiFileReading.h"
#include "support/AudioFixtures.h"
#include "support/LyingAudio.h"
#include "support/RewriteKeepingTimes.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

namespace quill_ark
{
namespace
{
using testing::TemporaryFolder;

AudioCache::Bytes bytesOf (size_t size) { return AudioCache::Bytes (size, std::byte { 1 }); }

TEST (AudioCache, EvictsTheLeastRecentlyUsedOnlyAboveTheBudget)
{
    // `kept` runs from least to most recently used, as order() reports it. With a budget of 200,
    // five bodies of 40 bytes fill it exactly and all stay; a sixth makes 240, so the oldest goes.
    // Using 1 before caching 6 makes 2 the oldest, which leaves 3, 4, 5, 1, 6.
    struct Case { const char* name; std::vector<std::pair<char, int>> steps; std::vector<int> kept; };
    // Steps: 'c' caches id with 40 bytes, 'u' uses id, 'f' forgets id, 'B' caches id with 250 bytes.
    const Case cases[] = {
        { "exactly at the budget nothing goes", { { 'c', 1 }, { 'c', 2 }, { 'c', 3 }, { 'c', 4 }, { 'c', 5 } }, { 1, 2, 3, 4, 5 } },
        { "one over evicts the oldest", { { 'c', 1 }, { 'c', 2 }, { 'c', 3 }, { 'c', 4 }, { 'c', 5 }, { 'c', 6 } }, { 2, 3, 4, 5, 6 } },
        { "a use counts as recent", { { 'c', 1 }, { 'c', 2 }, { 'c', 3 }, { 'c', 4 }, { 'c', 5 }, { 'u', 1 }, { 'c', 6 } }, { 3, 4, 5, 1, 6 } },
        { "re-caching an id replaces it", { { 'c', 1 }, { 'c', 2 }, { 'c', 1 } }, { 2, 1 } },
        { "a body above the budget stays alone", { { 'c', 1 }, { 'c', 2 }, { 'B', 3 } }, { 3 } },
        { "forgetting frees its bytes", { { 'c', 1 }, { 'c', 2 }, { 'f', 1 }, { 'c', 3 }, { 'c', 4 }, { 'c', 5 }, { 'c', 6 } }, { 2, 3, 4, 5, 6 } },
    };

    for (const auto& c : cases)
    {
        AudioCache cache (200);

        for (const auto& [op, id] : c.steps)
        {
            if (op == 'c') cache.cacheAudio (id, bytesOf (40));
            if (op == 'B') cache.cacheAudio (id, bytesOf (250));
            if (op == 'u') { EXPECT_NE (cache.use (id), nullptr) << c.name; }
            if (op == 'f') cache.forgetCachedAudio (id);
        }

        EXPECT_EQ (cache.order(), c.kept) << c.name;
        std::uint64_t expected = 0;
        // Only the 'B' case ends in a 250-byte step, so there id 3 counts 250. Elsewhere each kept
        // id counts 40: { 2, 1 } must total 80, which shows that caching 1 again gave back the
        // bytes of its first body.
        for (auto id : c.kept)
            expected += (id == 3 && c.steps.back().first == 'B') ? 250u : 40u;
        EXPECT_EQ (cache.totalBytes(), expected) << c.name;
    }

    // 192 MiB, that is 192 * 1024 * 1024.
    EXPECT_EQ (AudioCache::defaultBudget, 201326592u);
}

/** A workspace with one ready clip, one clip still being probed, a trimmed
    reference and maybe a melody. */
struct FakeWorkspace final : public WorkspaceAudio
{
    juce::File audio, melody;
    mutable int clipLookups = 0;

    // Clip 1 is cropped to 100-1100 of 4000 frames, so its own audio and its source differ in
    // length. Clip 2 points at the same file but is not ready. Clip 3 spans the whole file, so its
    // own audio and its source are the same.
    std::optional<Clip> findClip (int id) const override
    {
        ++clipLookups;
        if (id == 1) return Clip { audio, 100, 1100, 0, 4000, true };
        if (id == 2) return Clip { audio, 0, 1000, 0, 4000, false };
        if (id == 3) return Clip { audio, 0, 4000, 0, 4000, true };
        return std::nullopt;
    }

    // Id 7 is no clip and clip id 1 is no reference, so a route that looked in the wrong list
    // would find nothing.
    std::optional<Reference> findReference (int id) const override
    {
        if (id == 7) return Reference { audio, 1000, 1500 };
        return std::nullopt;
    }

    juce::File melodyFile() const override { return melody; }

    // The bytes are made only when the returned callback is called, not when the preview is asked
    // for.
    MelodyPreview melodyPreview() const override
    {
        if (! melody.existsAsFile())
            return {};

        return { melody.getFullPathName(), [] { return bytesOf (44); } };
    }
};

struct Routes : ::testing::Test
{
    TemporaryFolder folder;
    FakeWorkspace workspace;
    AudioCache cache;
    juce::AudioFormatManager formats;
    // Holds the zip that `archive` reads in place without a copy. It must stay declared before
    // `archive`, because members are destroyed in reverse order and the reader has to go first.
    juce::MemoryBlock storage;
    std::unique_ptr<juce::ZipFile> archive;

    void SetUp() override
    {
        formats.registerBasicFormats();
        workspace.audio = folder / "clip.wav";
        juce::WavAudioFormat wav;
        // Written at 16 bits while framesOf() expects 24, so an answer that just passed the file
        // through would be noticed.
        ASSERT_TRUE (testing::writeAudioFile (wav, workspace.audio, testing::makeSine (2, 4000, 48000.0), 48000.0, 16));

        juce::ZipFile::Builder builder;
        // Two entries really exist under names that leave the archive, so when a request for them
        // is refused, it is the name that was refused and not a missing entry.
        for (const auto* name : { "index.html", "../outside.txt", "/etc/absolute.txt" })
            builder.addEntry (new juce::MemoryInputStream ("x", 1, true), 9, name, juce::Time::getCurrentTime());
        juce::MemoryOutputStream out (storage, false);
        builder.writeToStream (out, nullptr);
        // The block can be larger than what was written. Flushing cuts it to size before it is
        // read back, which matters because a zip's directory is located from the end.
        out.flush();
        archive = std::make_unique<juce::ZipFile> (new juce::MemoryInputStream (storage, false), true);
    }

    std::optional<PageResource> get (const juce::String& path)
    {
        return resource_routes::provide (path, *archive, &workspace, cache, formats);
    }

    // The reader works on the served bytes in place, so `resource` has to outlive it.
    juce::int64 framesOf (const PageResource& resource)
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (
            wav.createReaderFor (new juce::MemoryInputStream (resource.data->data(), resource.data->size(), false), true));
        EXPECT_NE (reader, nullptr);
        EXPECT_EQ (reader->bitsPerSample, 24u);
        return reader != nullptr ? reader->lengthInSamples : -1;
    }
};

TEST_F (Routes, AudioIsReadOnlyWithALengthAlreadyCounted)
{
    // A FLAC stream as written to a pipe: no length in its header, so only
    // decoding it whole finds its length.
    juce::AudioFormatManager ours;
    registerAudioFormats (ours);
    juce::FlacAudioFormat flac;
    workspace.audio = folder / "pipe.flac";
    ASSERT_TRUE (testing::writeAudioFile (flac, workspace.audio, testing::makeSine (2, 4000, 48000.0), 48000.0, 16));
    auto bytes = testing::lying_audio::bytesOf (workspace.audio);
    // A frame count of 0 in a FLAC header means that the length is unknown.
    testing::lying_audio::declareFlacFrames (bytes, 0);
    testing::lying_audio::written (workspace.audio, bytes);

    // The request is refused instead of doing the count itself, and the next check confirms that
    // it left no length behind.
    EXPECT_FALSE (resource_routes::provide ("/reference-source-audio/7.wav", *archive, &workspace, cache, ours).has_value());
    EXPECT_EQ (audio_lengths::known (workspace.audio), std::nullopt) << "counted on the message thread";

    // Once a worker has counted it (the reference's count, the clip's probe).
    ASSERT_NE (std::unique_ptr<juce::AudioFormatReader> (ours.createReaderFor (workspace.audio)), nullptr);
    // The same request now succeeds. Only the opening of a reader through `ours` came between, so
    // that is what records the length provide() looks for.
    const auto served = resource_routes::provide ("/reference-source-audio/7.wav", *archive, &workspace, cache, ours);
    ASSERT_TRUE (served.has_value());
    EXPECT_EQ (framesOf (*served), 4000);
}

TEST_F (Routes, AudioComesByIdInItsRange)
{
    // The crops give 1100 - 100 = 1000 and 1500 - 1000 = 500 frames, while the source routes give
    // all 4000. The extension, query and fragment after the id do not get in its way.
    struct Case { const char* path; juce::int64 frames; };
    const Case cases[] = {
        { "/clip-audio/1.wav?range=100-1100#x", 1000 },
        { "/clip-source-audio/1.wav", 4000 },
        { "/reference-audio/7.wav?range=1000-1500", 500 },
        { "/reference-source-audio/7.wav", 4000 },
    };

    for (const auto& c : cases)
    {
        const auto resource = get (c.path);
        ASSERT_TRUE (resource.has_value()) << c.path;
        EXPECT_EQ (resource->mimeType, "audio/wav");
        EXPECT_EQ (framesOf (*resource), c.frames) << c.path;
    }
}

TEST_F (Routes, RefusesUnknownUnreadyAndUnsafeRequests)
{
    // Each path fails for its own reason: clip 2 is not ready, "abc" holds no id, 9 is unknown, 1
    // is a clip and not a reference, no melody has been set, and "/Index.html" differs in case
    // from the entry's name.
    for (const auto* path : { "/clip-audio/2.wav", "/clip-source-audio/2.wav", "/clip-audio/abc.wav", "/clip-audio/",
                              "/clip-audio/9.wav", "/reference-audio/1.wav", "/clip-audio/../../etc/passwd",
                              "/../outside.txt", "//etc/absolute.txt", "/melody/x.mid", "/melody/x.WAV", "/Index.html" })
        EXPECT_FALSE (get (path).has_value()) << path;

    // Clip 1 is ready, but without a workspace there is nothing to look it up in.
    EXPECT_FALSE (resource_routes::provide ("/clip-audio/1.wav", *archive, nullptr, cache, formats).has_value());
    // The bare root still leads to the index page with a query behind it.
    EXPECT_TRUE (get ("/?v=1").has_value());
}

TEST_F (Routes, ASecondClipRequestComesFromTheCache)
{
    ASSERT_TRUE (get ("/clip-audio/1.wav").has_value());
    EXPECT_TRUE (cache.contains (1));

    // The file goes away: only the cached bytes can answer now.
    workspace.audio.deleteFile();
    // The first request had no query and this one does, yet the cached audio is found: it is kept
    // under the clip's id alone.
    const auto again = get ("/clip-audio/1.wav?range=100-1100");
    ASSERT_TRUE (again.has_value());
    EXPECT_EQ (framesOf (*again), 1000);
    // Clip 1 is cropped, so its cached 1000 frames cannot stand in for the 4000 of its source, and
    // the file is gone.
    EXPECT_FALSE (get ("/clip-source-audio/1.wav").has_value()); // never cached
}

TEST_F (Routes, CompactAudioIsServedAsWhatItIsAndAnUncroppedSourceIsTheClipsOwn)
{
    // What the warm-up leaves for a clip too long for a WAV answer.
    auto compact = encodeForPage (formats, workspace.audio, 0, 4000, 20000);
    ASSERT_EQ (pageAudioType (compact), "audio/ogg");
    // Taken before the move below, after which `compact` can no longer be relied on for its size.
    const auto size = compact.size();
    cache.cacheAudio (3, std::move (compact));
    workspace.audio.deleteFile();

    // Clip 3 is uncropped, so both routes can answer from its one cached body. The type follows
    // the bytes and not the ".wav" in the path.
    for (const auto* path : { "/clip-audio/3.wav", "/clip-source-audio/3.wav" })
    {
        const auto resource = get (path);
        ASSERT_TRUE (resource.has_value()) << path;
        EXPECT_EQ (resource->mimeType, "audio/ogg") << path;
        EXPECT_EQ (resource->data->size(), size) << path;
    }
}

TEST_F (Routes, AnUncroppedSourceIsTheClipsWarmAudioOnlyWhileItsFileIsAsItWasWarmed)
{
    // Forty filler bytes are far smaller than any encoding of 4000 frames, so the size of an
    // answer alone tells whether it came from the cache.
    cache.cacheAudio (3, bytesOf (40));
    cache.markWarmed (3, file_stamp::of (workspace.audio));
    ASSERT_EQ (get ("/clip-source-audio/3.wav")->data->size(), 40u);

    // Written over at the same size with its times put back: the warm audio
    // is of the old file, and the page's new address must not get it.
    juce::MemoryBlock other;
    juce::WavAudioFormat wav;
    // The same channels, frames and bit depth give a file of the same size, but the different sine
    // rate gives other samples. With the times restored as well, size and times cannot reveal the
    // change.
    ASSERT_TRUE (testing::writeAudioFile (wav, folder / "other.wav", testing::makeSine (2, 4000, 24000.0), 48000.0, 16));
    (folder / "other.wav").loadFileAsData (other);
    ASSERT_TRUE (testing::rewriteKeepingTimes (workspace.audio, other));

    const auto source = get ("/clip-source-audio/3.wav");
    ASSERT_TRUE (source.has_value());
    ASSERT_NE (source->data->size(), 40u) << "the old file's warm audio";
    EXPECT_EQ (framesOf (*source), 4000);
}

TEST_F (Routes, TheMelodyIsServedWhateverNameThePageUses)
{
    workspace.melody = folder / "Melody capture 1.mid";
    ASSERT_TRUE (workspace.melody.replaceWithText ("MThd"));

    // Neither requested name matches the file on disk; the extension decides between the MIDI file
    // and its preview. The four bytes of "MThd" are served as they are, without being parsed as
    // MIDI.
    const auto midi = get ("/melody/1234-5678.mid");
    ASSERT_TRUE (midi.has_value());
    EXPECT_EQ (midi->mimeType, "audio/midi");
    EXPECT_EQ (midi->data->size(), 4u);

    // The upper-case extension must choose the preview too. Its bytes are the fake's filler, so
    // only the type is checked.
    const auto preview = get ("/melody/1234-5678-b12000-s0.WAV");
    ASSERT_TRUE (preview.has_value());
    EXPECT_EQ (preview->mimeType, "audio/wav");
}

TEST_F (Routes, AMelodyFileThatGrewPastTheLimitIsNotServed)
{
    workspace.melody = folder / "Melody capture 1.mid";
    {
        // The inner block closes the stream, so the whole file is written before it is requested.
        juce::FileOutputStream out (workspace.melody);
        ASSERT_TRUE (out.writeRepeatedByte ('M', (size_t) midi_reading::maxFileBytes));
    }

    const auto atLimit = get ("/melody/1-2.mid");
    ASSERT_TRUE (atLimit.has_value());
    EXPECT_EQ ((juce::int64) atLimit->data->size(), midi_reading::maxFileBytes);

    {
        // A FileOutputStream on an existing file starts at its end, so this one byte takes the
        // file from exactly the limit, which is still served, to one above it.
        juce::FileOutputStream out (workspace.melody);
        ASSERT_TRUE (out.writeByte ('M'));
    }

    EXPECT_FALSE (get ("/melody/1-3.mid").has_value());
}

TEST (ResourceRoutes, IdsAreReadFromTheLeadingDigits)
{
    // Parsing stops at the first character that is not a digit, after an optional sign. Without
    // digits the id is 0, and a number too large for an int becomes the largest one, 2147483647.
    struct Case { const char* path; int id; };
    const Case cases[] = { { "/clip-audio/12.wav", 12 }, { "/clip-audio/12", 12 }, { "/clip-audio/+3.wav", 3 },
                           { "/clip-audio/-4.wav", -4 }, { "/clip-audio/7x.wav", 7 }, { "/clip-audio/x7.wav", 0 },
                           { "/clip-audio/", 0 }, { "/clip-audio/99999999999.wav", 2147483647 } };

    for (const auto& c : cases)
        EXPECT_EQ (resource_routes::idFrom (c.path), c.id) << c.path;
}

TEST (PageResources, ReadsAStreamOfUnknownLengthOnlyUpToTheCap)
{
    struct Unknown final : public juce::InputStream
    {
        juce::int64 left;
        explicit Unknown (juce::int64 size) : left (size) {}
        // -1 is how a JUCE stream says that its length is unknown, so the reader cannot refuse up
        // front and has to count as it goes.
        juce::int64 getTotalLength() override { return -1; }
        bool isExhausted() override { return left == 0; }
        int read (void* dest, int bytes) override
        {
            const auto n = (int) juce::jmin<juce::int64> (bytes, left);
            std::memset (dest, 7, (size_t) n);
            left -= n;
            return n;
        }
        juce::int64 getPosition() override { return 0; }
        bool setPosition (juce::int64) override { return false; }
    };

    Unknown small (50000);
    const auto read = page_resources::readCapped (small, 100000);
    ASSERT_TRUE (read.has_value());
    EXPECT_EQ (read->size(), 50000u);

    // This can return only if reading stops soon after the cap; a loop that waited for the stream
    // to run out would not finish in practice.
    Unknown endless (std::numeric_limits<juce::int64>::max());
    EXPECT_FALSE (page_resources::readCapped (endless, 100000).has_value());

    // Here the length is known. One byte above the cap is refused whole, not cut down to 9.
    juce::MemoryInputStream tooLong ("0123456789", 10, false);
    EXPECT_FALSE (page_resources::readCapped (tooLong, 9).has_value());
}

TEST (PageResources, EntryNamesThatLeaveTheArchiveAreRefused)
{
    for (const auto* name : { "../x", "a/../../x", "/abs", "a\\b", "./a", "" })
        EXPECT_FALSE (page_resources::isSafeEntryName (name)) << name;

    // Two dots inside a longer name, as in "a..b", do not climb out of a folder; only a segment
    // that is exactly ".." does.
    for (const auto* name : { "index.html", "assets/index-abc.js", "a..b/c" })
        EXPECT_TRUE (page_resources::isSafeEntryName (name)) << name;
}

} // namespace
} // namespace quill_ark
