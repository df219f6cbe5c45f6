/*
 * Exercises the downloading of stems from end to end: a presigned link is asked for, the file
 * behind it is downloaded, and a WAV file is left in a session and request folder under a
 * temporary cache. The fixture signs in, creates the downloader and listens to it, so that
 * finished items of a batch collect in taken while the message loop runs. Tests call fetch() where
 * they want the result directly, and enqueue() where the thread, its order or its reset matters.
 * Others check how ids become names, which old folders are cleaned up, and how a payload is turned
 * into a batch.
 */
#include "services/KeptDownloads.h"
#include "services/StemDownloader.h"
#include "services/StemFolders.h"
#include "services/StemLimits.h"
#include "support/AccountFixture.h"
#include "support/AudioFixtures.h"
#include "support/LyingAudio.h"
#include "support/SilentFlac.h"
#include "support/ThreadStarts.h"

#include "foundation/AudioFormats.h"
#include "foundation/NameBudget.h"

#include <sys/stat.h>
#include <unistd.h>

using namespace quill_ark;
using namespace quill_ark::testing;

namespace
{
constexpr const char* presignPath = "/dialogs/dialog/stems/presigned-url";
// Needs 64 bits where it is multiplied: 30 days are 2,592,000,000 ms, past a 32-bit int.
constexpr juce::int64 dayMs = 24LL * 60 * 60 * 1000;

std::string bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    // The size is passed along because audio data holds zero bytes, at which a plain C string
    // would end.
    return std::string ((const char*) block.getData(), block.getSize());
}

class StemDownloaderTest : public AccountTest,
                           public juce::ChangeListener
{
protected:
    void SetUp() override
    {
        AccountTest::SetUp();
        registerAudioFormats (formats);
        makeSignedInService();
        downloader = std::make_unique<StemDownloader>();
        downloader->addChangeListener (this);
    }

    void TearDown() override
    {
        // Some tests destroy the downloader themselves, after taking the listener off. Here too
        // the listener goes first, so that no change message reaches the callback, which uses the
        // pointer, once the downloader is gone.
        if (downloader != nullptr)
            downloader->removeChangeListener (this);

        downloader.reset();
        AccountTest::TearDown();
    }

    // JUCE delivers change messages on the message thread, so taken needs no lock, and it fills
    // only while a test runs the message loop. Completions are added to those already there: a
    // test that expects one more after three waits for a size of 4.
    void changeListenerCallback (juce::ChangeBroadcaster*) override { downloader->takeCompletions (taken); }

    juce::File root() const { return cache / "Quillark/stems"; }

    /** Scripts the presign answer to point at a file path on the stand-in. */
    void presignTo (const std::string& path)
    {
        on ("POST", presignPath, Reply::json (200, R"({"url":")" + server.url (path) + R"("})"));
    }

    void serve (const std::string& path, const juce::File& file) { server.on ("GET", path, Reply::text (200, bytesOf (file))); }

    std::size_t downloadRequests() const
    {
        std::size_t n = 0;
        for (const auto& r : server.requests())
            n += r.method == "GET" ? 1u : 0u;
        return n;
    }

    /** Files and part files left in a folder, hidden ones included. */
    int entriesIn (const juce::File& dir) const
    {
        return dir.getNumberOfChildFiles (juce::File::findFilesAndDirectories);
    }

    static StemDownloader::Stem stem (const juce::String& id, const juce::String& session = "session-1", const juce::String& request = "request-1")
    {
        return { "stem://" + id, id, session, request };
    }

    // The folders stand above the environment variables that read their paths, because members are
    // built in the order of declaration.
    TemporaryFolder cache;
    TemporaryFolder home;
    ScopedEnvironmentVariable cacheHome { "XDG_CACHE_HOME", cache.get().getFullPathName().toRawUTF8() };
    ScopedEnvironmentVariable homeVariable { "HOME", home.get().getFullPathName().toRawUTF8() };
    juce::AudioFormatManager formats;
    juce::WavAudioFormat wavFormat;
    juce::FlacAudioFormat flacFormat;
    juce::OggVorbisAudioFormat oggFormat;
    juce::AiffAudioFormat aiffFormat;
    std::unique_ptr<StemDownloader> downloader;
    juce::Array<StemDownloader::Completion> taken;
};
} // namespace

TEST_F (StemDownloaderTest, NamesAndExtensionsComeOnlyFromLegalParts)
{
    struct NameCase { const char* text; const char* part; };
    // Slashes have to go before the ends are trimmed: "../../etc" becomes "....etc" and then
    // "etc". Trimming first would stop at the slash and leave dots behind. A text of dots alone
    // comes out empty, so callers need a name to fall back on.
    const NameCase names[] = { { "abc-1", "abc-1" }, { "../../etc", "etc" }, { " .~x", "x" }, { "...", "" }, { "a/b", "ab" }, { "", "" },
                               // Control characters go before the trimming, which they would otherwise shield.
                               { "\n..", "" }, { "\n~abc", "abc" }, { "\t.\x7f.", "" }, { "a\nb ", "ab" } };

    for (const auto& c : names)
        EXPECT_EQ (StemDownloader::namePart (c.text), c.part) << c.text;

    // An ideographic space is white space that only the final trim removed.
    EXPECT_EQ (StemDownloader::namePart (juce::String (juce::CharPointer_UTF8 (" \xe3\x80\x80..~"))), "");

    struct ExtensionCase { const char* address; const char* extension; };
    // The query is cut off before the last dot is looked for, otherwise the signature's "a.b/c"
    // would be read. The dot must lie in the last segment and not begin it, so "a.dir/stem" and
    // ".hidden" have no extension. Upper case is kept.
    const ExtensionCase extensions[] = {
        { "https://s.example.org/a/b/stem.MP3?X-Amz-Signature=a.b/c", ".MP3" },
        { "https://s.example.org/a/stem.tar.flac", ".flac" },
        { "https://s.example.org/a/stem", "" },
        { "https://s.example.org/a/.hidden", "" },
        { "https://s.example.org/a.dir/stem?x=.wav", "" },
    };

    for (const auto& c : extensions)
        EXPECT_EQ (StemDownloader::extensionOfAddress (c.address), c.extension) << c.address;
}

TEST_F (StemDownloaderTest, WavPassesThroughAndOtherFormatsBecome24BitWav)
{
    const auto source = makeSine (2, 30000, 44100.0);
    const auto mono48k = makeSine (1, 24000, 48000.0);

    const auto wav = home / "source.wav";
    const auto flac = home / "source.flac";
    const auto ogg = home / "source.ogg";
    const auto aiff = home / "source.aiff";
    const auto mp3 = home / "source.mp3";
    ASSERT_TRUE (writeAudioFile (wavFormat, wav, source, 44100.0, 16));
    ASSERT_TRUE (writeAudioFile (flacFormat, flac, mono48k, 48000.0, 16));
    ASSERT_TRUE (writeAudioFile (oggFormat, ogg, source, 44100.0, 16, 5));
    ASSERT_TRUE (writeAudioFile (aiffFormat, aiff, source, 44100.0, 16));
    ASSERT_TRUE (encodeMp3 (wav, mp3)) << "the lame encoder (Debian package lame) is needed";

    // A forged header declaring 20 M frames becomes what the file holds.
    auto forgedBytes = lying_audio::bytesOf (flac);
    lying_audio::declareFlacFrames (forgedBytes, 20000000);
    const auto forged = lying_audio::written (home / "forged.flac", forgedBytes);

    // Only the MP3 may differ in length, by up to 4096 frames, since its encoder pads the audio to
    // whole frames; the other formats must give the exact count.
    struct Case { const char* id; juce::File file; const char* servedAs; double rate; unsigned channels; juce::int64 length; juce::int64 tolerance; };
    const Case cases[] = {
        { "wav", wav, "/s/wav.WAV?sig=1", 44100.0, 2, 30000, 0 },
        { "flac", flac, "/s/flac.flac", 48000.0, 1, 24000, 0 },
        { "ogg", ogg, "/s/ogg.ogg?sig=2", 44100.0, 2, 30000, 0 },
        { "aiff", aiff, "/s/aiff.aiff", 44100.0, 2, 30000, 0 },
        { "mp3", mp3, "/s/mp3.mp3?X-Amz-Signature=x", 44100.0, 2, 30000, 4096 },
        { "forged", forged, "/s/forged.flac", 48000.0, 1, 24000, 0 },
    };

    for (const auto& c : cases)
    {
        const std::string served (c.servedAs);
        presignTo (served);
        serve (served.substr (0, served.find ('?')), c.file);

        // A WAV file left by an earlier conversion of the stem is replaced.
        const auto dir = root().getChildFile ("session-1/request-1");
        dir.createDirectory();
        dir.getChildFile (juce::String (c.id) + ".wav").replaceWithText ("stale");

        const auto result = downloader->fetch (stem (c.id));

        ASSERT_TRUE (result.error.isEmpty()) << c.id << ": " << result.error;
        EXPECT_EQ (result.file.getParentDirectory(), dir) << c.id;
        EXPECT_EQ (result.file.getFileNameWithoutExtension(), c.id) << c.id;

        if (juce::String (c.id) == "wav")
        {
            EXPECT_EQ (result.file.getFileName(), "wav.WAV");
            EXPECT_EQ (bytesOf (result.file), bytesOf (wav)) << "a WAV stem is kept byte for byte";
            continue;
        }

        EXPECT_EQ (result.file.getFileName(), juce::String (c.id) + ".wav") << c.id;
        // Reads the result back from disk, so the written header is checked too: for the forged
        // FLAC it must say 24,000 frames and not the declared 20,000,000.
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (result.file));
        ASSERT_NE (reader, nullptr) << c.id;
        EXPECT_EQ (reader->getFormatName(), "WAV file") << c.id;
        EXPECT_EQ (reader->bitsPerSample, 24u) << c.id;
        EXPECT_EQ (reader->sampleRate, c.rate) << c.id;
        EXPECT_EQ (reader->numChannels, c.channels) << c.id;
        EXPECT_NEAR ((double) reader->lengthInSamples, (double) c.length, (double) c.tolerance) << c.id;
        // Only the WAV file is left: the download and any part file are gone.
        EXPECT_EQ (dir.getNumberOfChildFiles (juce::File::findFiles, juce::String (c.id) + ".*"), 1) << c.id;
    }
}

TEST_F (StemDownloaderTest, QuietStemsAreConvertedWholeHoweverSmallTheirDownload)
{
    struct Case { const char* id; juce::AudioFormat& format; double seconds, toneSeconds; int quality; };
    const Case cases[] = {
        { "flac-tone-then-silence", flacFormat, 60.0, 0.1, 0 },
        { "ogg-tone-then-silence", oggFormat, 60.0, 0.1, 5 },
        { "ogg-one-hit", oggFormat, 30.0, 0.5, 5 },
    };

    for (const auto& c : cases)
    {
        const auto file = home.get().getChildFile (c.id).withFileExtension (c.format.getFileExtensions()[0]);
        ASSERT_TRUE (writeQuietStem (c.format, file, c.seconds, c.toneSeconds, 48000.0, 2, c.quality)) << c.id;
        // For 60 s this is 2,880,000 frames, and with 2 channels of 3 bytes 17,280,000 bytes, so
        // the check below needs a source under 33,750 bytes. It makes sure the case really has the
        // extreme ratio at which a limit on growth would refuse it.
        const auto frames = (juce::int64) (c.seconds * 48000.0);
        // Each becomes a WAV file hundreds of times larger than its download.
        EXPECT_GT (frames * 2 * 3, file.getSize() * 512) << c.id;

        const auto served = "/s/" + file.getFileName().toStdString();
        presignTo (served);
        serve (served, file);

        const auto result = downloader->fetch (stem (c.id));

        ASSERT_TRUE (result.error.isEmpty()) << c.id << ": " << result.error;
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (result.file));
        ASSERT_NE (reader, nullptr) << c.id;
        EXPECT_EQ (reader->lengthInSamples, frames) << c.id;
        EXPECT_EQ (reader->numChannels, 2u) << c.id;

        // The tone is there at the start and silence after it.
        juce::AudioBuffer<float> start (2, 4800), end (2, 4800);
        // 4800 frames are 0.1 s, the length of the shortest tone in the table, so the first window
        // lies inside the tone and the last one far behind it.
        reader->read (&start, 0, 4800, 0, true, true);
        reader->read (&end, 0, 4800, frames - 4800, true, true);
        EXPECT_GT (start.getMagnitude (0, 4800), 0.3f) << c.id;
        // Not compared with 0, since a lossy format may leave faint noise in the silence.
        EXPECT_LT (end.getMagnitude (0, 4800), 0.001f) << c.id;
    }
}

TEST_F (StemDownloaderTest, IdsThatCleanToOneNameGetFilesOfTheirOwn)
{
    const auto first = home / "first.wav";
    const auto second = home / "second.wav";
    const auto third = home / "third.wav";
    ASSERT_TRUE (writeAudioFile (wavFormat, first, makeSine (1, 100, 44100.0), 44100.0, 16));
    ASSERT_TRUE (writeAudioFile (wavFormat, second, makeSine (2, 200, 48000.0), 48000.0, 16));
    ASSERT_TRUE (writeAudioFile (wavFormat, third, makeSine (1, 300, 22050.0), 22050.0, 16));
    serve ("/s/first.wav", first);
    serve ("/s/second.wav", second);
    serve ("/s/third.wav", third);
    // Answers are handed out in the order of the calls below, the fourth linking to the first file
    // again.
    onSequence ("POST", presignPath, { Reply::json (200, R"({"url":")" + server.url ("/s/first.wav") + R"("})"),
                                       Reply::json (200, R"({"url":")" + server.url ("/s/second.wav") + R"("})"),
                                       Reply::json (200, R"({"url":")" + server.url ("/s/third.wav") + R"("})"),
                                       Reply::json (200, R"({"url":")" + server.url ("/s/first.wav") + R"("})") });

    // "x", ".x" and "~x" all clean to "x", yet each names another stem, so the second and third
    // must not overwrite the first one's file.
    const auto x = downloader->fetch ({ "stem://1", "x", "session-1", "request-1" });
    const auto dotX = downloader->fetch ({ "stem://2", ".x", "session-1", "request-1" });
    const auto tildeX = downloader->fetch ({ "stem://3", "~x", "session-1", "request-1" });
    // The first stem fetched again replaces its own file.
    const auto again = downloader->fetch ({ "stem://1", "x", "session-1", "request-1" });

    ASSERT_TRUE (x.error.isEmpty() && dotX.error.isEmpty() && tildeX.error.isEmpty() && again.error.isEmpty());
    const auto dir = root().getChildFile ("session-1/request-1");
    EXPECT_EQ (x.file, dir.getChildFile ("x.wav"));
    EXPECT_EQ (dotX.file, dir.getChildFile ("x (2).wav"));
    EXPECT_EQ (tildeX.file, dir.getChildFile ("x (3).wav"));
    // The name belongs to the stem, not to the order of the calls: finding "x.wav" on disk does
    // not push the same stem on to "x (4).wav".
    EXPECT_EQ (again.file, x.file);
    EXPECT_EQ (bytesOf (x.file), bytesOf (first));
    EXPECT_EQ (bytesOf (dotX.file), bytesOf (second));
    EXPECT_EQ (bytesOf (tildeX.file), bytesOf (third));
}

TEST_F (StemDownloaderTest, UnknownExtensionsAreRefusedBeforeAnyDownload)
{
    struct Case { const char* path; const char* error; };
    // The last two have no extension to name in the message: one has no dot, and in ".wav" the dot
    // begins the name.
    const Case cases[] = {
        { "/s/a.m4a", "Nothing in this build can decode .m4a" },
        { "/s/a.aac?sig=1", "Nothing in this build can decode .aac" },
        { "/s/a.opus", "Nothing in this build can decode .opus" },
        { "/s/noextension", "Nothing in this build can decode this file" },
        { "/s/.wav", "Nothing in this build can decode this file" },
    };

    for (const auto& c : cases)
    {
        presignTo (c.path);
        // The file is there to be fetched, so a count of 0 downloads at the end shows that the
        // link's extension alone decided.
        server.on ("GET", juce::String (c.path).upToFirstOccurrenceOf ("?", false, false).toStdString(), Reply::text (200, "data"));

        const auto result = downloader->fetch (stem ("x"));

        EXPECT_EQ (result.file, juce::File()) << c.path;
        EXPECT_EQ (result.error, c.error) << c.path;
    }

    EXPECT_EQ (downloadRequests(), 0u);
    EXPECT_EQ (entriesIn (root().getChildFile ("session-1/request-1")), 0);
}

TEST_F (StemDownloaderTest, AFailedDownloadOrConversionKeepsTheEarlierFile)
{
    const auto dir = root().getChildFile ("session-1/request-1");
    const auto garbageMp3 = home / "garbage.mp3";
    garbageMp3.replaceWithText ("this is not audio at all");

    // A second longer than a stem may be, quiet: a few kilobytes.
    const auto overAnHour = home / "long.flac";
    ASSERT_TRUE (writeQuietStem (flacFormat, overAnHour, stem_limits::longestSeconds + 1.0, 0.1, 8000.0, 1));

    // Silence of 8 channels at 96 kHz for half an hour, under 300 KB: as a
    // 24-bit WAV file, past 4 GiB.
    const auto silentFlac = SilentFlac::make (180000000, 96000, 8, 100000);
    // 180,000,000 frames times 8 channels times 3 bytes are 4,320,000,000 bytes, against
    // 4,294,967,296 in 4 GiB. At 96 kHz they last 1875 s, within the hour allowed, so the size is
    // what must get this file refused, and this check guards that premise.
    ASSERT_GT (stem_limits::wavBytes (180000000, 8, StemDownloader::wavBitsPerSample), stem_limits::largestWavBytes);

    struct Case { const char* name; const char* path; Reply reply; const char* error; };
    // The rows fail at different stages: the request, the middle of the transfer, the opening of a
    // complete file, and the limits on length and size. The garbage MP3 passes the check of its
    // extension and is refused only after its download, with the same message as an unknown type.
    const Case cases[] = {
        { "404", "/s/x.wav", Reply::text (404, "missing"), "The download did not complete" },
        { "cut short", "/s/x.wav", Reply::text (200, std::string (5000, 'a')).droppingAfter (100), "The download did not complete" },
        { "mp3 404", "/s/x.mp3", Reply::text (404, "missing"), "The download did not complete" },
        { "undecodable mp3", "/s/x.mp3", Reply::text (200, bytesOf (garbageMp3)), "Nothing in this build can decode .mp3" },
        { "flac longer than a stem", "/s/x.flac", Reply::text (200, bytesOf (overAnHour)),
          "This variation is longer than a stem can be" },
        { "flac too large for a WAV file", "/s/x.flac", Reply::text (200, std::string ((const char*) silentFlac.getData(), silentFlac.getSize())),
          "This variation is too large for a WAV file" },
    };

    for (const auto& c : cases)
    {
        dir.createDirectory();
        dir.getChildFile ("x.wav").replaceWithText ("earlier");
        presignTo (c.path);
        server.on ("GET", c.path, c.reply);

        const auto result = downloader->fetch (stem ("x"));

        EXPECT_EQ (result.file, juce::File()) << c.name;
        EXPECT_EQ (result.error, c.error) << c.name;
        EXPECT_EQ (dir.getChildFile ("x.wav").loadFileAsString(), "earlier") << c.name;
        EXPECT_EQ (entriesIn (dir), 1) << c.name << ": no download or part file is left";
    }
}

TEST_F (StemDownloaderTest, AnMp3StemOfAnHourIsConvertedWithWhatItsDecoderAdds)
{
    // An encoder without gapless information (here lame at 8 kHz, whose
    // frames are too small for its header) pads the hour by a frame or two.
    const auto wav = home / "hour.wav";
    const auto mp3 = home / "hour.mp3";
    ASSERT_TRUE (writeSparseSilentWav (wav, stem_limits::longestSeconds, 8000));
    ASSERT_TRUE (encodeMp3 (wav, mp3, { "-b", "8" })) << "the lame encoder (Debian package lame) is needed";
    wav.deleteFile();
    presignTo ("/s/hour.mp3");
    serve ("/s/hour.mp3", mp3);

    const auto result = downloader->fetch (stem ("hour"));

    ASSERT_TRUE (result.error.isEmpty()) << result.error;
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (result.file));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->sampleRate, 8000.0);
    // An hour at 8 kHz is 28,800,000 frames. The result has to be longer than that, or the encoder
    // added nothing and the test would prove nothing. It may exceed it by no more than the padding
    // allowance, without which the limit of an hour would refuse the stem.
    EXPECT_GT (reader->lengthInSamples, (juce::int64) (stem_limits::longestSeconds * 8000.0));
    EXPECT_LE (reader->lengthInSamples, (juce::int64) (stem_limits::longestSeconds * 8000.0) + stem_limits::decoderPaddingFrames);
}

TEST_F (StemDownloaderTest, PresignFailuresSayWhy)
{
    struct Case { const char* name; Reply reply; const char* error; };
    // Both refused addresses end in ".wav", so it is where they point, and not their extension,
    // that gets them turned down.
    const Case cases[] = {
        { "refused", Reply::json (403, R"({"error":"forbidden"})"), "The server refused this variation (403)" },
        { "no link", Reply::json (200, R"({"key":"value"})"), "The server sent no download link" },
        { "file address", Reply::json (200, R"({"url":"file:///etc/passwd.wav"})"), "The server sent a download link this plug-in does not open" },
        { "plain http elsewhere", Reply::json (200, R"({"url":"http://storage.example.org/a.wav"})"), "The server sent a download link this plug-in does not open" },
    };

    for (const auto& c : cases)
    {
        on ("POST", presignPath, c.reply);
        const auto result = downloader->fetch (stem ("x"));

        EXPECT_EQ (result.file, juce::File()) << c.name;
        EXPECT_EQ (result.error, c.error) << c.name;
    }

    // This time the first origin, to which the presign request goes, has no listener, so not even
    // a status code comes back.
    api::setOriginsForTesting ("http://127.0.0.1:" + juce::String (StandInServer::unusedPort()), server.origin());
    EXPECT_EQ (downloader->fetch (stem ("x")).error, "No answer from the server");
    EXPECT_EQ (downloadRequests(), 0u);
}

TEST_F (StemDownloaderTest, FoldersArePrivateAndALinkedRootIsRefused)
{
    const auto wav = home / "a.wav";
    ASSERT_TRUE (writeAudioFile (wavFormat, wav, makeSine (1, 100, 44100.0), 44100.0, 16));
    presignTo ("/s/a.wav");
    serve ("/s/a.wav", wav);

    ASSERT_TRUE (downloader->fetch (stem ("a")).error.isEmpty());
    // Each level is checked, as a folder made on the way to a deeper one can end up with wider
    // permissions than the last.
    for (const auto& dir : { cache / "Quillark", root(), root().getChildFile ("session-1"), root().getChildFile ("session-1/request-1") })
        EXPECT_EQ (modeOf (dir), 0700) << dir.getFullPathName();

    // Another user's link planted where the stems go must never be written through.
    root().deleteRecursively();
    const auto elsewhere = home / "elsewhere";
    elsewhere.createDirectory();
    // In JUCE the argument is the link to be made and the object its target, so root() becomes a
    // link to elsewhere.
    ASSERT_TRUE (elsewhere.createSymbolicLink (root(), true));
    const auto before = downloadRequests();

    const auto result = downloader->fetch (stem ("b"));

    EXPECT_EQ (result.file, juce::File());
    EXPECT_TRUE (result.error.contains ("symbolic link")) << result.error;
    EXPECT_EQ (entriesIn (elsewhere), 0);
    EXPECT_EQ (downloadRequests(), before);
}

TEST_F (StemDownloaderTest, OldFoldersOfOtherInstancesAreRemovedButNotLiveOnesOrLinks)
{
    const auto now = juce::Time::currentTimeMillis();
    // The ages are set after the files are written, because adding an entry to a folder renews its
    // modification time. The 6 and 8 days used below lie on either side of the age at which
    // folders are removed.
    const auto makeFolder = [&] (const juce::String& name, int ageDays)
    {
        const auto dir = root().getChildFile (name);
        dir.getChildFile ("req").createDirectory();
        dir.getChildFile ("req/stem.wav").replaceWithText ("audio");
        dir.getChildFile ("req").setLastModificationTime (juce::Time (now - ageDays * dayMs));
        dir.setLastModificationTime (juce::Time (now - ageDays * dayMs));
        return dir;
    };

    const auto eightDays = makeFolder ("3f1c-old", 8);
    const auto sixDays = makeFolder ("77aa-recent", 6);
    const auto live = makeFolder ("live-one", 8);
    (live.getChildFile (stems::markerName ("another-instance"))).create();
    // Creating the marker renewed the folder's time, so the age is set again; otherwise its youth,
    // not its marker, would save it.
    live.setLastModificationTime (juce::Time (now - 8 * dayMs));
    // Old enough to be removed, but kept: its name, with a space, does not have the shape of a
    // plain id.
    const auto strangeName = makeFolder ("not ours", 8);
    // The marker of an instance whose process has ended protects nothing.
    const auto deadOwner = makeFolder ("dead-owner", 8);
    deadOwner.getChildFile (".instance-2147483646-gone").create();
    deadOwner.setLastModificationTime (juce::Time (now - 8 * dayMs));

    const auto outside = home / "outside";
    (outside.getChildFile ("keep.wav")).create();
    // Older than the other folders here, so a clean-up that followed the link would find it due
    // and delete what is inside.
    outside.setLastModificationTime (juce::Time (now - 30 * dayMs));
    ASSERT_TRUE (outside.createSymbolicLink (root().getChildFile ("linked"), true));

    const auto wav = home / "a.wav";
    ASSERT_TRUE (writeAudioFile (wavFormat, wav, makeSine (1, 100, 44100.0), 44100.0, 16));
    presignTo ("/s/a.wav");
    serve ("/s/a.wav", wav);

    // The clean-up runs as part of this fetch. Its session is a new one, so none of the folders
    // above is spared for being the fetch's own.
    ASSERT_TRUE (downloader->fetch (stem ("a", "new-session")).error.isEmpty());

    EXPECT_FALSE (eightDays.exists());
    EXPECT_FALSE (deadOwner.exists());
    EXPECT_TRUE (sixDays.isDirectory());
    EXPECT_TRUE ((live.getChildFile ("req/stem.wav")).existsAsFile());
    EXPECT_TRUE (strangeName.isDirectory());
    EXPECT_TRUE ((outside.getChildFile ("keep.wav")).existsAsFile());
    EXPECT_TRUE ((root().getChildFile ("linked")).isSymbolicLink());
}

TEST_F (StemDownloaderTest, TheThreadCompletesBatchesInOrderAndTheDestructorTidiesUp)
{
    const auto wav = home / "a.wav";
    ASSERT_TRUE (writeAudioFile (wavFormat, wav, makeSine (1, 100, 44100.0), 44100.0, 16));
    presignTo ("/s/a.wav");
    serve ("/s/a.wav", wav);

    // An empty session falls back on the folder named after the instance, and an empty request on
    // "unidentified".
    downloader->enqueue ({ stem ("one", ""), stem ("two", "", "") });
    downloader->enqueue ({ stem ("three", "shared", "r") });

    ASSERT_TRUE (waitUntil ([&] { return taken.size() == 3; }));
    EXPECT_EQ (taken[0].stem.id, "one");
    EXPECT_EQ (taken[1].stem.id, "two");
    EXPECT_EQ (taken[2].stem.id, "three");

    const auto own = root().getChildFile (downloader->getInstanceId());
    EXPECT_EQ (taken[0].download.file, own.getChildFile ("request-1/one.wav"));
    EXPECT_EQ (taken[1].download.file, own.getChildFile ("unidentified/two.wav"));
    EXPECT_EQ (taken[2].download.file, root().getChildFile ("shared/r/three.wav"));

    // Another live instance downloads into the shared session's folder too.
    const auto sharedMarker = root().getChildFile ("shared").getChildFile (stems::markerName ("other-instance"));
    sharedMarker.create();

    downloader->removeChangeListener (this);
    downloader.reset();

    // The instance's own folder goes with it. The shared session stays because of the other
    // instance's marker, which must survive as well.
    EXPECT_FALSE (own.exists());
    EXPECT_TRUE ((root().getChildFile ("shared/r/three.wav")).existsAsFile());
    EXPECT_TRUE (sharedMarker.existsAsFile());
}

TEST_F (StemDownloaderTest, IdsThatAreNotPlainNameNothingAndTheRootIsNeverDeleted)
{
    // The newline stands in front of the tilde, so trimming the ends before removing control
    // characters would leave the tilde as the first character.
    const auto longTilde = "\n~" + juce::String::repeatedString ("a", 60);

    // The payload's ids: anything but letters, digits, "-" and "_" reads as absent.
    auto* payload = new juce::DynamicObject();
    payload->setProperty ("sessionUuid", longTilde);
    payload->setProperty ("requestUuid", "\n..");
    payload->setProperty ("stems", juce::JSON::parse (R"([{"uri":"stem://a","id":"../x"},{"uri":"stem://b","id":"b-1_C"}])"));
    // The temporary var takes over the reference-counted object and frees it at the end of this
    // statement, so payload must not be used below. The batch holds its own copies of the texts.
    const auto batch = StemDownloader::batchFromPayload (juce::var (payload), {}, {});
    ASSERT_EQ (batch.size(), 2);
    EXPECT_EQ (batch[0].sessionUuid, "");
    EXPECT_EQ (batch[0].requestUuid, "");
    EXPECT_EQ (batch[0].id, "");
    EXPECT_EQ (batch[1].id, "b-1_C");

    // Another live instance's stems, which this instance's clean-up must leave.
    const auto others = root().getChildFile ("other-session/r/stem.wav");
    ASSERT_TRUE (others.create().wasOk());
    root().getChildFile ("other-session").getChildFile (stems::markerName ("other-instance")).create();

    const auto wav = home / "a.wav";
    ASSERT_TRUE (writeAudioFile (wavFormat, wav, makeSine (1, 100, 44100.0), 44100.0, 16));
    presignTo ("/s/a.wav");
    serve ("/s/a.wav", wav);

    // Called directly, fetch gets the raw texts: ".." must not make the
    // request folder the root, nor "~..." a path relative to nowhere.
    for (const auto& s : { stem ("a", "session-1", "\n.."), stem ("b", longTilde, "request-1"), stem ("\n~", "s", "r") })
    {
        const auto result = downloader->fetch (s);
        EXPECT_TRUE (result.error.isEmpty()) << result.error;
        EXPECT_TRUE (result.file.getFullPathName().startsWith (root().getFullPathName() + "/")) << result.file.getFullPathName();
        // Exactly three levels, session, request and file: an id that cleans to nothing must still
        // give a folder, or the file would lie higher up.
        EXPECT_EQ (result.file.getParentDirectory().getParentDirectory().getParentDirectory(), root()) << result.file.getFullPathName();
    }

    downloader->removeChangeListener (this);
    downloader.reset();

    EXPECT_TRUE (others.existsAsFile());
    EXPECT_TRUE (root().isDirectory());
}

TEST_F (StemDownloaderTest, LongIdsAreCutToFitFoldersOfTheirOwn)
{
    const auto wav = home / "a.wav";
    ASSERT_TRUE (writeAudioFile (wavFormat, wav, makeSine (1, 100, 44100.0), 44100.0, 16));
    presignTo ("/s/a.wav");
    serve ("/s/a.wav", wav);

    // Ids past a file name's 255 bytes, two that differ only at their end,
    // and one that would climb out if it were a path.
    const auto korean = juce::String::repeatedString (juce::CharPointer_UTF8 ("\xea\xb0\x80"), 100);
    const auto climbing = "../" + juce::String::repeatedString ("r", 300) + "/../../x";
    // The Korean character takes 3 bytes in UTF-8, so 100 of them make 300 bytes though only 100
    // characters. The first two sessions differ in the last letter alone, which a plain cut to the
    // limit would remove, putting both in one folder.
    const StemDownloader::Stem stems[] = {
        { "stem://1", korean + "1", korean + "A", climbing },
        { "stem://2", korean + "2", korean + "B", climbing },
        { "stem://3", "3", "session-1", korean },
    };

    juce::Array<juce::File> sessionFolders;

    for (const auto& s : stems)
    {
        SCOPED_TRACE (s.uri);
        const auto result = downloader->fetch (s);
        ASSERT_TRUE (result.error.isEmpty()) << result.error;

        const auto request = result.file.getParentDirectory();
        const auto session = request.getParentDirectory();
        EXPECT_EQ (session.getParentDirectory(), root()) << result.file.getFullPathName();

        for (const auto& name : { result.file.getFileName(), request.getFileName(), session.getFileName() })
            EXPECT_LE (name_budget::bytesOf (name), name_budget::mostBytes) << name;

        EXPECT_TRUE (session.getFileName().startsWith (s.sessionUuid.substring (0, 40))) << "reads as its id";
        sessionFolders.addIfNotAlreadyThere (session);
    }

    EXPECT_EQ (sessionFolders.size(), 3) << "two ids that differ at their end keep apart";
}

TEST_F (StemDownloaderTest, ResetDropsTheRestAndTheNextBatchStartsAgain)
{
    on ("POST", presignPath, Reply::json (200, R"({"url":")" + server.url ("/s/slow.wav") + R"("})"));
    server.on ("GET", "/s/slow.wav", Reply::text (200, std::string (100000, 'x')).hangingAfterHeaders (10));

    downloader->enqueue ({ stem ("slow"), stem ("never") });
    // The second request is the download itself, after the presign POST, so reset() meets a
    // transfer that hangs.
    ASSERT_TRUE (server.waitForRequests (2, 5000));

    const auto started = juce::Time::getMillisecondCounter();
    downloader->reset();
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 3000u);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    // Neither the stem in flight nor the one waiting behind it is reported, not even as failed.
    // The loop was run first to give a stray completion time to arrive.
    EXPECT_TRUE (taken.isEmpty());

    const auto wav = home / "a.wav";
    ASSERT_TRUE (writeAudioFile (wavFormat, wav, makeSine (1, 100, 44100.0), 44100.0, 16));
    presignTo ("/s/a.wav");
    serve ("/s/a.wav", wav);
    downloader->enqueue ({ stem ("after") });

    ASSERT_TRUE (waitUntil ([&] { return taken.size() == 1; }));
    EXPECT_EQ (taken[0].stem.id, "after");
    EXPECT_TRUE (taken[0].download.error.isEmpty());
}

TEST_F (StemDownloaderTest, ThePayloadsStemsAreLookedUpInOneSnapshotOfTheIndex)
{
    // Here adopting the first stem remembers the second: an index looked at
    // again for the second stem would offer it too.
    const KeptDownloads::Holder keptDownloads;
    const auto kept = home / "Music/kept.wav";
    kept.create();
    KeptDownloads::remember ("stem://first", kept);

    const auto payload = juce::JSON::parse (R"({"stems":[{"uri":"stem://first","id":"1"},{"uri":"stem://second","id":"2"}]})");

    juce::StringArray offered;
    // Returning true adopts the kept file, which leaves the stem out of the batch. The snapshot
    // was taken before the call, so what the callback remembers is not seen for the second stem,
    // and that one stays to be downloaded.
    const auto batch = StemDownloader::batchFromPayload (payload, KeptDownloads::known(), [&] (const juce::String& uri, const juce::File&)
    {
        offered.add (uri);
        KeptDownloads::remember ("stem://second", kept);
        return true;
    });

    EXPECT_EQ (offered, juce::StringArray ({ "stem://first" }));
    ASSERT_EQ (batch.size(), 1);
    EXPECT_EQ (batch[0].uri, "stem://second");
}

TEST_F (StemDownloaderTest, ThePayloadGivesEachUriOnceAndAdoptsKeptFiles)
{
    const auto kept = home / "Music/kept.wav";
    kept.create();
    KeptDownloads::remember ("stem://kept", kept);
    KeptDownloads::remember ("stem://refused", kept);

    const auto payload = juce::JSON::parse (R"({"sessionUuid":"s","requestUuid":"r","stems":[
        {"uri":"stem://a","id":"1"},{"uri":"","id":"2"},{"uri":"stem://a","id":"3"},
        {"uri":"stem://kept","id":"4"},{"uri":"stem://refused","id":"5"},{"id":"6"}]})");

    juce::StringArray offered;
    const auto batch = StemDownloader::batchFromPayload (payload, KeptIndexSnapshot (KeptDownloads::load()), [&] (const juce::String& uri, const juce::File& file)
    {
        offered.add (uri + "=" + file.getFileName());
        return uri == "stem://kept";
    });

    EXPECT_EQ (offered, juce::StringArray ({ "stem://kept=kept.wav", "stem://refused=kept.wav" }));
    ASSERT_EQ (batch.size(), 2);
    EXPECT_EQ (batch[0].uri, "stem://a");
    // The first of two entries with one uri wins, so the id is "1" and not "3".
    EXPECT_EQ (batch[0].id, "1");
    EXPECT_EQ (batch[0].sessionUuid, "s");
    EXPECT_EQ (batch[0].requestUuid, "r");
    EXPECT_EQ (batch[1].uri, "stem://refused");
    EXPECT_TRUE (kept.existsAsFile());

    // A "stems" that is not an array gives an empty batch.
    EXPECT_TRUE (StemDownloader::batchFromPayload (juce::JSON::parse (R"({"stems":"x"})"), {}, {}).isEmpty());
}

TEST_F (StemDownloaderTest, AStreamedPartOfFortyThousandStemsIsReadPromptly)
{
    // Each uri twice: a duplicate check that compares every stem with every
    // earlier one takes minutes here.
    constexpr int count = 40000;
    juce::Array<juce::var> stems;

    // Makes 80,000 entries. Comparing each with the distinct ones before it would take about 800
    // million comparisons in the first round and as many in the second, where entry i finds its
    // match only after i others. The uris also share long beginnings, which slows each comparison.
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < count; ++i)
        {
            auto* stem = new juce::DynamicObject();
            stem->setProperty ("uri", "s3://bucket/runs/run-" + juce::String (i / 4) + "/stems/stem-" + juce::String (i) + ".wav");
            // The ending marks the second round, so the ids checked below show that the first
            // occurrence was kept.
            stem->setProperty ("id", "stem-" + juce::String (i) + (round == 0 ? "" : "-again"));
            stems.add (juce::var (stem));
        }

    auto* payload = new juce::DynamicObject();
    payload->setProperty ("stems", stems);

    const auto started = juce::Time::getMillisecondCounterHiRes();
    const auto batch = StemDownloader::batchFromPayload (juce::var (payload), {}, {});
    const auto elapsedMs = juce::Time::getMillisecondCounterHiRes() - started;

    ASSERT_EQ (batch.size(), count);
    EXPECT_EQ (batch[0].id, "stem-0");
    EXPECT_EQ (batch[count - 1].id, "stem-" + juce::String (count - 1));
    EXPECT_EQ (batch[count - 1].uri, stems[count - 1]["uri"].toString());
    // Wide enough for a slow machine, yet far below the minutes a pairwise check needs.
    EXPECT_LT (elapsedMs, 10000.0);
}

TEST_F (StemDownloaderTest, WithoutAThreadEveryWaitingStemFailsWithAMessageAndTheNextBatchStartsIt)
{
    const auto wav = home / "a.wav";
    ASSERT_TRUE (writeAudioFile (wavFormat, wav, makeSine (1, 100, 44100.0), 44100.0, 16));
    presignTo ("/s/a.wav");
    serve ("/s/a.wav", wav);
    const LogCapture log;

    // Before any thread ran, and after a reset stopped the one that did.
    for (const auto afterReset : { false, true })
    {
        SCOPED_TRACE (afterReset ? "after a reset" : "at the first batch");
        taken.clear();
        const auto requestsBefore = server.requestCount();

        {
            // Only the enqueue calls need the failure; both batches find no thread, and the
            // waiting is done once threads can start again.
            const ScopedThreadStartsFail noThreads;
            downloader->enqueue ({ stem ("one"), stem ("two") });
            downloader->enqueue ({ stem ("three") });
        }

        // As downloads that failed: each stem's clip shows the message.
        ASSERT_TRUE (waitUntil ([&] { return taken.size() == 3; }));
        EXPECT_EQ (taken[0].stem.id, "one");
        EXPECT_EQ (taken[1].stem.id, "two");
        EXPECT_EQ (taken[2].stem.id, "three");

        for (const auto& completion : taken)
        {
            EXPECT_EQ (completion.download.file, juce::File());
            EXPECT_EQ (completion.download.error, StemDownloader::didNotCompleteMessage);
        }

        // Not even a presign request is sent for a stem that has no thread.
        EXPECT_EQ (server.requestCount(), requestsBefore);
        EXPECT_TRUE (log.contains ("download of stem://two failed: no thread to download it on")) << log.text();

        // With a thread to be had, the next batch downloads; the failed
        // stems are not fetched after all.
        downloader->enqueue ({ stem ("after") });
        ASSERT_TRUE (waitUntil ([&] { return taken.size() == 4; }));
        EXPECT_EQ (taken[3].stem.id, "after");
        EXPECT_TRUE (taken[3].download.error.isEmpty()) << taken[3].download.error;
        EXPECT_TRUE (taken[3].download.file.existsAsFile());
        // The count runs over both rounds: only "after" is downloaded in each, so it is 1 and then
        // 2.
        EXPECT_EQ (downloadRequests(), afterReset ? 2u : 1u);

        // Stops the thread that just ran, which is what makes the second round the "after a reset"
        // case; afterReset itself only picks the label and the expected count.
        downloader->reset();
    }

    // Two batches met no thread in each of the two rounds, with one line for each.
    EXPECT_EQ (log.count ("could not start the thread \"Quillark downloads\""), 4);
}
