/*
 * Records finished downloads and written mixes as workspace clips and builds the payloads that
 * describe them. New files go through the caller's addClip, wrapped by addWhole, and the clip is
 * then marked as generated and tagged with a stem's uri or a mix's request id. That tag later
 * finds the clip again, tells a mix apart and fills the payloads. keepAdoptedClip belongs right
 * after addGeneratedClip, whose clip it may take back out.
 */
#include "workspace/GeneratedResults.h"

#include "foundation/Log.h"

namespace quill_ark::generated_results
{

const char* const failedDownloadText = "Could not download this variation";

namespace
{
constexpr int neverProbed = 40;
// Written by addMixdownClip and read by isMixdown and contextMixdownPayload, which must agree on
// it.
const juce::String mixdownPrefix ("mixdown:");

/** Calls addClip and hands back the clip it appended, with the
    clips-changed flag as it was before: a result is not context, so it
    starts no key detection. Null when nothing was appended. */
WorkspaceState::DroppedClip* addWhole (WorkspaceState& workspace, const AddClipNow& addClip, const juce::File& file,
                                       const juce::String& source, double startSeconds)
{
    const auto changed = workspace.clipsChanged;
    // addClip returns nothing, so growth of the list is the sign that a clip was appended.
    const auto before = workspace.clips.size();
    addClip (file, source, startSeconds);
    workspace.clipsChanged = changed;

    // The pointer leads into the vector, and a later append may move the clips, so callers finish
    // with it before adding more.
    return workspace.clips.size() > before ? &workspace.clips.back() : nullptr;
}
} // namespace

WorkspaceState::DroppedClip failedDownload (const StemDownloader::Stem& stem, const StemDownloader::Download& download)
{
    WorkspaceState::DroppedClip record;
    record.id = 0;
    // The download's own error text wins; the fixed text fills in when that is empty.
    record.status = download.error.isNotEmpty() ? download.error : juce::String (failedDownloadText);
    record.inspectionAttempts = neverProbed;
    record.generated = true;
    record.tag = stem.uri;
    record.setName = stem.id;
    return record;
}

size_t addGeneratedClip (WorkspaceState& workspace, const AddClipNow& addClip,
                         const StemDownloader::Stem& stem, const StemDownloader::Download& download)
{
    // A missing file, and a file for which addClip appended nothing, both end at the failed record
    // below, so the returned index is valid in every case.
    if (download.file.existsAsFile())
    {
        // An unready clip with the same uri is no match, so an earlier failure does not keep a
        // later successful download from being added.
        for (size_t i = 0; i < workspace.clips.size(); ++i)
            if (workspace.clips[i].ready && workspace.clips[i].tag == stem.uri)
                return i;

        if (auto* clip = addWhole (workspace, addClip, download.file, "Generated", 0.0))
        {
            clip->generated = true;
            clip->tag = stem.uri;
            clip->setName = stem.id;
            return workspace.clips.size() - 1;
        }
    }

    workspace.clips.push_back (failedDownload (stem, download));
    return workspace.clips.size() - 1;
}

bool keepAdoptedClip (WorkspaceState& workspace, bool added, const juce::String& uri, const juce::File& file,
                      const std::function<void (const juce::String&)>& forget)
{
    // The newest clip may be an older failed record of the same uri, which
    // says nothing about the kept file.
    if (! added || workspace.clips.empty() || workspace.clips.back().ready)
        return true;

    if (log::isEnabled (log::error))
        log::write (log::error, "kept", "dropping unreadable " + file.getFullPathName());

    // This removes the right clip only while the adopted one is still the newest. Since `uri` is
    // used after the removal, it must not refer to that clip's own tag.
    workspace.clips.pop_back();
    forget (uri);
    return false;
}

std::optional<size_t> addMixdownClip (WorkspaceState& workspace, const AddClipNow& addClip,
                                      const juce::File& file, double origin, const juce::String& requestId)
{
    // No earlier clip is looked up by tag, unlike for a stem: a second mix for the same request id
    // becomes another clip.
    auto* clip = addWhole (workspace, addClip, file, "Context mix", origin);

    if (clip == nullptr)
        return std::nullopt;

    clip->generated = true;
    clip->tag = mixdownPrefix + requestId;
    return workspace.clips.size() - 1;
}

bool isMixdown (const WorkspaceState::DroppedClip& clip)
{
    return clip.tag.startsWith (mixdownPrefix);
}

juce::var generatedClipPayload (const WorkspaceState::DroppedClip& clip, const juce::String& audioUrl)
{
    // The DynamicObject is reference counted, and the returned var takes it over, so nothing here
    // deletes it.
    auto* payload = new juce::DynamicObject();
    payload->setProperty ("uri", clip.tag);
    payload->setProperty ("id", clip.id);
    payload->setProperty ("ready", clip.ready);
    payload->setProperty ("status", clip.status);
    payload->setProperty ("durationSeconds", clip.durationSeconds);
    payload->setProperty ("sampleRate", clip.sampleRate);
    payload->setProperty ("channels", clip.channels);
    payload->setProperty ("audioUrl", audioUrl);
    return payload;
}

juce::var contextMixdownPayload (const WorkspaceState::DroppedClip& clip, const juce::String& audioUrl)
{
    auto* payload = new juce::DynamicObject();
    // "mixdown:abc" gives "abc"; a tag without the prefix gives an empty request id.
    payload->setProperty ("requestId", clip.tag.fromFirstOccurrenceOf (mixdownPrefix, false, false));
    payload->setProperty ("id", clip.id);
    payload->setProperty ("name", clip.file.getFileNameWithoutExtension());
    payload->setProperty ("path", clip.file.getFullPathName());
    payload->setProperty ("source", clip.source);
    payload->setProperty ("status", clip.status);
    payload->setProperty ("ready", clip.ready);
    payload->setProperty ("durationSeconds", clip.durationSeconds);
    payload->setProperty ("startSeconds", clip.startSeconds);
    payload->setProperty ("sampleRate", clip.sampleRate);
    payload->setProperty ("channels", clip.channels);
    // addMixdownClip takes the file whole, so this is fixed rather than worked out from the clip's
    // samples.
    payload->setProperty ("trimmed", false);
    payload->setProperty ("audioUrl", audioUrl);
    return payload;
}

juce::var generationPayload (const GenerationState& state)
{
    // The dialog object is sent in every state, with whatever uuids the state holds, so the
    // payload keeps one shape.
    auto* dialog = new juce::DynamicObject();
    dialog->setProperty ("uuid", state.dialog.uuid);
    dialog->setProperty ("requestUuid", state.dialog.requestUuid);
    dialog->setProperty ("sessionUuid", state.dialog.sessionUuid);

    auto* payload = new juce::DynamicObject();
    payload->setProperty ("status", phaseStatusText ((int) state.phase));
    payload->setProperty ("requestId", state.requestId);
    payload->setProperty ("websocketUrl", state.websocketUrl);
    payload->setProperty ("message", state.message);
    payload->setProperty ("httpStatus", state.httpStatus);
    payload->setProperty ("melody", state.melodyName);
    payload->setProperty ("dialog", juce::var (dialog));
    return payload;
}

} // namespace quill_ark::generated_results
