#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace quill_ark::range_export
{

/** What tells one state of a file from another: its stamp as text
    (file_stamp::text); empty when it cannot be read. A file rewritten in
    place or replaced by a rename gets another, also when its size and
    modification time were put back (cp -p, touch -r, taggers that keep
    file times). A copy's record holds it, so a record that does not match
    it (an older build's, or damaged) means the copy is written again. Any
    thread. */
juce::String sourceState (const juce::File& source);

/** The folder of one range export inside the drag-export folder: the
    source's (cleaned) name without its extension, the clamped first and end
    samples and a 64-bit hash of the source's full path and its state
    (sourceState), joined with "_", the name cut to fit a file name's 255
    bytes (name_budget::fitted). The same source, unchanged, and range
    always give the same folder; a changed source gives another. Any thread. */
juce::String folderName (const juce::File& source, const juce::String& state, juce::int64 firstSample, juce::int64 endSample);

/** A cut's name before its extension: `base`, a blank, and where the range
    starts and ends in seconds with two decimals, "-" between them and "s"
    after ("guitar-loop 0.00-5.80s"). Any thread. */
juce::String rangeName (const juce::String& base, juce::int64 firstSample, juce::int64 endSample, double sampleRate);

/** Why there is no copy of a range. */
enum class Failure
{
    none,
    gone,       ///< the source is no longer there
    unreadable, ///< the source is not a file, or not audio this build reads
    empty,      ///< the range holds no samples of the source
    notWritten, ///< the copy could not be written (the folder refused, the disk full)
    stopped     ///< the thread's work was asked to stop
};

/** A range copy, or why there is none. */
struct Copy
{
    /** The copy (or the source itself); empty when there is none. */
    juce::File file;
    Failure failure = Failure::none;
    /** What failed, in words for the log (paths, the system's words);
        empty when nothing did. */
    juce::String detail;
};

/** The file that holds exactly samples [start, end) of `source`, or an empty
    File when there is none (materialise), with why there is none (copy). A negative start reads 0; an end at or before
    the start (the workspace's −1) means the end of the file.

    When the whole file is wanted under its own name (`name` empty, or equal
    to the source's file name, case-sensitively) the source itself is
    returned and nothing is written. Otherwise a 24-bit WAV copy is written,
    in a folder of its own (folderName) inside `exportFolder`, named after
    the cleaned `name` (else the source's name) without its extension, with
    the range (rangeName) when it is not the whole file, and ".wav"; a name
    past a file name's 255 bytes is cut before the range (name_budget::
    fitted), and so are the names of its record and temporaries.

    A copy, once written, is never changed or replaced, since a host may use
    it in place: it is written to a temporary sibling and renamed to a name
    where nothing is, with a hidden record of the source's state and the
    copy's size beside it. An earlier copy is reused only when that record
    matches the source and the copy now and the copy reads back as a WAV
    file of the range's length and channels. A changed source has a folder
    of its own; a copy that cannot be reused (damaged, or its record lost)
    is left as it is and the range is written under the next name, the name
    followed by " (2)", " (3)" and so on. Deletes nothing but its own
    temporary file.

    Runs where it is called, for as long as the copy takes: any thread, with
    a format manager of that thread's own. On a worker whose work is asked
    to stop (api::shouldStop) it gives up within a block of the copy,
    leaving no copy and returning an empty File. */
Copy copy (juce::AudioFormatManager& formats,
           const juce::File& exportFolder,
           const juce::File& source,
           juce::int64 start,
           juce::int64 end,
           const juce::String& name);

juce::File materialise (juce::AudioFormatManager& formats,
                        const juce::File& exportFolder,
                        const juce::File& source,
                        juce::int64 start,
                        juce::int64 end,
                        const juce::String& name);

} // namespace quill_ark::range_export
