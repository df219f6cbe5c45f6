#include "PageAudio.h"

#include "foundation/CancelToken.h"
#include "foundation/StoppableReading.h"

namespace quill_ark
{
namespace
{
constexpr int blockFrames = 65536;
constexpr int wavBits = 24;
constexpr int vorbisBits = 16;
constexpr int vorbisQuality = 4; // about 128 kbps for stereo

/** A reader and the part of its file asked for, clipped to what it holds. */
struct Range
{
    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::int64 first = 0, count = 0;
};

Range open (juce::AudioFormatManager& formats, const juce::File& file, juce::int64 startSample, juce::int64 endSample)
{
    Range range;
    range.reader = openStoppableReader (formats, file);

    if (range.reader != nullptr)
    {
        const auto length = range.reader->lengthInSamples;
        range.first = juce::jlimit<juce::int64> (0, length, startSample);
        const auto last = endSample < 0 ? length : juce::jmin (endSample, length);
        range.count = juce::jmax<juce::int64> (0, last - range.first);
    }

    return range;
}

/** The range in the format, block by block, given up once the encoded
    bytes pass `mostBytes` or the calling thread is asked to stop. */
AudioCache::Bytes encode (Range& range, juce::AudioFormat* format, int bits, int quality, std::size_t mostBytes)
{
    if (format == nullptr || range.reader == nullptr || range.count <= 0)
        return {};

    juce::MemoryBlock block;

    {
        auto stream = std::make_unique<juce::MemoryOutputStream> (block, false);
        const auto* written = stream.get();
        std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (
            stream.get(), range.reader->sampleRate, range.reader->numChannels, bits, {}, quality));

        if (writer == nullptr)
            return {};

        stream.release(); // the writer owns it now

        for (juce::int64 done = 0; done < range.count; done += blockFrames)
        {
            const auto frames = (int) juce::jmin<juce::int64> (blockFrames, range.count - done);

            if (api::shouldStop() || ! writer->writeFromAudioReader (*range.reader, range.first + done, frames)
                || written->getDataSize() > mostBytes)
                return {};
        }
    } // the writer finishes the file, and its stream trims the block to it

    if (block.getSize() == 0 || block.getSize() > mostBytes)
        return {};

    const auto* data = static_cast<const std::byte*> (block.getData());
    return AudioCache::Bytes (data, data + block.getSize());
}

bool wavFits (const Range& range, std::size_t mostBytes)
{
    constexpr std::size_t headerRoom = 1024;
    const auto bytes = (double) range.count * range.reader->numChannels * (wavBits / 8) + headerRoom;
    return bytes <= (double) mostBytes;
}
} // namespace

AudioCache::Bytes transcodeToWav (juce::AudioFormatManager& formats, const juce::File& file,
                                  juce::int64 startSample, juce::int64 endSample, std::size_t mostBytes)
{
    auto range = open (formats, file, startSample, endSample);

    if (range.reader == nullptr || ! wavFits (range, mostBytes))
        return {};

    return encode (range, formats.findFormatForFileExtension (".wav"), wavBits, 0, mostBytes);
}

AudioCache::Bytes encodeForPage (juce::AudioFormatManager& formats, const juce::File& file,
                                 juce::int64 startSample, juce::int64 endSample, std::size_t mostBytes)
{
    auto range = open (formats, file, startSample, endSample);

    if (range.reader == nullptr)
        return {};

    if (wavFits (range, mostBytes))
        return encode (range, formats.findFormatForFileExtension (".wav"), wavBits, 0, mostBytes);

    return encode (range, formats.findFormatForFileExtension (".ogg"), vorbisBits, vorbisQuality, mostBytes);
}

juce::String pageAudioType (const AudioCache::Bytes& bytes)
{
    const bool ogg = bytes.size() >= 4 && bytes[0] == std::byte { 'O' } && bytes[1] == std::byte { 'g' }
                  && bytes[2] == std::byte { 'g' } && bytes[3] == std::byte { 'S' };
    return ogg ? "audio/ogg" : "audio/wav";
}

} // namespace quill_ark
