#include "PageAudio.h"

#include "foundation/CancelToken.h"
#include "foundation/StoppableReading.h"

#include <cstring>

namespace quill_ark
{
namespace
{
constexpr int blockFrames = 65536;
constexpr int wavBits = 24;
constexpr int vorbisBits = 16;
constexpr int vorbisQuality = 4; // about 128 kbps for stereo

/** Writes into the bytes the cache keeps, so the encoded audio is handed
    over as it is, never copied out of a buffer of its own (a long clip's
    Ogg runs to hundreds of megabytes). Seeks within what is written, as the
    WAV writer does to finish its header. */
class BytesOutputStream final : public juce::OutputStream
{
public:
    explicit BytesOutputStream (AudioCache::Bytes& target) : bytes (target) {}

    void flush() override {}

    juce::int64 getPosition() override { return (juce::int64) position; }

    bool setPosition (juce::int64 newPosition) override
    {
        if (newPosition < 0 || (std::size_t) newPosition > bytes.size())
            return false;

        position = (std::size_t) newPosition;
        return true;
    }

    bool write (const void* data, std::size_t count) override
    {
        if (position + count > bytes.size())
            bytes.resize (position + count);

        std::memcpy (bytes.data() + position, data, count);
        position += count;
        return true;
    }

private:
    AudioCache::Bytes& bytes;
    std::size_t position = 0;
};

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
    bytes pass `mostBytes` or the calling thread is asked to stop.
    `expectedBytes` is room made at once (a WAV's size is known). */
AudioCache::Bytes encode (Range& range, juce::AudioFormat* format, int bits, int quality, std::size_t mostBytes,
                          std::size_t expectedBytes = 0)
{
    if (format == nullptr || range.reader == nullptr || range.count <= 0)
        return {};

    AudioCache::Bytes bytes;
    bytes.reserve (std::min (expectedBytes, mostBytes));

    {
        auto stream = std::make_unique<BytesOutputStream> (bytes);
        std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (
            stream.get(), range.reader->sampleRate, range.reader->numChannels, bits, {}, quality));

        if (writer == nullptr)
            return {};

        stream.release(); // the writer owns it now

        for (juce::int64 done = 0; done < range.count; done += blockFrames)
        {
            const auto frames = (int) juce::jmin<juce::int64> (blockFrames, range.count - done);

            if (api::shouldStop() || ! writer->writeFromAudioReader (*range.reader, range.first + done, frames)
                || bytes.size() > mostBytes)
                return {};
        }
    } // the writer finishes the file

    if (bytes.empty() || bytes.size() > mostBytes)
        return {};

    return bytes;
}

/** What the range takes as a WAV file, with room for its header. */
double wavBytes (const Range& range)
{
    constexpr double headerRoom = 1024;
    return (double) range.count * range.reader->numChannels * (wavBits / 8) + headerRoom;
}

bool wavFits (const Range& range, std::size_t mostBytes)
{
    return wavBytes (range) <= (double) mostBytes;
}
} // namespace

AudioCache::Bytes transcodeToWav (juce::AudioFormatManager& formats, const juce::File& file,
                                  juce::int64 startSample, juce::int64 endSample, std::size_t mostBytes)
{
    auto range = open (formats, file, startSample, endSample);

    if (range.reader == nullptr || ! wavFits (range, mostBytes))
        return {};

    return encode (range, formats.findFormatForFileExtension (".wav"), wavBits, 0, mostBytes, (std::size_t) wavBytes (range));
}

AudioCache::Bytes encodeForPage (juce::AudioFormatManager& formats, const juce::File& file,
                                 juce::int64 startSample, juce::int64 endSample, std::size_t mostBytes)
{
    auto range = open (formats, file, startSample, endSample);

    if (range.reader == nullptr)
        return {};

    if (wavFits (range, mostBytes))
        return encode (range, formats.findFormatForFileExtension (".wav"), wavBits, 0, mostBytes, (std::size_t) wavBytes (range));

    return encode (range, formats.findFormatForFileExtension (".ogg"), vorbisBits, vorbisQuality, mostBytes);
}

juce::String pageAudioType (const AudioCache::Bytes& bytes)
{
    const bool ogg = bytes.size() >= 4 && bytes[0] == std::byte { 'O' } && bytes[1] == std::byte { 'g' }
                  && bytes[2] == std::byte { 'g' } && bytes[3] == std::byte { 'S' };
    return ogg ? "audio/ogg" : "audio/wav";
}

} // namespace quill_ark
