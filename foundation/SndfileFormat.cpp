#include "SndfileFormat.h"
#include "AudioFormats.h"
#include "AudioLengths.h"
#include "DecodingReader.h"
#include "Log.h"

#include <sndfile.h>

#include <algorithm>
#include <limits>

namespace quill_ark
{
namespace
{
/** libsndfile's view of a JUCE input stream; the stream stays the
    reader's. */
sf_count_t streamLength (void* user)
{
    return (sf_count_t) static_cast<juce::InputStream*> (user)->getTotalLength();
}

sf_count_t streamSeek (sf_count_t offset, int whence, void* user)
{
    auto* stream = static_cast<juce::InputStream*> (user);
    const auto base = whence == SEEK_CUR ? stream->getPosition()
                    : whence == SEEK_END ? stream->getTotalLength()
                                         : juce::int64 (0);

    if (! stream->setPosition (base + offset))
        return -1;

    return (sf_count_t) stream->getPosition();
}

sf_count_t streamRead (void* destination, sf_count_t count, void* user)
{
    auto* stream = static_cast<juce::InputStream*> (user);
    sf_count_t done = 0;

    // InputStream::read takes an int; libsndfile may ask for more at once.
    while (done < count)
    {
        const auto piece = (int) std::min<sf_count_t> (count - done, std::numeric_limits<int>::max());
        const auto got = stream->read (static_cast<char*> (destination) + done, piece);

        if (got <= 0)
            break;

        done += got;
    }

    return done;
}

sf_count_t streamWrite (const void*, sf_count_t, void*)
{
    return 0; // readers never write
}

sf_count_t streamTell (void* user)
{
    return (sf_count_t) static_cast<juce::InputStream*> (user)->getPosition();
}

/** Bytes one sample takes in the file for the uncompressed encodings; 0
    for every encoding whose size per sample varies. */
int bytesPerStoredSample (int subtype)
{
    switch (subtype)
    {
        case SF_FORMAT_PCM_S8: case SF_FORMAT_PCM_U8: case SF_FORMAT_ULAW: case SF_FORMAT_ALAW: return 1;
        case SF_FORMAT_PCM_16: return 2;
        case SF_FORMAT_PCM_24: return 3;
        case SF_FORMAT_PCM_32: case SF_FORMAT_FLOAT: return 4;
        case SF_FORMAT_DOUBLE: return 8;
        default: return 0;
    }
}

int bitsFor (int subtype)
{
    switch (subtype)
    {
        case SF_FORMAT_PCM_S8: case SF_FORMAT_PCM_U8: return 8;
        case SF_FORMAT_PCM_24: return 24;
        case SF_FORMAT_PCM_32: case SF_FORMAT_FLOAT: return 32;
        case SF_FORMAT_DOUBLE: return 64;
        default: return 16;
    }
}

class SndfileReader final : public DecodingReader
{
public:
    SndfileReader (juce::InputStream* stream, const juce::String& nameOfFormat) : DecodingReader (stream, nameOfFormat) {}

    ~SndfileReader() override
    {
        if (file != nullptr)
            sf_close (file);
    }

    /** Opens the stream; false (nothing usable) unless it is one of the
        containers and everything it declares is inside the limits. */
    bool open (const std::vector<int>& containers)
    {
        io = { streamLength, streamSeek, streamRead, streamWrite, streamTell };
        SF_INFO info {};

        if (! reopen (info))
            return false;

        const auto container = info.format & SF_FORMAT_TYPEMASK;

        if (std::find (containers.begin(), containers.end(), container) == containers.end())
            return false;

        // libsndfile decodes Opus in Ogg too, but Opus is not among the
        // formats this program reads: refused by its codec, whatever the
        // file's name.
        if ((info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_OPUS)
        {
            if (log::isEnabled (log::warn))
                log::write (log::warn, "audio", "Opus audio is not supported: " + describeInput());

            return false;
        }

        if (info.channels < 1 || ! audio_limits::isPlausible ((double) info.samplerate, (unsigned int) info.channels))
            return false;

        sampleRate = info.samplerate;
        numChannels = (unsigned int) info.channels;
        bitsPerSample = (unsigned int) bitsFor (info.format & SF_FORMAT_SUBMASK);
        lengthInSamples = heldLength (info);
        return lengthInSamples >= 0;
    }

private:
    SF_VIRTUAL_IO io {};
    SNDFILE* file = nullptr;

    bool seekTo (juce::int64 frame) override
    {
        return sf_seek (file, frame, SEEK_SET) == frame;
    }

    int decode (int frames) override
    {
        return (int) std::max<sf_count_t> (0, sf_readf_float (file, interleaved.data(), frames));
    }

    /** The length the file really holds. Uncompressed samples are bounded
        by the file's size. A FLAC stream's declared length stands when it
        is within a generous ratio to the file's size and its last frame can
        be read; an Ogg stream's (its last page's claim) never does. Other
        lengths are counted by decoding, never past that ratio, once per
        file (audio_lengths). */
    juce::int64 heldLength (const SF_INFO& info)
    {
        const auto fileBytes = std::max<juce::int64> (0, input->getTotalLength());
        const auto declared = std::max<juce::int64> (0, info.frames);
        const auto container = info.format & SF_FORMAT_TYPEMASK;
        const auto stored = bytesPerStoredSample (info.format & SF_FORMAT_SUBMASK);

        if (stored > 0 && container != SF_FORMAT_FLAC)
            return std::min (declared, fileBytes / ((juce::int64) stored * info.channels));

        const auto most = fileBytes * audio_limits::maxCompressedFramesPerByte;

        if (container != SF_FORMAT_OGG && declared > 0 && declared <= most && readsFrameAt (declared - 1))
            return restart() ? declared : -1;

        if (! restart())
            return -1;

        return audio_lengths::countedLength (*input, [this, most]
        {
            const auto counted = countFrames (most);
            return audio_lengths::Count { restart() ? counted : -1, nullptr };
        }).frames;
    }

    juce::String describeInput() const
    {
        if (auto* fileStream = dynamic_cast<juce::FileInputStream*> (input))
            return fileStream->getFile().getFullPathName();

        return "a stream of " + juce::String (input->getTotalLength()) + " bytes";
    }

    bool readsFrameAt (juce::int64 frame)
    {
        interleaved.resize (numChannels);
        return sf_seek (file, frame, SEEK_SET) == frame && sf_readf_float (file, interleaved.data(), 1) == 1;
    }

    /** Opens the stream from its start (again). */
    bool reopen (SF_INFO& info)
    {
        if (file != nullptr)
            sf_close (file);

        position = 0;
        file = input->setPosition (0) ? sf_open_virtual (&io, SFM_READ, &info, input) : nullptr;
        return file != nullptr;
    }

    /** Back at the first frame. A decoder whose seek failed (FLAC's, past
        a cut) stays failed, so the file is opened anew rather than sought;
        a file that no longer opens as it did is refused. */
    bool restart()
    {
        SF_INFO again {};
        return reopen (again) && again.channels == (int) numChannels && again.samplerate == (int) sampleRate;
    }
};
} // namespace

SndfileFormat::SndfileFormat (const juce::String& name, const juce::StringArray& extensions, std::vector<int> readable,
                              std::unique_ptr<juce::AudioFormat> writingFormat)
    : juce::AudioFormat (name, extensions), containers (std::move (readable)), writer (std::move (writingFormat))
{
}

SndfileFormat::~SndfileFormat() = default;

juce::Array<int> SndfileFormat::getPossibleSampleRates()
{
    return writer != nullptr ? writer->getPossibleSampleRates() : juce::Array<int>();
}

juce::Array<int> SndfileFormat::getPossibleBitDepths()
{
    return writer != nullptr ? writer->getPossibleBitDepths() : juce::Array<int>();
}

bool SndfileFormat::canDoStereo() { return true; }
bool SndfileFormat::canDoMono() { return true; }

bool SndfileFormat::isCompressed()
{
    return writer != nullptr ? writer->isCompressed() : true;
}

juce::StringArray SndfileFormat::getQualityOptions()
{
    return writer != nullptr ? writer->getQualityOptions() : juce::StringArray();
}

juce::AudioFormatReader* SndfileFormat::createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails)
{
    if (sourceStream == nullptr)
        return nullptr;

    auto reader = std::make_unique<SndfileReader> (sourceStream, getFormatName());

    if (reader->open (containers))
        return reader.release();

    if (! deleteStreamIfOpeningFails)
        reader->input = nullptr;

    return nullptr;
}

juce::AudioFormatWriter* SndfileFormat::createWriterFor (juce::OutputStream* streamToWriteTo, double sampleRateToUse,
                                                         unsigned int numberOfChannels, int bitsPerSample,
                                                         const juce::StringPairArray& metadataValues,
                                                         int qualityOptionIndex)
{
    if (writer == nullptr || streamToWriteTo == nullptr
        || ! audio_limits::isPlausible (sampleRateToUse, numberOfChannels))
        return nullptr;

    return writer->createWriterFor (streamToWriteTo, sampleRateToUse, numberOfChannels, bitsPerSample,
                                    metadataValues, qualityOptionIndex);
}

} // namespace quill_ark
