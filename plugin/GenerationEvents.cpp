#include "GenerationEvents.h"

#include "foundation/AudioLengths.h"
#include "foundation/CancelToken.h"
#include "foundation/Guarded.h"
#include "foundation/Log.h"
#include "services/KeptDownloads.h"
#include "workspace/ContextMixdown.h"

namespace quill_ark
{

GenerationEvents::GenerationEvents (PageView& pageView, AudioPluginAudioProcessor& p, juce::AudioFormatManager& f,
                                    Options opts)
    : view (pageView), processor (p), workspace (p.workspace), formats (f), options (std::move (opts))
{
    jassert (options.addClipNow != nullptr && options.materials.forDrag != nullptr
             && options.materials.range != nullptr && options.materials.exportFolder != nullptr
             && options.materials.melodyBpm != nullptr);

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
        const auto batch = StemDownloader::batchFromPayload (payload, [this] (const juce::String& uri, const juce::File& file)
        {
            return adoptKeptClip (uri, file);
        });

        if (! batch.isEmpty())
            processor.stemDownloader.enqueue (batch);
    });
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
    // The page waits for "generation" after "generate"; the service never
    // saw this run, so it is answered here.
    GenerationState failed;
    failed.phase = GenerationState::failed;
    failed.requestId = payload.getProperty ("requestId", {}).toString();
    failed.message = preparationFailedMessage;
    view.emit ("generation", generated_results::generationPayload (failed));
}

void GenerationEvents::startGeneration (const juce::var& payload)
{
    auto prepared = generation_assembly::prepare (payload, workspace, options.materials);

    if (! prepared.melody.has_value() && runsPreparing == 0)
        return finishGeneration (std::move (prepared.request));

    // Runs go on in the order they were asked for: one without a melody
    // waits behind an earlier one still rendering.
    auto shared = std::make_shared<generation_assembly::Prepared> (std::move (prepared));
    ++runsPreparing;

    melodyJobs.post ([weak = juce::WeakReference<GenerationEvents> (this), shared]
    {
        const bool rendered = shared->melody.has_value() && generation_assembly::renderMelody (*shared->melody);

        // Stopped: the window is closing and nobody is left to send the run.
        if (api::shouldStop())
            return;

        if (rendered)
            shared->request.melody = shared->melody->target;

        guarded::callAsync ("gen", "a run's rendered melody", [weak, shared]
        {
            auto* self = weak.get();

            if (self == nullptr)
                return;

            --self->runsPreparing;
            const auto requestId = shared->request.requestId;

            // The page waits for "generation" after "generate", also when
            // preparing the run ends in an exception.
            if (! guarded::run ("gen", "preparing a run", [&] { self->finishGeneration (std::move (shared->request)); }))
            {
                auto* failure = new juce::DynamicObject();
                failure->setProperty ("requestId", requestId);
                self->sendPreparationFailure (juce::var (failure));
            }
        });
    });
}

void GenerationEvents::finishGeneration (GenerationRequest request)
{
    addContextMixdown (request);
    options.submit (std::move (request));
}

void GenerationEvents::addContextMixdown (const GenerationRequest& request)
{
    // Only ready clips are mixed, each counted by its probe already: none is
    // decoded whole here just to learn its length.
    audio_lengths::KnownLengthsOnly knownLengthsOnly;
    const auto written = context_mixdown::make (request, options.materials.exportFolder(), formats);

    if (! written.has_value() || ! written->file.existsAsFile())
        return;

    if (const auto index = generated_results::addMixdownClip (workspace, options.addClipNow, written->file,
                                                              written->origin, request.requestId))
        sendContextMixdown (workspace.clips[*index]);
}

juce::String GenerationEvents::audioUrlOf (const WorkspaceState::DroppedClip& clip) const
{
    return options.audioUrlFor != nullptr ? options.audioUrlFor (clip) : juce::String();
}

} // namespace quill_ark
