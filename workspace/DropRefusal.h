#pragma once

#include "page/PageView.h"

namespace quill_ark::drops
{

/** The audio extensions every import and drop path accepts, with their dot,
    in the order the page lists them: the formats the decoders read (WAV,
    AIFF, FLAC, Ogg Vorbis, MP3). Compressed formats no decoder here reads
    (m4a, aac, opus) are refused up front rather than added and failing
    later. Any thread. */
const juce::StringArray& supportedExtensions();

/** Whether the file's extension, lower-cased, is one of supportedExtensions().
    Only the name is looked at. Any thread. */
bool hasSupportedExtension (const juce::File& file);

/** The file chooser pattern of the audio imports: "*.wav;*.mp3;..." in the
    order of supportedExtensions(). Any thread. */
juce::String supportedWildcard();

/** The "supported" list a refusal carries when its caller gives none: the
    extensions without their dots. Any thread. */
const juce::StringArray& defaultSupported();

/** The melody's list: "mid", "midi". */
const juce::StringArray& midiSupported();

/** Emits "rejectedDrop" {zone, reason, supported}: the outcome of one drop or
    import. An empty reason means nothing was refused (the page clears its
    notice); an empty list carries defaultSupported(). A refusal of one file
    also carries its file name as "name", for the notice to say which file
    was refused. Message thread. */
void sendRejectedDrop (PageView& view, const juce::String& zone, const juce::String& reason,
                       const juce::StringArray& supported = {}, const juce::String& name = {});

} // namespace quill_ark::drops
