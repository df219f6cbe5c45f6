#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <vector>

namespace quill_ark
{

/** One entry of the audio-format registry: files are read by libsndfile
    (a maintained decoder that is fuzzed continuously), and written, where
    the format writes at all, by JUCE's writer of the same format behind the
    registry's limits on rate and channel count.

    A reader is only handed out for a file of one of the container types
    the entry accepts, with a channel count and sample rate inside the
    registry's limits and a length no larger than what the file can hold;
    anything else is refused (null), never half-opened.

    Any thread; a reader belongs to one thread at a time. */
class SndfileFormat : public juce::AudioFormat
{
public:
    /** `containers` are libsndfile's major format codes this entry reads;
        `writer` writes the format, or is null when it is read only. */
    SndfileFormat (const juce::String& name, const juce::StringArray& extensions, std::vector<int> containers,
                   std::unique_ptr<juce::AudioFormat> writer);
    ~SndfileFormat() override;

    juce::Array<int> getPossibleSampleRates() override;
    juce::Array<int> getPossibleBitDepths() override;
    bool canDoStereo() override;
    bool canDoMono() override;
    bool isCompressed() override;
    juce::StringArray getQualityOptions() override;

    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails) override;

    using juce::AudioFormat::createWriterFor;
    juce::AudioFormatWriter* createWriterFor (juce::OutputStream* streamToWriteTo, double sampleRateToUse,
                                              unsigned int numberOfChannels, int bitsPerSample,
                                              const juce::StringPairArray& metadataValues,
                                              int qualityOptionIndex) override;

private:
    std::vector<int> containers;
    std::unique_ptr<juce::AudioFormat> writer;

    JUCE_DECLARE_NON_COPYABLE (SndfileFormat)
};

} // namespace quill_ark
