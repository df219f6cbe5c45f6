#pragma once

#include "foundation/FileStamp.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace quill_ark
{

/** What one look at a clip's file found. */
struct ClipProbe
{
    enum Status : int
    {
        missing = 0,    ///< no file (yet) at the path, or a folder
        unreadable = 1, ///< no reader accepts it, or it is not a regular file
        readable = 2
    };

    int status = missing;
    /** Samples, rate and channels; 0 unless readable. */
    juce::int64 length = 0;
    double sampleRate = 0.0;
    juce::uint32 channels = 0;
    /** The file as it was just before it was read: a file changed while it
        was read no longer matches, and is probed again. */
    FileStamp stamp;
};

/** Opens the file with the formats' readers and closes it again at once. A
    pipe, a device or a socket is never opened (it could block the reader):
    it counts as unreadable. A probe whose work is asked to stop ends within
    one read and counts as unreadable. Any thread, with a format manager of
    that thread's own. */
ClipProbe probeClip (juce::AudioFormatManager& formats, const juce::File& file);

} // namespace quill_ark
