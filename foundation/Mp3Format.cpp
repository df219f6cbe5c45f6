#include "Mp3Format.h"
#include "AudioFormats.h"
#include "AudioLengths.h"
#include "DecodingReader.h"

#include <mpg123.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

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

/** How many MPEG frames are decoded, and thrown away, before a seek's
    target so that it decodes as it does from the file's start. A layer III
    frame takes part of its data from the frames before it (the bit
    reservoir: up to 511 bytes back in MPEG-1, 255 in MPEG-2 and 2.5), and
    its first samples overlap the two frames before it; with the smallest
    frames the stream's version and rate allow, the reservoir reaches back
    `reach` frames. libmpg123's own default (4) is short of it for low bit
    rates: the first frames after a seek then come out wrong.

    A damaged stream (junk between frames, a frame asking for more of the
    reservoir than came before it) needs twice the reach. libmpg123 counts
    the reservoir bytes it holds, from the frames it decoded since it last
    had to find its way back into the stream, and silences a frame that asks
    for more; the frames a seek passes over without decoding add nothing to
    that count, so right after a seek a frame can be silenced on one path
    and decoded on the other. After one reach of decoded frames the count
    agrees on both paths (full, or restarted at the same junk); after a
    second, every reservoir byte a frame reads was decoded alike. */
long framesBeforeASeek (const mpg123_frameinfo& info)
{
    const bool mpeg1 = info.version == MPG123_1_0;
    const bool mono = info.mode == MPG123_M_MONO;
    const long reservoirBytes = mpeg1 ? 511 : 255;
    const long lowestBitRate = mpeg1 ? 32000 : 8000;
    const long smallestFrame = (mpeg1 ? 144 : 72) * lowestBitRate / std::max (1L, info.rate);
    // Less its header with a checksum and its side information.
    const long smallestData = smallestFrame - 6 - (mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17));
    const long reach = (reservoirBytes + smallestData - 1) / std::max (1L, smallestData);
    return 2 * reach + 2;
}

/** The most seek points kept per file: a seek reads (without decoding) at
    most a 256th of the file past the nearest one, and each file's index
    costs at most 2 KiB of the process's memory. */
constexpr std::size_t keptSeekPoints = 256;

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

        mpg123_frameinfo info {};

        if (mpg123_info (handle, &info) != MPG123_OK
            || mpg123_param (handle, MPG123_PREFRAMES, framesBeforeASeek (info), 0.0) != MPG123_OK)
            return false;

        sampleRate = (double) rate;
        numChannels = (unsigned int) channels;
        const auto most = std::max<juce::int64> (0, input->getTotalLength()) * audio_limits::maxCompressedFramesPerByte;
        bool countedHere = false;
        const auto count = audio_lengths::countedLength (*input, [this, most, &countedHere]
        {
            countedHere = true;
            const auto frames = countFrames (most);
            return audio_lengths::Count { frames, seekIndex() };
        });

        // A count made here left its whole index in the handle; one made
        // before hands over what it kept, so a seek starts near its target
        // instead of reading from the file's start.
        if (count.frames < 0 || (! countedHere && count.index != nullptr && ! useSeekIndex (*count.index)))
            return false;

        lengthInSamples = count.frames;
        position = 0;
        return mpg123_seek (handle, 0, SEEK_SET) == 0;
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

    /** The handle's frame index, thinned to keptSeekPoints entries; null
        when it holds none. */
    std::shared_ptr<const audio_lengths::SeekIndex> seekIndex()
    {
        off_t* offsets = nullptr;
        off_t step = 0;
        size_t fill = 0;

        if (mpg123_index (handle, &offsets, &step, &fill) != MPG123_OK || offsets == nullptr || fill == 0 || step < 1)
            return nullptr;

        const auto every = (fill + keptSeekPoints - 1) / keptSeekPoints;
        auto index = std::make_shared<audio_lengths::SeekIndex>();
        index->step = (juce::int64) step * (juce::int64) every;

        for (size_t i = 0; i < fill; i += every)
            index->offsets.push_back ((juce::int64) offsets[i]);

        return index;
    }

    bool useSeekIndex (const audio_lengths::SeekIndex& index)
    {
        // libmpg123 copies the table.
        std::vector<off_t> offsets (index.offsets.begin(), index.offsets.end());
        return mpg123_set_index (handle, offsets.data(), (off_t) index.step, offsets.size()) == MPG123_OK;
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
