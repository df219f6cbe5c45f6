#pragma once

#include "LibraryEvents.h"
#include "page/PageView.h"
#include "PluginProcessor.h"

#include "foundation/JobQueue.h"
#include "services/KeptDownloads.h"
#include "workspace/ContextMixdown.h"
#include "workspace/GeneratedResults.h"
#include "workspace/GenerationAssembly.h"

namespace quill_ark
{

/** The generation's page events: "generate", "recoverGeneration" and
    "downloadStems" from the page; "generation", "generationRecovered",
    "generatedClips" and "contextMixdown" back. The editor owns one and
    registers its handlers; it reads and changes the processor's workspace
    and drives the processor's GenerationService and StemDownloader, which
    outlive it. Every member runs on the message thread. */
class GenerationEvents final : public KeptClipAdopter
{
public:
    /** What the editor's other parts lend it. */
    struct Options
    {
        /** The clips' addClip for a whole file, probed at once. Required. */
        generated_results::AddClipNow addClipNow;
        /** The address of a clip's cached audio, empty until cached;
            always empty when not given. */
        std::function<juce::String (const WorkspaceState::DroppedClip&)> audioUrlFor;
        /** The drag-export operations the upload files come from, and the
            melody's tempo. Required but for the range copier. */
        generation_assembly::Materials materials;
        /** Takes the finished request; the processor's service when empty. */
        std::function<void (GenerationRequest)> submit;
        /** Drops a uri from the kept-downloads index; KeptDownloads::forget
            when empty. */
        std::function<void (const juce::String& uri)> forgetKept;
        /** Forgets the workspace's melody when its file is gone and tells
            the page (MelodyEvents::forgetIfGone); called when a run was
            refused for it. The page is not told when empty. */
        std::function<void()> forgetGoneMelody;
    };

    GenerationEvents (PageView& view, AudioPluginAudioProcessor& processor, Options options);

    /** Registers "generate", "recoverGeneration" and "downloadStems". */
    void registerHandlers();

    /** The generation service broadcast: a run read back goes out as
        "generationRecovered", then the state as "generation". */
    void generationServiceChanged();

    /** Turns the downloader's finished stems, oldest first, into clips. */
    void handleDownloadedStems();

    /** One finished (or failed) download into the workspace, announced. */
    void addGeneratedClip (const StemDownloader::Stem& stem, const StemDownloader::Download& download);

    /** A kept stem into the workspace; false (and the clip dropped, the uri
        forgotten) when the file could not be read. */
    bool adoptKeptClip (const juce::String& uri, const juce::File& file) override;

    /** "generatedClips" for one clip. */
    void sendGeneratedClip (const WorkspaceState::DroppedClip& clip);

    /** "contextMixdown" for every mix and "generatedClips" for every other
        generated clip, in list order. */
    void sendGeneratedClips();

    /** "generation" with the service's current state. */
    void sendGenerationState();

    /** "contextMixdown" for one mix clip. */
    void sendContextMixdown (const WorkspaceState::DroppedClip& clip);

    /** The "generate" handler: takes the workspace's values for the run,
        then writes its clips' and references' range copies, renders its
        melody and makes its context mix on a worker of its own, then (back
        on the message thread) adds and announces the mix and submits. A
        clip, reference or melody that could not be prepared stops the run
        before the service hears of it (sendRefusal); a melody whose file
        is gone is forgotten and the page told first. Runs are prepared in
        the order they were asked for. Sends no reply of its own; the outcome
        comes as "generation". */
    void startGeneration (const juce::var& payload);

    /** Whether a run waits for its copies, its melody or its context mix. */
    bool isPreparing() const { return runsPreparing > 0; }

    /** The message of the failed "generation" sent when preparing a run
        ended in an exception (out of memory, most likely). */
    static constexpr const char* preparationFailedMessage = "The request could not be prepared. Try again in a moment.";

    /** "generation" failed for the payload's request id, with that message. */
    void sendPreparationFailure (const juce::var& payload);

private:
    /** "generation" failed for a run refused for a clip, reference or
        melody that could not be prepared: the English sentence as
        "message", and the page's own words by "messageCode" with the file's
        name as "file". A melody refused as gone is forgotten first, and
        the page told (forgetGoneMelody). */
    void sendRefusal (const juce::String& requestId, const generation_assembly::Refusal& refusal);

    /** "generation" failed for a run the service never saw, with the
        page's code and the file it names when there is a code. */
    void sendFailure (const juce::String& requestId, const juce::String& message, const juce::String& code = {},
                      const juce::String& file = {});

    void finishGeneration (GenerationRequest request, const std::optional<context_mixdown::Written>& mix);
    juce::String audioUrlOf (const WorkspaceState::DroppedClip& clip) const;
    void downloadStems (const juce::var& payload, const KeptIndexSnapshot& keptIndex);

    PageView& view;
    AudioPluginAudioProcessor& processor;
    WorkspaceState& workspace;
    Options options;
    /** Kept stems are looked up in memory while the editor is open. */
    KeptDownloads::Holder keptDownloads;

    /** Writes the range copies, renders the melodies and mixes the contexts
        of runs; going, it stops the one preparing and waits for it (that run
        is not sent). */
    JobQueue preparations { "Quillark run preparation" };
    /** Runs posted to preparations and not yet sent on. */
    int runsPreparing = 0;

    JUCE_DECLARE_WEAK_REFERENCEABLE (GenerationEvents)
    JUCE_DECLARE_NON_COPYABLE (GenerationEvents)
};

} // namespace quill_ark
