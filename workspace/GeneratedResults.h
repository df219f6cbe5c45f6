#pragma once

#include "services/GenerationRecords.h"
#include "services/StemDownloader.h"
#include "workspace/WorkspaceState.h"

#include <functional>
#include <optional>

namespace quill_ark
{

/** Generated stems and context mixes as workspace clips, and the page's view
    of them and of the generation service's state. Pure steps over the
    workspace record; the editor's glue sends the payloads. Message thread. */
namespace generated_results
{
    /** Adds a whole file as a clip, probed before it returns (the clips'
        addClip with start 0, end −1 and an immediate probe): the file, the
        source label and the timeline position in seconds. */
    using AddClipNow = std::function<void (const juce::File& file, const juce::String& source, double startSeconds)>;

    /** The status of a failed download that gave no text. */
    extern const char* const failedDownloadText;

    /** The record of a failed download: id 0, never probed, not ready. */
    WorkspaceState::DroppedClip failedDownload (const StemDownloader::Stem& stem, const StemDownloader::Download& download);

    /** Turns a finished download into a clip: a ready clip of the stem's uri
        already there is reused; a file that exists becomes a new generated
        clip through addClip (leaving the clips-changed flag as it was, so no
        key detection follows); anything else appends the failed-download
        record. Returns the index of the clip to announce. */
    size_t addGeneratedClip (WorkspaceState& workspace, const AddClipNow& addClip,
                             const StemDownloader::Stem& stem, const StemDownloader::Download& download);

    /** After a kept file was adopted with addGeneratedClip: when that added
        a clip (`added`, the newest one) and it is not ready (the file could
        not be read), logs it, removes the clip, forgets the uri in the
        kept-downloads index (through `forget`) and returns false; true
        otherwise, as when a ready clip of the uri was there already. */
    bool keepAdoptedClip (WorkspaceState& workspace, bool added, const juce::String& uri, const juce::File& file,
                          const std::function<void (const juce::String& uri)>& forget);

    /** Adds a written context mix as a generated clip tagged "mixdown:" and
        the request id, at the mix's origin, leaving the clips-changed flag
        as it was. The index of the new clip, or nothing when addClip added
        none. */
    std::optional<size_t> addMixdownClip (WorkspaceState& workspace, const AddClipNow& addClip,
                                          const juce::File& file, double origin, const juce::String& requestId);

    /** Whether a clip is a context mix (its tag begins with "mixdown:"). */
    bool isMixdown (const WorkspaceState::DroppedClip& clip);

    /** The "generatedClips" payload of one clip. */
    juce::var generatedClipPayload (const WorkspaceState::DroppedClip& clip, const juce::String& audioUrl);

    /** The "contextMixdown" payload of one mix clip. */
    juce::var contextMixdownPayload (const WorkspaceState::DroppedClip& clip, const juce::String& audioUrl);

    /** The "generation" payload of a state. */
    juce::var generationPayload (const GenerationState& state);
} // namespace generated_results

} // namespace quill_ark
