#include "GenerationEvents.h"

#include "foundation/AudioFormats.h"
#include "foundation/CancelToken.h"
#include "foundation/Guarded.h"
#include "foundation/Log.h"
#include "workspace/ContextMixdown.h"

namespace quill_ark
{
namespace
{
juce::var requestIdPayload (const juce::String& requestId)
{
    auto* payload = new juce::DynamicObject();
    payload->setProperty ("requestId", requestId);
    return juce::var (payload);
}
} // namespace

GenerationEvents::GenerationEvents (PageView& pageView, AudioPluginAudioProcessor& p, Options opts)
    : view (pageView), processor (p), workspace (p.workspace), options (std::move (opts))
{
    jassert (options.addClipNow != nullptr && options.materials.forDrag != nullptr
             && options.materials.exportFolder != nullptr && options.materials.melodyBpm != nullptr);

    if (! options.submit)
        options.submit = [&service = processor.generationService] (GenerationRequest request) { service.submit (std::move (request)); };

    if (! options.forgetKept)
        options.forgetKept = [] (const juce::String& uri) { KeptDownloads::forget (uri); };
}

void GenerationEvents::registerHandlers()
{
    view.addListener ("generate", [this] (const juce::var& payload) { startGeneration (payload); },
                      [this] (const juce::var& payload) { sendPreparationFailure (payload); });
    view.addListener ("recoverGeneration", [this] (const juce::var&) { processor.generationService.recover(); });

    view.addListener ("downloadStems", [this] (const juce::var& payload)
    {
        // A changed index is read on a worker first; the editor may close
        // meanwhile.
        KeptDownloads::whenCurrent ([weak = juce::WeakReference<GenerationEvents> (this), payload] (const KeptIndexSnapshot& index)
        {
            if (auto* self = weak.get())
                self->downloadStems (payload, index);
        });
    });
}

void GenerationEvents::downloadStems (const juce::var& payload, const KeptIndexSnapshot& keptIndex)
{
    const auto batch = StemDownloader::batchFromPayload (payload, keptIndex, [this] (const juce::String& uri, const juce::File& file)
    {
        return adoptKeptClip (uri, file);
    });

    if (! batch.isEmpty())
        processor.stemDownloader.enqueue (batch);
}

void GenerationEvents::generationServiceChanged()
{
    if (const auto run = processor.generationService.takeRecoveredRun(); ! run.isVoid())
        view.emit ("generationRecovered", run);

    sendGenerationState();
}

void GenerationEvents::handleDownloadedStems()
{
    juce::Array<StemDownloader::Completion> completions;
    processor.stemDownloader.takeCompletions (completions);

    for (const auto& completion : completions)
        addGeneratedClip (completion.stem, completion.download);
}

void GenerationEvents::addGeneratedClip (const StemDownloader::Stem& stem, const StemDownloader::Download& download)
{
    const auto index = generated_results::addGeneratedClip (workspace, options.addClipNow, stem, download);
    sendGeneratedClip (workspace.clips[index]);
}

bool GenerationEvents::adoptKeptClip (const juce::String& uri, const juce::File& file)
{
    const auto before = workspace.clips.size();
    addGeneratedClip ({ uri, {}, {}, {} }, { file, {} });
    return generated_results::keepAdoptedClip (workspace, workspace.clips.size() > before, uri, file, options.forgetKept);
}

void GenerationEvents::sendGeneratedClip (const WorkspaceState::DroppedClip& clip)
{
    view.emit ("generatedClips", generated_results::generatedClipPayload (clip, audioUrlOf (clip)));
}

void GenerationEvents::sendContextMixdown (const WorkspaceState::DroppedClip& clip)
{
    view.emit ("contextMixdown", generated_results::contextMixdownPayload (clip, audioUrlOf (clip)));
}

void GenerationEvents::sendGeneratedClips()
{
    for (const auto& clip : workspace.clips)
    {
        if (generated_results::isMixdown (clip))
            sendContextMixdown (clip);
        else if (clip.generated)
            sendGeneratedClip (clip);
    }
}

void GenerationEvents::sendGenerationState()
{
    view.emit ("generation", generated_results::generationPayload (processor.generationService.getState()));
}

void GenerationEvents::sendPreparationFailure (const juce::var& payload)
{
    sendFailure (payload.getProperty ("requestId", {}).toString(), preparationFailedMessage);
}

void GenerationEvents::sendRefusal (const juce::String& requestId, const generation_assembly::Refusal& refusal)
{
    // The page stops showing a melody that is no longer there before it
    // hears why the run did not go.
    if (refusal.melody && refusal.failure == range_export::Failure::gone && options.forgetGoneMelody)
        options.forgetGoneMelody();

    sendFailure (requestId, generation_assembly::refusalMessage (refusal), generation_assembly::refusalCode (refusal),
                 generation_assembly::refusalFileName (refusal));
}

void GenerationEvents::sendFailure (const juce::String& requestId, const juce::String& message, const juce::String& code,
                                    const juce::String& file)
{
    // The page waits for "generation" after "generate"; the service never
    // saw this run, so it is answered here.
    GenerationState failed;
    failed.phase = GenerationState::failed;
    failed.requestId = requestId;
    failed.message = message;
    const auto payload = generated_results::generationPayload (failed);

    if (code.isNotEmpty())
    {
        payload.getDynamicObject()->setProperty ("messageCode", code);
        payload.getDynamicObject()->setProperty ("file", file);
    }

    view.emit ("generation", payload);
}

void GenerationEvents::startGeneration (const juce::var& payload)
{
    // The range copies, the melody's render and the context's mix read and
    // write whole files (a minute of audio out of an hour-long source): the
    // message thread only takes the workspace's values, the preparation
    // worker writes, and the run goes on from the message thread when it is
    // done. Runs go on in the order they were asked for.
    auto shared = std::make_shared<generation_assembly::Prepared> (generation_assembly::prepare (payload, workspace, options.materials));

    // Refused already (the melody cannot go): nothing is written for it.
    if (shared->refusal.has_value())
    {
        sendRefusal (shared->request.requestId, *shared->refusal);
        return;
    }

    ++runsPreparing;

    preparations.post ([weak = juce::WeakReference<GenerationEvents> (this), shared, copier = options.materials.range]
    {
        std::optional<context_mixdown::Written> mix;

        // An exception here (out of memory for a long mix) must still reach
        // the page as a failed run, or it would wait for one for ever.
        const bool prepared = guarded::run ("gen", "preparing a run", [&]
        {
            // Format managers are not shared between threads.
            juce::AudioFormatManager formats;
            registerAudioFormats (formats);
            generation_assembly::writeUploads (*shared, copier, formats);

            // A refused run is not sent: nothing more is written for it.
            if (shared->refusal.has_value())
                return;

            generation_assembly::writeMelody (*shared);

            if (shared->refusal.has_value())
                return;

            // Stopped: the window is closing and nobody is left to send the run.
            if (! api::shouldStop())
                mix = context_mixdown::make (shared->request, shared->folder, formats);
        });

        if (api::shouldStop())
            return;

        guarded::callAsync ("gen", "a prepared run", [weak, shared, mix, prepared]
        {
            auto* self = weak.get();

            if (self == nullptr)
                return;

            --self->runsPreparing;
            const auto requestId = shared->request.requestId;

            // A clip, reference or melody that could not be prepared stops
            // the run here, before the service is asked for anything.
            if (prepared && shared->refusal.has_value())
            {
                self->sendRefusal (requestId, *shared->refusal);
                return;
            }

            // The page waits for "generation" after "generate", also when
            // preparing the run ends in an exception.
            if (! prepared || ! guarded::run ("gen", "preparing a run", [&] { self->finishGeneration (std::move (shared->request), mix); }))
                self->sendPreparationFailure (requestIdPayload (requestId));
        });
    },
    {},
    [weak = juce::WeakReference<GenerationEvents> (this), requestId = shared->request.requestId]
    {
        // No thread to prepare the run on (no memory for one): the page
        // waits for an answer all the same.
        guarded::callAsync ("gen", "a run that could not be prepared", [weak, requestId]
        {
            if (auto* self = weak.get())
            {
                --self->runsPreparing;
                self->sendPreparationFailure (requestIdPayload (requestId));
            }
        });
    });
}

void GenerationEvents::finishGeneration (GenerationRequest request, const std::optional<context_mixdown::Written>& mix)
{
    if (mix.has_value() && mix->file.existsAsFile())
        if (const auto index = generated_results::addMixdownClip (workspace, options.addClipNow, mix->file, mix->origin, request.requestId))
            sendContextMixdown (workspace.clips[*index]);

    options.submit (std::move (request));
}

juce::String GenerationEvents::audioUrlOf (const WorkspaceState::DroppedClip& clip) const
{
    return options.audioUrlFor != nullptr ? options.audioUrlFor (clip) : juce::String();
}

} // namespace quill_ark
