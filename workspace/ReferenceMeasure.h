#pragma once

#include "workspace/CropRefit.h"
#include "workspace/WorkspaceState.h"

#include <juce_audio_formats/juce_audio_formats.h>

/** What an audio reference's file gives it: its length, rate and the part
    of it a run takes. */
namespace quill_ark::reference_measure
{

/** A reference of up to this many seconds is taken whole; a longer one is
    cut to `cutSeconds`. */
constexpr double longestUncutSeconds = 30.05;
constexpr double cutSeconds = 30.0;

/** The part of a file of `length` samples at `rate` that a reference takes
    unless cropped: the whole file, or its middle 30 seconds (its start
    rounded to a tenth of a second) when it is longer than 30.05 s. Pure. */
crop_refit::Offsets defaultCut (juce::int64 length, double rate);

/** The reference as its file reads, with its default cut and the file's
    stamp taken before it was read; the unreadable form (rate 0, end -1)
    when no reader opens. Only a regular file is opened; a length that must
    be counted is counted unless the thread forbids it
    (audio_lengths::KnownLengthsOnly). Any thread, with a format manager of
    that thread's own. */
WorkspaceState::AudioReference measure (const juce::File& file, juce::AudioFormatManager& formats);

/** The reference `was` measured again as `now` (whose id it takes): a crop
    of the user's own (one other than the default cut) is kept, in seconds,
    where the file still reaches it; otherwise the file's default cut is
    taken, as for a reference just added. Pure. */
WorkspaceState::AudioReference measuredAgain (const WorkspaceState::AudioReference& was, WorkspaceState::AudioReference now);

} // namespace quill_ark::reference_measure
