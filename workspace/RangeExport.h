#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace quill_ark::range_export
{

/** The folder of one range export inside the drag-export folder: the
    source's (cleaned) name without its extension, the clamped first and end
    samples and the 64-bit hash of the source's full path, joined with "_".
    The same source and range always give the same folder. Any thread. */
juce::String folderName (const juce::File& source, juce::int64 firstSample, juce::int64 endSample);

/** The file that holds exactly samples [start, end) of `source`, or an empty
    File when there is none. A negative start reads 0; an end at or before
    the start (the workspace's −1) means the end of the file.

    When the whole file is wanted under its own name (`name` empty, or equal
    to the source's file name, case-sensitively) the source itself is
    returned and nothing is written. Otherwise a 24-bit WAV copy is written,
    in a folder of its own (folderName) inside `exportFolder`, named after
    the cleaned `name` (else the source's name) with the extension "wav".

    The copy is written to a ".part" sibling and renamed into place, with a
    hidden record of the source's size and modification time and the copy's
    size beside it. An earlier copy is reused only when that record matches
    the source and the copy now and the copy reads back as a WAV file of the
    range's length and channels;
    anything else (zero bytes, cut short, a changed source) is written
    again. Deletes nothing outside the export's own folder. Runs where it is
    called (message thread), for as long as the copy takes. */
juce::File materialise (juce::AudioFormatManager& formats,
                        const juce::File& exportFolder,
                        const juce::File& source,
                        juce::int64 start,
                        juce::int64 end,
                        const juce::String& name);

} // namespace quill_ark::range_export
