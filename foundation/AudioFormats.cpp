#include "AudioFormats.h"

namespace quill_ark
{

void registerAudioFormats (juce::AudioFormatManager& manager)
{
    // The order decides which reader gets a stream that several would accept.
    manager.registerFormat (new juce::WavAudioFormat(), true);
    manager.registerFormat (new juce::AiffAudioFormat(), false);
    manager.registerFormat (new juce::FlacAudioFormat(), false);
    manager.registerFormat (new juce::OggVorbisAudioFormat(), false);
    manager.registerFormat (new juce::MP3AudioFormat(), false);
}

} // namespace quill_ark
