#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <vector>

namespace quill_ark
{

/** A reader over a decoder that gives interleaved float frames one after
    the other and can be sent to a frame: the registry's readers. Reads past
    the decoder's end, or past lengthInSamples, give silence. One thread at
    a time. */
class DecodingReader : public juce::AudioFormatReader
{
public:
    DecodingReader (juce::InputStream* stream, const juce::String& nameOfFormat);

    bool readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;

protected:
    static constexpr int blockFrames = 4096;

    /** Frames decoded into this before they are spread over the channels. */
    std::vector<float> interleaved;

    /** The decoder at the frame; false when it cannot get there. */
    virtual bool seekTo (juce::int64 frame) = 0;

    /** Up to `frames` frames into `interleaved` (sized for them); 0 at the
        decoder's end. */
    virtual int decode (int frames) = 0;

    /** Decodes from where the decoder is, counting frames up to `most`. */
    juce::int64 countFrames (juce::int64 most);

    /** The next frame the decoder gives (after a seek or an open). */
    juce::int64 position = 0;
};

} // namespace quill_ark
