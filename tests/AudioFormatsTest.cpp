/*
 * Checks the audio formats that registerAudioFormats puts into a JUCE format manager, by writing
 * files into a temporary folder and opening them again through that manager. Lossless files must
 * come back almost exactly, lossy ones close in length and level. Files that are damaged,
 * unsupported or wrongly declared must give no reader, or one whose length stays within known
 * bounds. The fixture registers the formats afresh for every test, and readAll loads a whole file,
 * so lengths that cannot be relied on are checked first.
 */
#include "foundation/AudioFormats.h"
#include "support/AudioFixtures.h"
#include "support/LogCapture.h"
#include "support/LyingAudio.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <sndfile.h>

namespace quill_ark
{

namespace
{
constexpr double sampleRate = 44100.0;
// Half a second at 44100 Hz.
constexpr int numSamples = 22050;

juce::AudioBuffer<float> makeSine() { return testing::makeSine (2, numSamples, sampleRate); }

bool writeWith (juce::AudioFormat& format, const juce::File& file, const juce::AudioBuffer<float>& buffer, int bits, int quality)
{
    return testing::writeAudioFile (format, file, buffer, sampleRate, bits, quality);
}

/** Largest difference between two buffers over the samples both hold. */
float largestError (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int offset = 0)
{
    // Compares two channels, so both buffers need at least that many. The offset shifts the second
    // buffer: with 10, sample 0 of a is held against sample 10 of b. If nothing overlaps the
    // result is 0, so a small error means something only when the length is checked as well.
    float error = 0.0f;

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i + offset < b.getNumSamples() && i < a.getNumSamples(); ++i)
            error = std::max (error, std::abs (a.getSample (ch, i) - b.getSample (ch, i + offset)));

    return error;
}

juce::AudioBuffer<float> readAll (juce::AudioFormatReader& reader)
{
    // The length is narrowed to int and allocated in one piece, so a caller with a file whose
    // header may be wrong has to bound lengthInSamples beforehand.
    juce::AudioBuffer<float> buffer ((int) reader.numChannels, (int) reader.lengthInSamples);
    reader.read (&buffer, 0, (int) reader.lengthInSamples, 0, true, true);
    return buffer;
}

struct AudioFormats : ::testing::Test
{
    juce::AudioFormatManager manager;
    testing::TemporaryFolder temporary;

    void SetUp() override { registerAudioFormats (manager); }
};
} // namespace

TEST_F (AudioFormats, RegistersFiveReadersInOrderWithWavAsDefault)
{
    const char* const names[] = { "WAV file", "AIFF file", "FLAC file", "Ogg-Vorbis file", "MP3 file" };

    ASSERT_EQ (manager.getNumKnownFormats(), 5);

    // The position is compared as well as the name, so adding or moving a format breaks this test
    // on purpose.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (manager.getKnownFormat (i)->getFormatName(), names[i]);

    ASSERT_NE (manager.getDefaultFormat(), nullptr);
    EXPECT_EQ (manager.getDefaultFormat()->getFormatName(), "WAV file");
}

TEST_F (AudioFormats, LosslessFormatsReadBackWhatWasWritten)
{
    const struct { const char* extension; const char* name; } cases[] = {
        { ".wav", "WAV file" }, { ".aiff", "AIFF file" }, { ".flac", "FLAC file" },
    };

    const auto sine = makeSine();

    for (const auto& c : cases)
    {
        auto* format = manager.findFormatForFileExtension (c.extension);
        ASSERT_NE (format, nullptr) << c.extension;

        const auto file = temporary / (juce::String ("round") + c.extension);
        ASSERT_TRUE (writeWith (*format, file, sine, 24, 0)) << c.extension;

        std::unique_ptr<juce::AudioFormatReader> reader (manager.createReaderFor (file));
        ASSERT_NE (reader, nullptr) << c.extension;
        EXPECT_EQ (reader->getFormatName(), c.name);
        EXPECT_EQ (reader->sampleRate, sampleRate);
        EXPECT_EQ (reader->numChannels, 2u);
        EXPECT_EQ (reader->lengthInSamples, numSamples);
        // At 24 bits one step is about 1.2e-7, far below this tolerance. At 16 bits a step is
        // about 3e-5 and rounding alone could exceed it, which is why these files are written with
        // 24.
        EXPECT_LT (largestError (sine, readAll (*reader)), 1.0e-5f) << c.extension;
    }
}

TEST_F (AudioFormats, OggVorbisReadsBackCloseToWhatWasWritten)
{
    const auto sine = makeSine();
    const auto file = temporary / "round.ogg";
    ASSERT_TRUE (writeWith (*manager.findFormatForFileExtension (".ogg"), file, sine, 16, 8));

    std::unique_ptr<juce::AudioFormatReader> reader (manager.createReaderFor (file));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->getFormatName(), "Ogg-Vorbis file");
    EXPECT_EQ (reader->numChannels, 2u);
    // Vorbis works in blocks, so the length may differ a little. The samples are still compared
    // without an offset, so the decoded audio has to start at the same point.
    EXPECT_NEAR ((double) reader->lengthInSamples, numSamples, 2048);

    const auto decoded = readAll (*reader);
    EXPECT_LT (largestError (sine, decoded), 0.05f);
}

TEST_F (AudioFormats, Mp3IsReadButNeverWritten)
{
    auto* mp3 = manager.findFormatForFileExtension (".mp3");
    ASSERT_NE (mp3, nullptr);

    // A writer owns its stream and deletes it, but a refused call leaves the stream with the
    // caller. The sink can be a local only because no writer is expected.
    juce::MemoryOutputStream sink;
    std::unique_ptr<juce::AudioFormatWriter> writer (mp3->createWriterFor (&sink, sampleRate, 2, 16, {}, 0));
    EXPECT_EQ (writer, nullptr);

    // Debian's lame encodes the fixture; the registry must decode it.
    const auto wav = temporary / "source.wav";
    const auto encoded = temporary / "encoded.mp3";
    ASSERT_TRUE (writeWith (*manager.getDefaultFormat(), wav, makeSine(), 16, 0));
    ASSERT_TRUE (testing::encodeMp3 (wav, encoded)) << "the lame encoder (Debian package lame) is needed";

    std::unique_ptr<juce::AudioFormatReader> reader (manager.createReaderFor (encoded));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->getFormatName(), "MP3 file");
    EXPECT_EQ (reader->sampleRate, sampleRate);
    EXPECT_EQ (reader->numChannels, 2u);
    EXPECT_NEAR ((double) reader->lengthInSamples, numSamples, 4096);

    const auto decoded = readAll (*reader);
    // MP3 encoding adds a delay and padding, so the samples do not line up with the source. The
    // level shows instead that real audio was decoded and not silence.
    EXPECT_GT (decoded.getRMSLevel (0, 0, decoded.getNumSamples()), 0.2f);
}

TEST_F (AudioFormats, OpusIsRefusedByItsCodecWhateverTheFileIsCalled)
{
    // libsndfile writes and reads Opus in Ogg; the registry must not.
    const auto file = temporary / "voice.ogg";
    // Opus accepts only a few fixed rates and 44100 is not among them, so this test makes its own
    // sine at 48000.
    const auto sine = testing::makeSine (1, 48000, 48000.0);
    SF_INFO info {};
    info.samplerate = 48000;
    info.channels = 1;
    info.format = SF_FORMAT_OGG | SF_FORMAT_OPUS;
    auto* out = sf_open (file.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
    ASSERT_NE (out, nullptr) << sf_strerror (nullptr);
    EXPECT_EQ (sf_writef_float (out, sine.getReadPointer (0), sine.getNumSamples()), sine.getNumSamples());
    // Closing writes out what is still buffered, so it has to come before the file is opened for
    // reading.
    sf_close (out);

    testing::LogCapture log (log::warn);
    EXPECT_EQ (std::unique_ptr<juce::AudioFormatReader> (manager.createReaderFor (file)), nullptr);
    EXPECT_TRUE (log.contains ("Opus audio is not supported: " + file.getFullPathName())) << log.text();
}

TEST_F (AudioFormats, GarbageIsRefusedCleanly)
{
    juce::MemoryBlock noise (8192);
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    juce::Random random (42);
    random.fillBitsRandomly (noise.getData(), noise.getSize());

    for (const auto* name : { "junk.mp3", "junk.wav", "junk.flac", "junk.ogg", "junk.aiff" })
    {
        const auto file = temporary / name;
        ASSERT_TRUE (file.replaceWithData (noise.getData(), noise.getSize()));

        std::unique_ptr<juce::AudioFormatReader> reader (manager.createReaderFor (file));

        // A decoder may claim random bytes as MP3 frames; none may crash, and
        // the lossless containers must refuse them.
        if (juce::String (name) != "junk.mp3")
            EXPECT_EQ (reader, nullptr) << name;
        else if (reader != nullptr)
            readAll (*reader);
    }

    ASSERT_TRUE ((temporary / "empty.mp3").create());
    EXPECT_EQ (std::unique_ptr<juce::AudioFormatReader> (manager.createReaderFor (temporary / "empty.mp3")), nullptr);
}

TEST_F (AudioFormats, WavFilesAreOpenedByTheWavReader)
{
    const auto file = temporary / "a.wav";
    ASSERT_TRUE (writeWith (*manager.getDefaultFormat(), file, makeSine(), 16, 0));

    std::unique_ptr<juce::AudioFormatReader> reader (manager.createReaderFor (file));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->getFormatName(), "WAV file");
}

TEST_F (AudioFormats, AFileWithAnUnlistedExtensionIsNotOpenedByName)
{
    // The content is a proper WAV and only the name is unknown, so the null reader shows that
    // files are chosen by extension and not by their content.
    const auto file = temporary / "a.xyz";
    ASSERT_TRUE (writeWith (*manager.getDefaultFormat(), file, makeSine(), 16, 0));

    EXPECT_EQ (manager.findFormatForFileExtension (".xyz"), nullptr);
    EXPECT_EQ (std::unique_ptr<juce::AudioFormatReader> (manager.createReaderFor (file)), nullptr);
}

TEST_F (AudioFormats, LyingCutAndHostileFilesAreRefusedOrReadAsWhatTheyHold)
{
    int opened = 0;

    for (const auto& lying : testing::makeLyingAudio (temporary.get()))
    {
        SCOPED_TRACE (lying.file.getFileName().toStdString());
        ASSERT_TRUE (lying.file.existsAsFile());
        std::unique_ptr<juce::AudioFormatReader> reader (manager.createReaderFor (lying.file));

        // Each entry says itself whether it must be refused. The others give the least and most
        // frames that their data can account for.
        if (lying.refused())
        {
            EXPECT_EQ (reader, nullptr);
            continue;
        }

        ASSERT_NE (reader, nullptr);
        EXPECT_TRUE (audio_limits::isPlausible (reader->sampleRate, reader->numChannels));
        EXPECT_GE (reader->lengthInSamples, lying.leastFrames);
        // An ASSERT, because readAll allocates as many samples as the reader declares, and a false
        // length has to stop the test before that.
        ASSERT_LE (reader->lengthInSamples, lying.mostFrames);

        // Whatever it declares, it reads to the end without fault.
        const auto decoded = readAll (*reader);
        EXPECT_EQ (decoded.getNumSamples(), (int) reader->lengthInSamples);
        ++opened;
    }

    // Without this count the test would also pass if every file were refused or the list were
    // empty.
    EXPECT_GE (opened, 6) << "the lying WAV, RF64, AIFF and FLAC files hold audio and open";
}

TEST_F (AudioFormats, WritersRefuseAbsurdRatesAndChannelCounts)
{
    // NaN is listed because every ordered comparison with it is false, so a check such as "rate <=
    // 0" would let it through.
    const struct { double rate; unsigned int channels; } cases[] = {
        { 1.0e12, 2 }, { -44100.0, 2 }, { 0.0, 1 }, { std::numeric_limits<double>::infinity(), 1 },
        { std::numeric_limits<double>::quiet_NaN(), 1 }, { 44100.0, 0 }, { 44100.0, 65535 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz, " + juce::String (c.channels) + " channels");
        juce::MemoryOutputStream sink;

        // One sink serves all formats, since a refused call does not take it over.
        for (int i = 0; i < manager.getNumKnownFormats(); ++i)
            EXPECT_EQ (std::unique_ptr<juce::AudioFormatWriter> (
                           manager.getKnownFormat (i)->createWriterFor (&sink, c.rate, c.channels, 24, {}, 0)),
                       nullptr);

        EXPECT_EQ (createWavWriter (std::make_unique<juce::MemoryOutputStream>(), c.rate, c.channels, 24), nullptr);
    }

    // A high but real rate must still be accepted, so that the refusals above do not come from a
    // limit set too low.
    auto writer = createWavWriter (std::make_unique<juce::MemoryOutputStream>(), 768000.0, 2, 24);
    ASSERT_NE (writer, nullptr);
    EXPECT_EQ (writer->getSampleRate(), 768000.0);
}

} // namespace quill_ark
