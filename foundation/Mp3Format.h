#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace quill_ark
{

/** The registry's MP3 entry: read by libmpg123 directly, never written.

    An MP3 without a Xing/Info header states no length, and a guess from
    its first frame's bit rate misses a variable-rate file's end by half or
    more; so the length is always the one the decoder really reaches,
    counted once per file (audio_lengths) and bounded by the file's size,
    and reading goes on to the decoder's end whatever any header said. The
    count keeps the decoder's frame index beside the length, so a reader
    opened later (the message thread's, under KnownLengthsOnly) seeks near
    a position instead of reading the file from its start; and a read from
    any position first decodes the frames its samples depend on, so it
    gives what a read from the start gives there.

    A reader is only handed out for a stream in which the decoder finds a
    frame, with a channel count and sample rate inside the registry's
    limits. Any thread; a reader belongs to one thread at a time. */
class Mp3Format : public juce::AudioFormat
{
public:
    Mp3Format();
    ~Mp3Format() override;

    juce::Array<int> getPossibleSampleRates() override;
    juce::Array<int> getPossibleBitDepths() override;
    bool canDoStereo() override;
    bool canDoMono() override;
    bool isCompressed() override;

    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails) override;

    using juce::AudioFormat::createWriterFor;
    /** Null: MP3 is never written. */
    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int, const juce::StringPairArray&,
                                              int) override;

    JUCE_DECLARE_NON_COPYABLE (Mp3Format)
};

} // namespace quill_ark
