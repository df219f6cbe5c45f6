#include "foundation/AudioFormats.h"
#include "plugin/PageAudio.h"
#include "support/AudioFixtures.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

namespace quill_ark
{
namespace
{
struct PageAudio : ::testing::Test
{
    testing::TemporaryFolder folder;
    juce::AudioFormatManager formats;
    juce::File clip;

    void SetUp() override
    {
        registerAudioFormats (formats);
        clip = folder / "two-seconds.wav";
        juce::WavAudioFormat wav;
        ASSERT_TRUE (testing::writeAudioFile (wav, clip, testing::makeSine (2, 96000, 48000.0), 48000.0, 16));
    }

    /** Format name and length of the bytes read back; empty when they do not read. */
    std::pair<juce::String, juce::int64> readBack (const AudioCache::Bytes& bytes)
    {
        std::unique_ptr<juce::AudioFormatReader> reader (
            formats.createReaderFor (std::make_unique<juce::MemoryInputStream> (bytes.data(), bytes.size(), false)));

        if (reader == nullptr)
            return {};

        return { reader->getFormatName(), reader->lengthInSamples };
    }
};
} // namespace

TEST_F (PageAudio, ARangeIsAWavWhenItFitsAndCompactWhenNotAndNothingPastEither)
{
    // The range's 24-bit WAV takes 24000 * 2 * 3 bytes plus its header.
    const struct { std::size_t mostBytes; const char* format; const char* type; } cases[] = {
        { 150000, "WAV file", "audio/wav" },
        { 140000, "Ogg-Vorbis file", "audio/ogg" },
        { 2000, "", "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.mostBytes);
        const auto bytes = encodeForPage (formats, clip, 500, 24500, c.mostBytes);
        EXPECT_LE (bytes.size(), c.mostBytes);

        if (juce::String (c.format).isEmpty())
        {
            EXPECT_TRUE (bytes.empty());
            continue;
        }

        const auto [format, length] = readBack (bytes);
        EXPECT_EQ (format, c.format);
        EXPECT_NEAR ((double) length, 24000.0, 2048.0);
        EXPECT_EQ (pageAudioType (bytes), c.type);
    }

    // The WAV alone is never made past the bound, nor encoded to find out.
    EXPECT_TRUE (transcodeToWav (formats, clip, 500, 24500, 140000).empty());
    EXPECT_EQ (readBack (transcodeToWav (formats, clip, 500, 24500, 150000)).second, 24000);

    // Ranges are clipped to what the file holds.
    EXPECT_EQ (readBack (transcodeToWav (formats, clip, 95000, 200000)).second, 1000);
    EXPECT_TRUE (transcodeToWav (formats, clip, 96000, -1).empty());
}

} // namespace quill_ark
