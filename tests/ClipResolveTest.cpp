/*
 * Checks how clip_resolve::apply brings a clip up to date with a fresh probe of its file. A clip
 * carries three ranges: the one asked for, the source range the file can give of it, and the range
 * in use after cropping. Helpers make probes without touching a disk, and resolvedClip probes a
 * clip once before cropping it, since a crop is counted from the source range that the first probe
 * fills in. The tests then apply further probes and compare ranges, timeline place, status and
 * stamp.
 */
#include "workspace/ClipResolve.h"
#include "workspace/CropRefit.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace quill_ark
{
namespace
{
using Clip = WorkspaceState::DroppedClip;
using clip_resolve::Outcome;

ClipProbe readable (juce::int64 length, double rate = 48000.0)
{
    ClipProbe probe;
    probe.status = ClipProbe::readable;
    probe.length = length;
    probe.sampleRate = rate;
    probe.channels = 2;
    return probe;
}

// Only the status is set; length, rate and channels keep their defaults, so a clip that still
// shows its old range after such a probe cannot have taken it from here.
ClipProbe failed (int status)
{
    ClipProbe probe;
    probe.status = status;
    return probe;
}

/** A clip added with the range asked, first probed as 4 s at 48 kHz, then
    cropped to `crop` (none when empty). */
Clip resolvedClip (juce::int64 askedStart, juce::int64 askedEnd, double startSeconds, crop_refit::Offsets crop = {})
{
    Clip clip;
    // The range in use begins as the range asked. The asked pair is kept separately so that later
    // probes can work from the request again; an asked end of -1 means up to the end of the file.
    clip.startSample = clip.askedStartSample = askedStart;
    clip.endSample = clip.askedEndSample = askedEnd;
    clip.startSeconds = startSeconds;
    EXPECT_EQ (clip_resolve::apply (clip, readable (192000)), Outcome::ready);

    if (crop.end > crop.start)
    {
        clip.startSample = clip.sourceStartSample + crop.start;
        clip.endSample = clip.sourceStartSample + crop.end;
        clip.durationSeconds = (double) (crop.end - crop.start) / clip.sampleRate;

        // A clip placed on the timeline moves with its cut, so the remaining audio stays where it
        // was: placed at 8 s and cropped from sample 48,000 at 48 kHz, it starts at 8 + 1 = 9 s. A
        // place of zero is left alone.
        if (clip.sourceStartSeconds > 0.0)
            clip.startSeconds = clip.sourceStartSeconds + (double) crop.start / clip.sampleRate;
    }

    return clip;
}

TEST (ClipResolve, AClipProbedAgainKeepsItsCropWhereTheFileStillReachesIt)
{
    struct Case
    {
        const char* name;
        juce::int64 askedStart, askedEnd;
        crop_refit::Offsets crop;
        ClipProbe now;
        Outcome outcome;
        juce::int64 sourceStart, sourceEnd, start, end;
    };

    // Files of 4 s at 48 kHz, probed again after they changed.
    const std::vector<Case> cases {
        { "uncropped, now longer", 0, -1, {}, readable (288000), Outcome::ready, 0, 288000, 0, 288000 },
        { "uncropped, now shorter", 0, -1, {}, readable (48000), Outcome::ready, 0, 48000, 0, 48000 },
        { "cropped, still reached", 0, -1, { 24000, 72000 }, readable (96000), Outcome::ready, 0, 96000, 24000, 72000 },
        { "cropped, reaching past the new end", 0, -1, { 24000, 72000 }, readable (48000), Outcome::ready, 0, 48000, 24000, 48000 },
        { "cropped wholly past the new end", 0, -1, { 96000, 144000 }, readable (48000), Outcome::cropLost, 0, 48000, 0, 48000 },
        { "cropped, now at another rate", 0, -1, { 24000, 72000 }, readable (176400, 44100.0), Outcome::ready, 0, 176400, 22050, 66150 },
        { "a region, now shorter", 48000, 144000, { 0, 48000 }, readable (120000), Outcome::ready, 48000, 120000, 48000, 96000 },
        { "a region, now longer, keeps its range", 48000, 144000, {}, readable (480000), Outcome::ready, 48000, 144000, 48000, 144000 },
        { "a region the file no longer reaches", 48000, 144000, {}, readable (40000), Outcome::outOfRange, 48000, 144000, 48000, 144000 },
        { "gone", 0, -1, { 24000, 72000 }, failed (ClipProbe::missing), Outcome::missing, 0, 192000, 24000, 72000 },
        { "no longer audio", 0, -1, {}, failed (ClipProbe::unreadable), Outcome::unreadable, 0, 192000, 0, 192000 },
    };

    for (const auto& c : cases)
    {
        auto clip = resolvedClip (c.askedStart, c.askedEnd, 0.0, c.crop);
        const auto source = clip.sourceStartSample;
        ASSERT_EQ (source, c.askedStart) << c.name;

        EXPECT_EQ (clip_resolve::apply (clip, c.now), c.outcome) << c.name;
        EXPECT_EQ (clip.sourceStartSample, c.sourceStart) << c.name;
        EXPECT_EQ (clip.sourceEndSample, c.sourceEnd) << c.name;
        EXPECT_EQ (clip.startSample, c.start) << c.name;
        EXPECT_EQ (clip.endSample, c.end) << c.name;

        // Losing the crop still leaves a usable clip, so it counts as ready. Rate and duration are
        // compared for ready clips alone, because a failed probe has no rate to compare with.
        const auto ready = c.outcome == Outcome::ready || c.outcome == Outcome::cropLost;
        EXPECT_EQ (clip.ready, ready) << c.name;

        if (ready)
        {
            EXPECT_EQ (clip.sampleRate, c.now.sampleRate) << c.name;
            EXPECT_DOUBLE_EQ (clip.durationSeconds, (double) (c.end - c.start) / c.now.sampleRate) << c.name;
            EXPECT_EQ (clip.status, "Ready") << c.name;
        }
        else
        {
            EXPECT_NE (clip.status, "Ready") << c.name;
        }
    }
}

TEST (ClipResolve, AClipWhoseFileComesBackShowsItAsItWasAndMovesWithItsCut)
{
    // Placed at 8 s on the timeline and cropped from 1 s: it starts at 9 s.
    auto clip = resolvedClip (0, -1, 8.0, { 48000, 96000 });
    ASSERT_DOUBLE_EQ (clip.startSeconds, 9.0);

    EXPECT_EQ (clip_resolve::apply (clip, failed (ClipProbe::missing)), Outcome::missing);
    EXPECT_EQ (clip.status, "Waiting for the file to appear...");
    EXPECT_DOUBLE_EQ (clip.startSeconds, 9.0);

    // Back as it was: its crop and place again.
    EXPECT_EQ (clip_resolve::apply (clip, readable (192000)), Outcome::ready);
    EXPECT_EQ (clip.startSample, 48000);
    EXPECT_EQ (clip.endSample, 96000);
    EXPECT_DOUBLE_EQ (clip.startSeconds, 9.0);
    // The uncropped place must stay at 8 s while the clip itself starts at 9 s. Were 9 s taken as
    // the new source place, each further probe would add the crop's one second again and the clip
    // would drift to 10 s.
    EXPECT_DOUBLE_EQ (clip.sourceStartSeconds, 8.0);

    // Now too short for its crop: used whole, from where its source starts.
    EXPECT_EQ (clip_resolve::apply (clip, readable (24000)), Outcome::cropLost);
    EXPECT_EQ (clip.startSample, 0);
    EXPECT_EQ (clip.endSample, 24000);
    EXPECT_DOUBLE_EQ (clip.startSeconds, 8.0);
    EXPECT_DOUBLE_EQ (clip.durationSeconds, 0.5);
}

TEST (ClipResolve, TheProbesStampIsKeptWhateverItFound)
{
    Clip clip;
    auto probe = failed (ClipProbe::missing);
    probe.stamp.error = ENOENT;
    clip_resolve::apply (clip, probe);
    // A failed probe must leave its stamp too, as that records which state of the file the clip's
    // status was drawn from. The readable probe below then has to replace it, not merge with it:
    // the error is still set in that stamp, and the whole stamp is compared.
    EXPECT_EQ (clip.probedFrom, probe.stamp);

    probe = readable (1000);
    probe.stamp.inode = 42;
    probe.stamp.size = 2044;
    clip_resolve::apply (clip, probe);
    EXPECT_EQ (clip.probedFrom, probe.stamp);
}

} // namespace
} // namespace quill_ark
