#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace quill_ark
{

/** Registers the readers every decoding place uses, in this order: WAV (the
    default), AIFF, FLAC, Ogg Vorbis and MP3 (MP3 reads only). The manager owns
    them. Registration appends, so call it once on a fresh manager. Any
    thread; each user owns its manager. */
void registerAudioFormats (juce::AudioFormatManager& manager);

} // namespace quill_ark
