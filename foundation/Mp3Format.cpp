#include "Mp3Format.h"
#include "AudioFormats.h"
#include "AudioLengths.h"
#include "DecodingReader.h"

#include <mpg123.h>

#include <algorithm>
#include <limits>

namespace quill_ark
{
namespace
{
/** libmpg123's view of a JUCE input stream; the stream stays the reader's. */
mpg123_ssize_t streamRead (void* user, void* destination, size_t count)
{
    const auto piece = (int) std::min<size_t> (count, (size_t) std::numeric_limits<int>::max());
    const auto got = static_cast<juce::InputStream*> (user)->read (destination, piece);
    return got < 0 ? -1 : (mpg123_ssize_t) got;
}

off_t streamSeek (void* user, off_t offset, int whence)
{
    auto* stream = static_cast<juce::InputStream*> (user);
    const auto base = whence == SEEK_CUR ? stream->getPosition()
                    : whence == SEEK_END ? stream->getTotalLength()
                                         : juce::int64 (0);

    return stream->setPosition (base + offset) ? (off_t) stream->getPosition() : (off_t) -1;
}

bool libraryReady()
{
    static const bool ready = mpg123_init() == MPG123_OK;
    return ready;
}

class Mp3Reader final : public DecodingReader
{
public:
    explicit Mp3Reader (juce::InputStream* stream) : DecodingReader (stream, "MP3 file") { bitsPerSample = 32; }

    ~Mp3Reader() override
    {
        if (handle != nullptr)
        {
            mpg123_close (handle);
            mpg123_delete (handle);
        }
    }

    /** False (nothing usable) unless the decoder finds a frame of a
        plausible rate and channel count and its length can be had. */
    bool open()
    {
        if (! libraryReady() || (handle = mpg123_new (nullptr, nullptr)) == nullptr)
            return false;

        // Float output at the stream's own rate, gapless, and no stream
        // glued onto another taken as one.
        mpg123_param (handle, MPG123_REMOVE_FLAGS, MPG123_AUTO_RESAMPLE, 0.0);
        mpg123_param (handle, MPG123_ADD_FLAGS, MPG123_FORCE_FLOAT | MPG123_GAPLESS | MPG123_QUIET | MPG123_NO_FRANKENSTEIN,
                      0.0);

        long rate = 0;
        int channels = 0, encoding = 0;

        if (mpg123_replace_reader_handle (handle, streamRead, streamSeek, nullptr) != MPG123_OK
            || ! input->setPosition (0) || mpg123_open_handle (handle, input) != MPG123_OK
            || mpg123_getformat (handle, &rate, &channels, &encoding) != MPG123_OK
            || channels < 1 || ! audio_limits::isPlausible ((double) rate, (unsigned int) channels))
            return false;

        if (encoding != MPG123_ENC_FLOAT_32)
            return false;

        sampleRate = (double) rate;
        numChannels = (unsigned int) channels;
        const auto most = std::max<juce::int64> (0, input->getTotalLength()) * audio_limits::maxCompressedFramesPerByte;
        lengthInSamples = audio_lengths::countedLength (*input, [this, most] { return countFrames (most); });
        position = 0;
        return lengthInSamples >= 0 && mpg123_seek (handle, 0, SEEK_SET) == 0;
    }

private:
    mpg123_handle* handle = nullptr;

    bool seekTo (juce::int64 frame) override
    {
        return (juce::int64) mpg123_seek (handle, (off_t) frame, SEEK_SET) == frame;
    }

    /** Up to `frames` frames into `interleaved`; 0 at the decoder's end,
        on a decoding error, or where the stream changes its rate or channel
        count (what the reader said it holds stays true). */
    int decode (int frames) override
    {
        // A format notice that changes nothing is passed over, once.
        for (int notices = 0; notices < 2; ++notices)
        {
            size_t bytes = 0;
            const auto result = mpg123_read (handle, interleaved.data(), (size_t) frames * numChannels * sizeof (float), &bytes);

            if (result == MPG123_NEW_FORMAT && sameFormat())
            {
                if (bytes == 0)
                    continue;
            }
            else if (result != MPG123_OK && result != MPG123_DONE)
            {
                return 0;
            }

            return (int) (bytes / (sizeof (float) * numChannels));
        }

        return 0;
    }

    bool sameFormat()
    {
        long rate = 0;
        int channels = 0, encoding = 0;
        return mpg123_getformat (handle, &rate, &channels, &encoding) == MPG123_OK && (double) rate == sampleRate
            && channels == (int) numChannels && encoding == MPG123_ENC_FLOAT_32;
    }
};
} // namespace

Mp3Format::Mp3Format() : juce::AudioFormat ("MP3 file", juce::StringArray (".mp3")) {}
Mp3Format::~Mp3Format() = default;

juce::Array<int> Mp3Format::getPossibleSampleRates() { return {}; }
juce::Array<int> Mp3Format::getPossibleBitDepths() { return {}; }
bool Mp3Format::canDoStereo() { return true; }
bool Mp3Format::canDoMono() { return true; }
bool Mp3Format::isCompressed() { return true; }

juce::AudioFormatReader* Mp3Format::createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails)
{
    if (sourceStream == nullptr)
        return nullptr;

    auto reader = std::make_unique<Mp3Reader> (sourceStream);

    if (reader->open())
        return reader.release();

    if (! deleteStreamIfOpeningFails)
        reader->input = nullptr;

    return nullptr;
}

juce::AudioFormatWriter* Mp3Format::createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                                     const juce::StringPairArray&, int)
{
    return nullptr;
}

} // namespace quill_ark
