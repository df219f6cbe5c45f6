#pragma once

#include "page/PageView.h"
#include "PluginProcessor.h"

namespace quill_ark
{

/** The editor's half of the two loop captures: the "capture" and
    "captureMelody" page events, the user's messages, the "capture" and
    "melodyCapture" states sent to the page, and finishing a take on the
    timer. The recording halves live in the processor and outlive the
    window; a take that ended while no window was open is finished by the
    next one's first tick.

    Every editor gets its own capture folder (captures/<uuid> in the user's
    cache), created at the first arm; old folders of editors long gone are
    deleted when one is built, and an empty folder of its own when it goes.
    Every member runs on the message thread. */
class CaptureEvents
{
public:
    struct Options
    {
        /** The millisecond counter; juce::Time::getMillisecondCounter when empty. */
        std::function<juce::uint32()> clock;

        /** Receives a kept audio take and its timeline position in seconds,
            after the "capture" event that ends it was sent. */
        std::function<void (const juce::File& take, double timelineSeconds)> onAudioTake;

        /** Receives a kept melody file. */
        std::function<void (const juce::File& melody)> onMelodyTake;
    };

    CaptureEvents (PageView& view, AudioPluginAudioProcessor& processor);
    CaptureEvents (PageView& view, AudioPluginAudioProcessor& processor, Options options);
    ~CaptureEvents();

    /** Registers "capture" and "captureMelody" with the view. */
    void registerHandlers();

    /** Deletes the capture folders of past windows that have gone stale
        (the editor's constructor, once its window is set up). */
    void removeOldCaptureFolders();

    /** "capture": arms a take when idle, finishes the current one otherwise. */
    void capture();

    /** "captureMelody": arms when idle, finishes otherwise. */
    void captureMelody();

    /** The timer's capture duties: finish ended takes, clear stale messages,
        send what changed. */
    void timerTick();

    /** Cancels a running audio capture (its take is deleted) and clears the
        capture message; sends nothing. */
    void cancelCapture();

    void sendCaptureState (bool force);
    void sendMelodyCaptureState (bool force);

    const juce::File& getCaptureFolder() const noexcept { return captureFolder; }
    const juce::String& getCaptureMessage() const noexcept { return captureMessage; }
    const juce::String& getMelodyCaptureMessage() const noexcept { return melodyCaptureMessage; }

    /** How long a message stays before the timer clears it. */
    static constexpr juce::uint32 messageMs = 6000;

private:
    void finishCapture();
    void finishMelodyCapture();
    void setCaptureMessage (const juce::String& message);
    void setMelodyCaptureMessage (const juce::String& message);
    bool openCaptureFolder();
    juce::uint32 now() const;

    PageView& view;
    AudioPluginAudioProcessor& processor;
    Options options;

    juce::String captureFolderName;
    juce::File captureFolder;
    int captureCounter = 0;
    juce::String captureMessage;
    juce::uint32 captureMessageTime = 0;
    int lastState = 3;
    double lastRecordedSeconds = -1.0;
    float lastPeak = -1.0f;
    bool lastLoopAvailable = false;
    bool lastInput = true;
    double lastLoopStart = 0.0;
    double lastLoopEnd = 0.0;

    int melodyCaptureCounter = 0;
    juce::String melodyCaptureMessage;
    juce::uint32 melodyCaptureMessageTime = 0;
    int lastMelodyState = 3;
    double lastMelodyProgress = -1.0;

    JUCE_DECLARE_NON_COPYABLE (CaptureEvents)
};

} // namespace quill_ark
