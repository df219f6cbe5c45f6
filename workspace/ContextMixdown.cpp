/*
 * Mixes a generation request's clips into one buffer and writes it as a WAV file in the export
 * folder. make drives the steps: fileFor picks the target, mix opens and sums the clips, write
 * stores the result, and the caller gets the file with the timeline position of its first sample.
 * The first readable clip with a positive rate sets the mix's rate, the widest clip its channel
 * count and the request its length. An unreadable clip is left out with a warning, whereas an
 * unusable duration, target or rate ends the whole mixdown with nullopt.
 */
#include "workspace/ContextMixdown.h"

#include "foundation/AudioFormats.h"
#include "foundation/Log.h"
#include "workspace/RegularFile.h"

#include <cmath>
#include <limits>
#include <memory>
#include <new>
#include <vector>

namespace quill_ark::context_mixdown
{

namespace
{
constexpr int readBlockSamples = 32768;
constexpr int streamBufferBytes = 32768;
constexpr int bitsPerSample = 24;
constexpr int longestRequestId = 64;
/** Rates closer than this are the same rate. */
constexpr double sameRateTolerance = 0.5;

// No path separator is among the allowed characters, so an accepted id cannot add a folder level
// to the file name.
bool isPlainRequestId (const juce::String& id)
{
    return id.isNotEmpty() && id.length() <= longestRequestId
        && id.containsOnly ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-");
}

// Halves go away from zero: 2.5 becomes 3 and -2.5 becomes -3.
juce::int64 roundHalfAway (double value)
{
    return (juce::int64) std::llround (value);
}

void warn (const juce::String& message)
{
    if (log::isEnabled (log::warn))
        log::write (log::warn, "gen", message);
}

/** The clips' readers in request order; null where a file is not a regular
    file or does not open. */
std::vector<std::unique_ptr<juce::AudioFormatReader>> openAll (const juce::Array<GenerationRequest::ContextClip>& clips,
                                                              juce::AudioFormatManager& formats)
{
    std::vector<std::unique_ptr<juce::AudioFormatReader>> readers;
    readers.reserve ((size_t) clips.size());

    for (const auto& clip : clips)
    {
        std::unique_ptr<juce::AudioFormatReader> reader;

        if (isRegularFile (clip.file))
            reader.reset (formats.createReaderFor (clip.file));

        if (reader == nullptr || reader->numChannels < 1)
        {
            warn ("Context mixdown leaves out clip " + juce::String (clip.id) + ": "
                  + clip.file.getFullPathName() + " cannot be read");
            reader.reset();
        }

        // A null is pushed for an unreadable clip as well, because mix pairs readers and clips by
        // index.
        readers.push_back (std::move (reader));
    }

    return readers;
}

/** Reads the clip's samples [start, start + count) into the front of the
    read buffer; a failed read leaves zeros there. */
void readBlock (juce::AudioFormatReader& reader, juce::AudioBuffer<float>& block, juce::int64 start, int count)
{
    // The block is reused between reads and clips, so without the clearing a failed read would mix
    // in audio left from an earlier one.
    if (! reader.read (block.getArrayOfWritePointers(), (int) reader.numChannels, start, count))
        for (int c = 0; c < (int) reader.numChannels; ++c)
            block.clear (c, 0, count);
}

void addSameRate (juce::AudioFormatReader& reader, juce::int64 offset, Mix& mix, juce::AudioBuffer<float>& block)
{
    const auto n = (juce::int64) mix.samples.getNumSamples();
    const auto from = std::max<juce::int64> (0, -offset);
    const auto to = std::max<juce::int64> (0, offset);
    // Stops at whichever ends first, clip or mix. A 480000-sample clip at offset 96000 in a mix of
    // 480000 adds 384000 samples; a count of zero or less skips the loop.
    const auto count = std::min (reader.lengthInSamples - from, n - to);
    const auto clipChannels = (int) reader.numChannels;

    for (juce::int64 done = 0; done < count; done += readBlockSamples)
    {
        const auto length = (int) std::min<juce::int64> (readBlockSamples, count - done);
        readBlock (reader, block, from + done, length);

        // Mix channels the clip lacks take its last channel, so a mono clip sounds in both sides
        // of a stereo mix.
        for (int c = 0; c < mix.samples.getNumChannels(); ++c)
            mix.samples.addFrom (c, (int) (to + done), block, std::min (c, clipChannels - 1), 0, length);
    }
}

// Each mix sample takes the source sample at or before its position, without interpolation. From
// 44100 to 48000 Hz the ratio is 0.91875, so the mix sample 100 after the clip's start reads
// source sample 91.
void addResampled (juce::AudioFormatReader& reader, double clipRate, juce::int64 offset, Mix& mix,
                   juce::AudioBuffer<float>& block)
{
    const auto n = (juce::int64) mix.samples.getNumSamples();
    const auto clipLength = reader.lengthInSamples;
    const auto clipChannels = (int) reader.numChannels;
    const auto ratio = clipRate / mix.sampleRate;
    const auto lengthInMix = roundHalfAway ((double) clipLength / clipRate * mix.sampleRate);
    const auto to = std::min (offset + lengthInMix, n);

    // Source indices only grow with l, so the clip is read forwards, one
    // block at a time, instead of whole.
    juce::int64 blockStart = 0, blockLength = 0;

    for (auto l = std::max<juce::int64> (0, offset); l < to; ++l)
    {
        const auto source = (juce::int64) std::floor ((double) (l - offset) * ratio);

        if (source < 0 || source >= clipLength)
            continue;

        // The block starts out with length 0, so the first pass reads. A new block begins at the
        // sample wanted, and the last is cut to the clip's end.
        if (source < blockStart || source >= blockStart + blockLength)
        {
            blockStart = source;
            blockLength = std::min<juce::int64> (readBlockSamples, clipLength - source);
            readBlock (reader, block, blockStart, (int) blockLength);
        }

        for (int c = 0; c < mix.samples.getNumChannels(); ++c)
            mix.samples.getWritePointer (c)[l] += block.getSample (std::min (c, clipChannels - 1), (int) (source - blockStart));
    }
}

} // namespace

juce::File fileFor (const juce::File& exportFolder, const juce::String& requestId)
{
    // An id that is not plain is replaced by its hash in hex. The same id gives the same name, so
    // write replaces the file of an earlier mixdown.
    const auto namePart = isPlainRequestId (requestId)
                              ? requestId
                              : juce::String::toHexString ((juce::int64) requestId.hashCode64());
    const auto file = exportFolder.getChildFile ("context-mixdown-" + namePart + ".wav");

    // The empty File returned here is what make takes as a refusal.
    return file.getParentDirectory() == exportFolder ? file : juce::File();
}

std::optional<Mix> mix (const juce::Array<GenerationRequest::ContextClip>& clips, double contextDuration,
                        juce::AudioFormatManager& formats)
{
    // Written as a negation so that a NaN duration is refused too.
    if (! (contextDuration > 0.0) || clips.isEmpty())
        return std::nullopt;

    Mix result;
    result.origin = clips.getFirst().startTime;

    // Taken over all clips before any is opened, so leaving out an unreadable one does not shift
    // the rest. Starts of 4.0 s and 1.5 s give the origin 1.5; at 48000 Hz the first clip's offset
    // is 120000.
    for (const auto& clip : clips)
        result.origin = std::min (result.origin, clip.startTime);

    const auto readers = openAll (clips, formats);
    int channels = 1;

    for (const auto& reader : readers)
    {
        if (reader == nullptr)
            continue;

        if (result.sampleRate <= 0.0 && reader->sampleRate > 0.0)
            result.sampleRate = reader->sampleRate;

        channels = std::max (channels, (int) reader->numChannels);
    }

    if (result.sampleRate <= 0.0)
        return std::nullopt;

    // The length is checked before the multiplication, so a huge duration never reaches the
    // rounding; -1 leads to the refusal below. The int limit there is that of the buffer's sample
    // count.
    const auto n = contextDuration > longestSeconds
                       ? juce::int64 { -1 }
                       : std::max<juce::int64> (1, roundHalfAway (contextDuration * result.sampleRate));

    if (n < 0 || n > std::numeric_limits<int>::max())
    {
        warn ("Context mixdown refused: " + juce::String (contextDuration, 2) + " s is longer than "
              + juce::String (longestSeconds, 0) + " s or too many samples");
        return std::nullopt;
    }
    juce::AudioBuffer<float> block;

    try
    {
        result.samples.setSize (channels, (int) n);
        block.setSize (channels, readBlockSamples);
    }
    catch (const std::bad_alloc&)
    {
        warn ("Context mixdown refused: not enough memory for " + juce::String (contextDuration, 2) + " s");
        return std::nullopt;
    }

    // setSize does not promise zeros, and the clips are added onto what the buffer holds.
    result.samples.clear();

    for (int i = 0; i < clips.size(); ++i)
    {
        auto* reader = readers[(size_t) i].get();

        if (reader == nullptr)
            continue;

        const auto offset = roundHalfAway ((clips.getReference (i).startTime - result.origin) * result.sampleRate);

        if (offset >= n)
            continue;

        // A reader that reports no rate is taken to be at the mix's rate and goes through
        // addSameRate.
        const auto clipRate = reader->sampleRate > 0.0 ? reader->sampleRate : result.sampleRate;

        if (std::abs (clipRate - result.sampleRate) < sameRateTolerance)
            addSameRate (*reader, offset, result, block);
        else
            addResampled (*reader, clipRate, offset, result, block);
    }

    return result;
}

bool write (const Mix& mix, const juce::File& target)
{
    // Only a file (or a link) of that name is replaced, never a folder.
    if (target == juce::File() || target.isDirectory())
        return false;

    // JUCE's FileOutputStream appends to a file that exists, so the old one has to go first. The
    // link test catches a link whose target is missing, for which existsAsFile is false.
    if ((target.existsAsFile() || target.isSymbolicLink()) && ! target.deleteFile())
        return false;

    auto stream = std::make_unique<juce::FileOutputStream> (target, streamBufferBytes);

    if (! stream->openedOk())
        return false;

    const auto channels = mix.samples.getNumChannels();
    const auto n = mix.samples.getNumSamples();
    auto writer = createWavWriter (std::move (stream), mix.sampleRate, (unsigned int) channels, bitsPerSample);
    auto written = false;

    if (writer != nullptr)
    {
        written = writer->writeFromAudioSampleBuffer (mix.samples, 0, n);
        // The size is a lower bound, as the header comes on top: 48000 stereo samples at 24 bits
        // need 48000 * 2 * 3 = 288000 bytes.
        writer.reset();
        // The stream's last buffer is flushed as the writer goes: a short
        // file means that flush failed.
        written = written && target.getSize() >= (juce::int64) n * channels * (bitsPerSample / 8);
    }

    // A partial file is removed, so that a failed write does not leave one under the request's
    // name.
    if (! written)
        target.deleteFile();

    return written;
}

std::optional<Written> make (const GenerationRequest& request, const juce::File& exportFolder,
                             juce::AudioFormatManager& formats)
{
    // The target is settled before mixing, so a refused one costs no decoding.
    const auto target = exportFolder == juce::File() ? juce::File() : fileFor (exportFolder, request.requestId);

    if (target == juce::File())
    {
        warn ("Context mixdown refused: its file would lie outside " + exportFolder.getFullPathName());
        return std::nullopt;
    }

    auto made = mix (request.context, request.contextDuration, formats);

    if (! made.has_value())
        return std::nullopt;

    if (! write (*made, target))
    {
        warn ("Context mixdown could not be written to " + target.getFullPathName());
        return std::nullopt;
    }

    if (log::isEnabled (log::info))
        log::write (log::info, "gen", "Context mixdown " + juce::String (request.contextDuration, 2) + "s -> "
                                          + target.getFileName());

    return Written { target, made->origin };
}

} // namespace quill_ark::context_mixdown
