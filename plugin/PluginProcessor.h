#pragma once

#include "CaptureEngine.h"
#include "MelodyCapture.h"
#include "TransportSnapshot.h"

#include "account/AuthService.h"
#include "foundation/ProcessWorker.h"
#include "services/GenerationService.h"
#include "services/KeptDownloads.h"
#include "services/StemDownloader.h"
#include "workspace/InstanceExportFolder.h"
#include "workspace/WorkspaceState.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

namespace quill_ark
{

/** The object the host drives, one per plug-in instance.

    An instrument that takes audio in: the stereo "Context" input passes
    through to the stereo "Output" unchanged, and every block refreshes the
    transport snapshot. Nothing is saved with the host project: the state
    chunk is empty.

    processBlock runs on the host's audio thread and never locks, allocates or
    logs; prepareToPlay, releaseResources and updateTrackProperties run on
    whatever thread the host picks; everything else on the message thread.
    No exception leaves a call the host makes: it is logged instead.
*/
class AudioPluginAudioProcessor final : public juce::AudioProcessor,
                                        public juce::VST3ClientExtensions
{
public:
    AudioPluginAudioProcessor();
    ~AudioPluginAudioProcessor() override;

    const juce::String getName() const override { return "Quillark"; }

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    /** Hosts list the one program by this name; an empty one shows as a
        blank entry. */
    const juce::String getProgramName (int) override { return "Default"; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& block) override;
    void setStateInformation (const void* data, int size) override;

    /** The "Context" input is an auxiliary input for VST3 hosts, so a host
        does not treat the plug-in as an effect. (JUCE 7 finds the VST3
        extensions by casting the processor itself.) */
    bool getPluginHasMainInput() const override { return false; }

    void updateTrackProperties (const TrackProperties& properties) override;
    bool isBusesLayoutSupported (const BusesLayout& layout) const override;
    /** Tells the capture whether the new layout lets audio in (the host's
        thread that changed the layout). */
    void processorLayoutsChanged() override;

    /** The host's name for the plug-in's track; empty until it says (any thread). */
    juce::String getTrackName() const;

    /** The host application's name for the HTTP client's identity. */
    static juce::String hostName (juce::AudioProcessor::WrapperType wrapper);

    TransportSnapshot transport;

private:
    /** prepareToPlay's work, which the host's call guards. */
    void prepare (double sampleRate, int maximumExpectedSamplesPerBlock);

    /** A share of the process's account service for the instance's whole
        life, so closing the window ends no sign-in and drops no queued job.
        Taking it reads nothing: the editor loads the stored session when it
        is first shown. */
    juce::SharedResourcePointer<AuthService> accountService;

    /** A share of the process's background worker, so work the editor
        started (an export log) finishes while the instance lives. */
    juce::SharedResourcePointer<ProcessWorker> backgroundWorker;

    /** Which blocks play on from the one before, for the captures (audio thread). */
    BlockContinuity blockContinuity;

    static BusesProperties makeBuses();
    /** Audio reaches the "Context" input: it is switched on and has channels. */
    bool hasContextInput() const noexcept;
    void updateTransport() noexcept;
    void captureInput (const juce::AudioBuffer<float>& input, const TransportSnapshot::Values& now) noexcept;

    juce::CriticalSection trackNameLock;
    juce::String trackName;

public:
    /** The audio loop capture; its take outlives the editor. */
    CaptureEngine captureEngine;

    /** The MIDI loop capture; its notes outlive the editor. */
    MelodyCapture melodyCapture;

    /** The page's prompt draft, kept as the page sent it (message thread). */
    juce::var promptDraft;

    /** The files this instance writes to hand out or upload; its clips and
        runs use them, so it goes after the workspace and the service. */
    InstanceExportFolder exportFolder;

    /** The user's material; it outlives the editor (message thread only). */
    WorkspaceState workspace;

    /** The page's output sets, kept as the page sent them (message thread). */
    juce::var outputSets;

    /** The kept-downloads index in memory, held from the first opening of
        the editor on, so that closing the window frees nothing of it. The
        instance's end waits for no write either: every change is in the
        journal already, and the process's worker, which outlives the
        instance, folds it and frees the index. Not held before, so a host's
        scan reads no index. Message thread. */
    std::optional<KeptDownloads::Holder> keptDownloads;

    /** Downloads generated stems; its queue and files outlive the editor.
        Its thread starts with the first download. */
    StemDownloader stemDownloader;

    /** Runs generation requests; a run in flight outlives the editor.
        Declared last, so it stops (and waits for its worker) first. */
    GenerationService generationService;

private:

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioPluginAudioProcessor)
};

} // namespace quill_ark
