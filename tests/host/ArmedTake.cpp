#include "ArmedTake.h"
#include "LoopingTransport.h"
#include "PageSocket.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <cmath>
#include <functional>
#include <memory>

namespace host_support
{
namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int signalChannels = 2;

/** The signal at a frame of the host's audio stream: a different tone on
    each channel plus hashed noise, so no two neighbouring frames are alike
    and a take that is off by one frame, or holds a later pass, shows. */
float signalAt (int channel, juce::int64 frame)
{
    auto x = (juce::uint64) frame * 0x9E3779B97F4A7C15ull + (juce::uint64) (channel + 1) * 0xBF58476D1CE4E5B9ull;
    x ^= x >> 31;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 29;
    const auto noise = (double) (x >> 11) / (double) (1ull << 53) - 0.5;
    const auto tone = std::sin (juce::MathConstants<double>::twoPi * 220.0 * (channel + 1) * (double) frame / sampleRate);
    return (float) (0.4 * tone + 0.2 * noise);
}

struct PlayedNote
{
    double onPpq;
    double offPpq;   // < 0: still held when the first pass ends
    int number;
    int velocity;
};

// Played in the first pass, from the transport's start at 0; the loop runs
// from 1 to 3 quarter notes.
const PlayedNote playedNotes[] = {
    { 0.5, 1.25, 67, 90 },    // begins before the loop: not part of the melody
    { 1.0, 1.5, 60, 100 },    // at the loop start exactly
    { 2.25, -1.0, 64, 80 },   // held over the loop end
};

/** What the melody file must hold, in ticks of 960 per quarter note from the
    loop start: {tick, note number, velocity}, velocity 0 for a note-off. */
const int expectedMelody[][3] = { { 0, 60, 100 }, { 480, 60, 0 }, { 1200, 64, 80 }, { 1920, 64, 0 } };
constexpr int melodyEndTick = 1920;

/** The host's audio thread: plays the signal and the notes through the
    plug-in block by block, paced like an audio device. */
class HostAudio final : public juce::Thread
{
public:
    HostAudio (juce::AudioPluginInstance& p, LoopingTransport& t) : juce::Thread ("host audio"), plugin (p), transport (t) {}
    ~HostAudio() override { stopThread (5000); }

    /** How many times the rolling transport has passed the loop start. */
    int loopStarts() const noexcept { return loopStartCount; }

    /** Frame of the stream at which the transport passed the loop start the
        n-th time, from 0: where the n-th pass round the loop begins. */
    juce::int64 loopStartFrame (int n) const noexcept { return loopStartFrames[(size_t) n]; }

    /** Every block came back out exactly as it went in. */
    bool passedThrough() const noexcept { return exact; }

    void run() override
    {
        const auto channels = juce::jmax (signalChannels, plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
        juce::AudioBuffer<float> buffer (channels, blockSize);
        juce::MidiBuffer midi;
        midi.ensureSize (1024);
        juce::int64 frame = 0;
        auto due = juce::Time::getMillisecondCounterHiRes();

        while (! threadShouldExit())
        {
            const auto frames = transport.beginBlock (blockSize);
            noteLoopStart (frame, frames);

            buffer.clear();

            for (int c = 0; c < signalChannels; ++c)
                for (int i = 0; i < frames; ++i)
                    buffer.setSample (c, i, signalAt (c, frame + i));

            midi.clear();

            if (transport.isRolling() && transport.passes() == 0)
                addNotes (midi, transport.position(), frames);

            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), channels, frames);
            plugin.processBlock (block, midi);

            for (int c = 0; c < signalChannels; ++c)
                for (int i = 0; i < frames; ++i)
                    exact = exact && block.getSample (c, i) == signalAt (c, frame + i);

            transport.endBlock (frames);
            frame += frames;

            due += frames * 1000.0 / sampleRate;
            const auto ahead = due - juce::Time::getMillisecondCounterHiRes();

            if (ahead >= 1.0)
                wait ((int) ahead);
        }
    }

private:
    void noteLoopStart (juce::int64 frame, int frames)
    {
        const auto intoBlock = transport.loopStartSample() - transport.position();

        if (transport.isRolling() && intoBlock >= 0 && intoBlock < frames && loopStartCount < (int) loopStartFrames.size())
        {
            loopStartFrames[(size_t) loopStartCount.load()] = frame + intoBlock;
            ++loopStartCount;
        }
    }

    void addNotes (juce::MidiBuffer& midi, juce::int64 blockStart, int frames) const
    {
        const auto at = [&] (double ppq) { return (juce::int64) std::llround (ppq * transport.samplesPerQuarter()) - blockStart; };

        for (const auto& note : playedNotes)
        {
            if (const auto on = at (note.onPpq); on >= 0 && on < frames)
                midi.addEvent (juce::MidiMessage::noteOn (1, note.number, (juce::uint8) note.velocity), (int) on);

            if (const auto off = at (note.offPpq); note.offPpq >= 0.0 && off >= 0 && off < frames)
                midi.addEvent (juce::MidiMessage::noteOff (1, note.number), (int) off);
        }
    }

    juce::AudioPluginInstance& plugin;
    LoopingTransport& transport;
    std::array<std::atomic<juce::int64>, 64> loopStartFrames {};
    std::atomic<int> loopStartCount { 0 };
    std::atomic<bool> exact { true };
};

/** What the page has received, recorded by listeners the host adds to it. */
constexpr auto recordEvents = R"JS(
const seen = { capture: [], melodyCapture: [], clips: [], melody: [], transport: [] };
for (const name of Object.keys(seen))
  window.__JUCE__.backend.addEventListener(name, (payload) => {
    if (name === 'transport') seen.transport = [payload]; else seen[name].push(payload);
  });
window.__hostSeen = seen;
return true;)JS";

constexpr auto pageBooted = R"JS(return document.readyState === "complete" && !!document.querySelector("main, [data-screen]");)JS";

/** Signs in as a user does: the sign-in page's button (the stand-in service
    confirms the code by itself). */
constexpr auto pressSignIn = R"JS(
const button = document.querySelector('[data-test="sign-in"]');
if (!button || button.disabled) return false;
button.click();
return true;)JS";

/** The user's choice in the settings not to start with a preset, so the
    workspace holds only what the captures make. */
constexpr auto noStartupPreset = R"JS(
window.__JUCE__.backend.emitEvent("setPresetOptions", { loadDefaultOnStartup: false });
return true;)JS";

constexpr auto signedIn = R"JS(return !!document.querySelector('[data-test="balance"]');)JS";

/** Presses the capture buttons of the given bars ("context", "melody") once
    all of them can be pressed. */
juce::String pressCapture (const juce::String& kindsJson)
{
    return "const buttons = " + kindsJson + ".map((kind) => document.querySelector(`[data-test=\"capture-bar-${kind}\"] [data-test=\"capture-button\"]`));"
           " if (buttons.some((b) => !b || b.disabled)) return false; for (const b of buttons) b.click(); return true;";
}

/** What the two capture bars offer: whether their buttons can be pressed,
    and their lines. */
constexpr auto captureBars = R"JS(
const bars = ['context', 'melody'].map((kind) => document.querySelector(`[data-test="capture-bar-${kind}"]`));
if (bars.some((bar) => !bar)) return null;
return bars.map((bar) => ({ enabled: !bar.querySelector('[data-test="capture-button"]').disabled,
                            line: bar.querySelector('[data-test="capture-line"]')?.textContent.trim() ?? '' }));)JS";

/** The page shows the take among the Context's clips and the melody by name. */
constexpr auto takesShown = R"JS(
const context = document.querySelector('[data-test="context-section"]')?.textContent ?? '';
const melody = document.querySelector('[data-test="melody-section"]')?.textContent ?? '';
return context.includes('Capture 1.wav') && melody.includes('Melody capture 1.mid');)JS";

/** The page's own events sent straight, as a page could whatever its buttons show. */
constexpr auto armBoth = R"JS(
window.__JUCE__.backend.emitEvent("capture", {});
window.__JUCE__.backend.emitEvent("captureMelody", {});
return true;)JS";

/** The melody file as the page fetches it from the plug-in: its bytes, or
    why there are none. */
constexpr auto fetchMelody = R"JS(
const entry = window.__hostSeen.melody.at(-1)?.melody;
if (!entry) return "no melody was announced";
try {
  const response = await fetch(entry.url);
  if (!response.ok) return `${entry.url} answered ${response.status}`;
  return Array.from(new Uint8Array(await response.arrayBuffer()));
} catch (error) {
  return `${entry.url}: ${error}`;
})JS";

/** What the page has received so far, by event name. */
juce::var eventsSeen (PageSocket& page)
{
    return page.run ("return window.__hostSeen;").value;
}

juce::var lastOf (const juce::var& list)
{
    const auto* array = list.getArray();
    return array != nullptr && ! array->isEmpty() ? array->getLast() : juce::var();
}

/** The captured clips of the workspace, as the page was last told of them
    (a signed-in workspace may hold a starter preset's clips too). */
juce::Array<juce::var> capturedClips (const juce::var& events)
{
    juce::Array<juce::var> captured;

    if (const auto* clips = lastOf (events["clips"])["clips"].getArray())
        for (const auto& clip : *clips)
            if (clip["source"].toString() == "Captured")
                captured.add (clip);

    return captured;
}

/** The run of states the page was shown, repeats left out. */
juce::StringArray statesShown (const juce::var& payloads)
{
    juce::StringArray states;

    if (const auto* array = payloads.getArray())
        for (const auto& payload : *array)
            if (states.isEmpty() || states[states.size() - 1] != payload["state"].toString())
                states.add (payload["state"].toString());

    return states;
}

bool endsWith (const juce::StringArray& states, const juce::StringArray& tail)
{
    if (states.size() < tail.size())
        return false;

    for (int i = 0; i < tail.size(); ++i)
        if (states[states.size() - tail.size() + i] != tail[i])
            return false;

    return true;
}

/** Compares a take with the signal from a frame of the stream on, frame by
    frame; describes the first difference. */
juce::String differenceFromSignal (const juce::File& take, juce::int64 firstFrame, juce::int64 frames)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (take.createInputStream().release(), true));

    if (reader == nullptr)
        return "it cannot be read as WAV";

    if (reader->numChannels != (unsigned) signalChannels || reader->bitsPerSample != 24 || reader->sampleRate != sampleRate)
        return juce::String (reader->numChannels) + " channels, " + juce::String (reader->bitsPerSample) + " bits, "
             + juce::String (reader->sampleRate) + " Hz";

    if (reader->lengthInSamples != frames)
        return juce::String (reader->lengthInSamples) + " frames, not " + juce::String (frames);

    juce::AudioBuffer<float> audio (signalChannels, (int) frames);
    reader->read (&audio, 0, (int) frames, 0, true, true);

    // 24-bit samples are exact to half a step of 2^-23.
    constexpr float tolerance = 1.0f / 8388608.0f;

    for (int c = 0; c < signalChannels; ++c)
        for (int i = 0; i < (int) frames; ++i)
            if (std::abs (audio.getSample (c, i) - signalAt (c, firstFrame + i)) > tolerance)
                return "frame " + juce::String (i) + " of channel " + juce::String (c) + " is " + juce::String (audio.getSample (c, i))
                     + ", the signal there " + juce::String (signalAt (c, firstFrame + i));

    return {};
}

/** Compares a melody file, as bytes, with the notes played in the loop;
    describes the first difference. */
juce::String differenceFromPlayedMelody (const juce::var& bytes)
{
    const auto* array = bytes.getArray();

    if (array == nullptr)
        return "the page could not fetch it: " + bytes.toString();

    juce::MemoryBlock data;

    for (const auto& value : *array)
    {
        const auto byte = (juce::uint8) (int) value;
        data.append (&byte, 1);
    }

    juce::MemoryInputStream stream (data, false);
    juce::MidiFile file;
    int type = -1;

    if (! file.readFrom (stream, false, &type))
        return "it is not a MIDI file";

    if (type != 1 || file.getTimeFormat() != 960 || file.getNumTracks() != 1)
        return "type " + juce::String (type) + ", " + juce::String (file.getTimeFormat()) + " ticks per quarter note, "
             + juce::String (file.getNumTracks()) + " tracks";

    juce::StringArray notes, expected;
    double secondsPerQuarter = 0.0;
    int endTick = -1;

    for (const auto* event : *file.getTrack (0))
    {
        const auto& message = event->message;
        const auto tick = juce::String (juce::roundToInt (message.getTimeStamp()));

        if (message.isNoteOnOrOff())
            notes.add (tick + ":" + juce::String (message.getNoteNumber()) + "/" + juce::String (message.isNoteOn() ? message.getVelocity() : 0));
        else if (message.isTempoMetaEvent())
            secondsPerQuarter = message.getTempoSecondsPerQuarterNote();
        else if (message.isEndOfTrackMetaEvent())
            endTick = juce::roundToInt (message.getTimeStamp());
    }

    for (const auto& note : expectedMelody)
        expected.add (juce::String (note[0]) + ":" + juce::String (note[1]) + "/" + juce::String (note[2]));

    if (notes != expected)
        return "notes " + notes.joinIntoString (" ") + ", played " + expected.joinIntoString (" ");

    if (std::abs (secondsPerQuarter - 0.5) > 1.0e-9 || endTick != melodyEndTick)
        return juce::String (secondsPerQuarter) + " s per quarter note, the end at tick " + juce::String (endTick);

    return {};
}

/** The page sees the host's transport as it rolls: a host, its tempo and
    metre, a position inside the loop. */
bool rollingTransportShown (const juce::var& events)
{
    const auto transport = lastOf (events["transport"]);
    const auto ppq = (double) transport["ppqPosition"];
    return (bool) transport["hasHost"] && (bool) transport["isPlaying"] && (double) transport["bpm"] == 120.0
        && (int) transport["timeSigNumerator"] == 4 && (int) transport["timeSigDenominator"] == 4 && ppq >= 0.0 && ppq < 3.0;
}

constexpr auto rollingTransportCheck = "the page sees the host's transport rolling at 120 bpm in 4/4, inside the loop";

/** With the host's loop: the take, and what the page was told of it. */
void checkTakeOfTheLoop (Checks& checks, PageSocket& page, LoopingTransport& transport, const HostAudio& audio)
{
    const auto seen = [&page] { return eventsSeen (page); };
    const auto lastState = [] (const juce::var& events, const char* name) { return lastOf (events[name])["state"].toString(); };

    const auto pressed = pumpUntil ([&] { return (bool) page.run (pressCapture (R"(["context", "melody"])")).value; }, 20);
    checks.expect (pressed && pumpUntil ([&]
                   {
                       const auto events = seen();
                       return lastState (events, "capture") == "armed" && lastState (events, "melodyCapture") == "armed";
                   }, 20),
                   "the page's capture buttons arm both captures");

    transport.roll();
    checks.expect (pumpUntil ([&] { return rollingTransportShown (seen()); }, 20), rollingTransportCheck);
    const auto rolled = pumpUntil ([&] { return transport.passes() >= 3; }, 60);
    checks.expect (rolled, "the transport went round the loop " + juce::String (transport.passes()) + " times");
    transport.stop();

    const auto told = pumpUntil ([&]
    {
        const auto events = seen();
        const auto clips = capturedClips (events);
        return clips.size() == 1 && (bool) clips[0]["ready"] && lastOf (events["melody"])["melody"].isObject()
            && lastState (events, "capture") == "idle" && lastState (events, "melodyCapture") == "idle";
    }, 30);
    checks.expect (told, "the page is told of the audio take and of the melody");
    checks.expect (pumpUntil ([&] { return (bool) page.run (takesShown).value; }, 20),
                   "the page shows the take among the Context's clips and the melody by name");

    const auto events = seen();
    const auto capture = lastOf (events["capture"]);
    const auto captureStates = statesShown (events["capture"]);
    checks.expect (endsWith (captureStates, { "armed", "recording", "idle" }) && capture["message"].toString().isEmpty(),
                   "the audio capture went armed, recording, idle, with no message (" + captureStates.joinIntoString (", ")
                       + "; \"" + capture["message"].toString() + "\")");

    const auto melodyStates = statesShown (events["melodyCapture"]);
    checks.expect (endsWith (melodyStates, { "armed", "recording", "idle" }) && lastOf (events["melodyCapture"])["message"].toString().isEmpty(),
                   "the melody capture went armed, recording, idle, with no message (" + melodyStates.joinIntoString (", ") + ")");

    const auto clips = capturedClips (events);
    const auto clip = clips[0];
    const auto loopFrames = transport.loopEndSample() - transport.loopStartSample();
    const auto oneClip = clips.size() == 1 && clip["name"].toString() == "Capture 1.wav";
    checks.expect (oneClip, "the workspace holds one captured clip, the take"
                                + (oneClip ? juce::String() : " (" + juce::JSON::toString (clips, true) + ")"));
    checks.expect ((double) clip["startSeconds"] == 0.5 && (double) clip["durationSeconds"] == 1.0
                       && (int) clip["sampleRate"] == (int) sampleRate && (int) clip["channels"] == signalChannels,
                   "the clip sits at the loop start, 0.5 s, and lasts the loop, 1 s, in stereo at 48 kHz");

    // The capture was armed before the transport rolled from 0: the take
    // must be exactly its first pass round the loop.
    const juce::File take (clip["path"].toString());
    const auto difference = differenceFromSignal (take, audio.loopStartFrame (0), loopFrames);
    checks.expect (take.existsAsFile() && difference.isEmpty(),
                   "the take is the loop's " + juce::String (loopFrames) + " frames of the first pass, sample-exact, as 24-bit WAV"
                       + (difference.isEmpty() ? juce::String() : " (" + difference + ")"));

    const auto melody = lastOf (events["melody"])["melody"];
    checks.expect (melody["name"].toString() == "Melody capture 1.mid"
                       && take.getParentDirectory().getChildFile (melody["name"].toString()).existsAsFile(),
                   "the melody is the take's neighbour \"Melody capture 1.mid\" (" + melody["name"].toString() + ")");

    const auto fetched = page.run (fetchMelody);
    const auto melodyDifference = differenceFromPlayedMelody (fetched.ok ? fetched.value : juce::var (fetched.error));
    checks.expect (melodyDifference.isEmpty(),
                   "the page fetches the melody: the notes played in the loop, from its start, to its end"
                       + (melodyDifference.isEmpty() ? juce::String() : " (" + melodyDifference + ")"));

    // The usual way: the loop already playing, the capture armed, and the
    // next whole pass round it is the take.
    transport.roll();
    const auto playing = pumpUntil ([&] { return rollingTransportShown (seen()); }, 20);
    const auto startsBefore = audio.loopStarts();
    const auto armedAgain = playing && (bool) page.run (pressCapture (R"(["context"])")).value && pumpUntil ([&]
    {
        return statesShown (seen()["capture"]).joinIntoString (",").contains ("armed,recording,idle,armed");
    }, 20);
    // The pass the take begins at starts after the request and, at the latest,
    // right after the page was shown the capture armed.
    const auto startsWhenArmed = audio.loopStarts();
    const auto second = armedAgain && pumpUntil ([&]
    {
        const auto clipsNow = capturedClips (seen());
        return clipsNow.size() == 2 && (bool) clipsNow[1]["ready"];
    }, 30);
    transport.stop();
    checks.expect (second, "a capture armed while the loop plays becomes a second clip");

    const auto secondClip = capturedClips (seen())[1];
    const juce::File secondTake (secondClip["path"].toString());
    int pass = -1;

    for (int n = startsBefore; n < audio.loopStarts() && pass < 0; ++n)
        if (differenceFromSignal (secondTake, audio.loopStartFrame (n), loopFrames).isEmpty())
            pass = n;

    checks.expect (secondClip["name"].toString() == "Capture 2.wav" && (double) secondClip["startSeconds"] == 0.5
                       && pass >= startsBefore && pass <= startsWhenArmed,
                   "the second take is the next whole pass after arming, sample-exact (pass " + juce::String (pass)
                       + ", armed between passes " + juce::String (startsBefore) + " and " + juce::String (startsWhenArmed) + ")");
}

/** Without the host's loop: the page asks for one and nothing is taken. */
void checkNoLoopToTake (Checks& checks, PageSocket& page, LoopingTransport& transport)
{
    const auto seen = [&page] { return eventsSeen (page); };
    const auto lastMessage = [] (const juce::var& events, const char* name) { return lastOf (events[name])["message"].toString(); };

    juce::var bars;
    const auto barsShown = pumpUntil ([&] { bars = page.run (captureBars).value; return bars.size() == 2; }, 20);
    checks.expect (barsShown && ! (bool) bars[0]["enabled"] && ! (bool) bars[1]["enabled"]
                       && bars[0]["line"].toString().startsWith ("Set a loop in the DAW"),
                   "the page's capture buttons cannot be pressed and it asks for a loop (" + juce::JSON::toString (bars, true) + ")");

    checks.expect (page.run (armBoth).ok && pumpUntil ([&]
                   {
                       const auto events = seen();
                       return lastMessage (events, "capture") == "Set a loop in the DAW to capture it"
                           && lastMessage (events, "melodyCapture") == "Set a loop in the DAW to capture the melody";
                   }, 20),
                   "the plug-in refuses both captures sent all the same, asking for a loop: the format carries no loop points");

    transport.roll();
    checks.expect (pumpUntil ([&] { return rollingTransportShown (seen()); }, 20), rollingTransportCheck);
    checks.expect (pumpUntil ([&] { return transport.passes() >= 2; }, 30), "the transport went round the loop");
    transport.stop();

    const auto events = seen();
    const auto states = statesShown (events["capture"]);
    checks.expect (! states.contains ("armed") && capturedClips (events).isEmpty(),
                   "nothing was armed and no take was made (" + states.joinIntoString (", ") + ")");
}

/** With no audio reaching the plug-in (a host's MIDI track): a take armed
    while the input was there ends when it goes, and the page keeps the
    Context capture off with a hint, while the melody capture stays on. */
void checkInputGoing (Checks& checks, PageSocket& page, juce::AudioPluginInstance& plugin, LoopingTransport& transport,
                      std::unique_ptr<HostAudio>& audio)
{
    const auto seen = [&page] { return eventsSeen (page); };
    const auto lastCapture = [&seen] { return lastOf (seen()["capture"]); };
    const juce::String hint ("No audio reaches Quillark on this track - route audio to its Context input");

    const auto armed = pumpUntil ([&] { return (bool) page.run (pressCapture (R"(["context"])")).value; }, 20)
                    && pumpUntil ([&] { return lastCapture()["state"].toString() == "armed"; }, 20);
    checks.expect (armed, "with audio coming in, the page's capture button arms a take (the transport stopped)");

    // As a host does when the track's audio goes: the processing stops, the
    // layout changes, and it starts again.
    audio.reset();
    plugin.releaseResources();
    auto layout = plugin.getBusesLayout();
    layout.inputBuses.getReference (0) = juce::AudioChannelSet::disabled();
    const auto changed = plugin.setBusesLayout (layout);
    plugin.prepareToPlay (sampleRate, blockSize);
    audio = std::make_unique<HostAudio> (plugin, transport);
    audio->startThread (juce::Thread::Priority::high);
    checks.expect (changed && plugin.getTotalNumInputChannels() == 0,
                   "the host switches the plug-in's input off (" + juce::String (plugin.getTotalNumInputChannels()) + " in)");

    juce::var bars;
    const auto ended = pumpUntil ([&]
    {
        const auto capture = lastCapture();
        bars = page.run (captureBars).value;
        return capture["state"].toString() == "idle" && ! (bool) capture["input"] && bars.size() == 2;
    }, 20);
    checks.expect (ended, "the armed take ends and the page is told no audio reaches the plug-in");
    // The page's hint goes on to say how to route audio in Ardour.
    checks.expect (! (bool) bars[0]["enabled"] && bars[0]["line"].toString().startsWith (hint) && (bool) bars[1]["enabled"],
                   "the Context capture button is off with the hint, the melody's stays on (" + juce::JSON::toString (bars, true) + ")");

    checks.expect (page.run (R"(window.__JUCE__.backend.emitEvent("capture", {}); return true;)").ok
                       && pumpUntil ([&] { return lastCapture()["message"].toString() == hint; }, 20),
                   "the plug-in refuses a capture sent all the same, saying why");

    transport.roll();
    checks.expect (pumpUntil ([&] { return transport.passes() >= 2; }, 30), "the transport went round the loop");
    transport.stop();

    const auto events = seen();
    const auto states = statesShown (events["capture"]);
    checks.expect (endsWith (states, { "armed", "idle" }) && states.indexOf ("armed") == states.size() - 2
                       && capturedClips (events).isEmpty(),
                   "nothing was armed again and no take was made (" + states.joinIntoString (", ") + ")");
}

/** Opens the plug-in's window, finds its page through the test driver, signs
    in as a user does and runs `body` with the page; closes the window. */
void onSignedInPage (Checks& checks, juce::AudioPluginInstance& plugin, const std::function<void (PageSocket&)>& body)
{
    const juce::File driverFolder (juce::SystemStats::getEnvironmentVariable ("QUILLARK_TEST_DRIVER_DIR", {}));

    if (! checks.expect (driverFolder.isDirectory(), "the page helper's test driver has a folder (QUILLARK_TEST_DRIVER_DIR)"))
        return;

    const auto loadedBefore = pagesLoaded();
    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin.createEditorIfNeeded());

    if (! checks.expect (editor != nullptr, "the plug-in opens its window"))
        return;

    juce::DocumentWindow window ("Quillark host", juce::Colours::black, 0);
    window.setContentNonOwned (editor.get(), true);
    window.setVisible (true);

    PageSocket page;
    const auto ready = pumpUntil ([&]
                       {
                           const auto helpers = helperProcesses();
                           return pagesLoaded() > loadedBefore && helpers.size() == 1 && page.connect (driverFolder, helpers.front());
                       }, 90)
                    && pumpUntil ([&] { return (bool) page.run (pageBooted).value; }, 60)
                    && page.run (recordEvents).ok;
    checks.expect (ready, "the window shows its page, with the test driver");

    const auto signedInNow = ready && page.run (noStartupPreset).ok && pumpUntil ([&] { return (bool) page.run (pressSignIn).value; }, 60)
                          && pumpUntil ([&] { return (bool) page.run (signedIn).value; }, 60);

    if (checks.expect (signedInNow, "signing in on the page shows the account"))
        body (page);

    window.clearContentComponent();
}

/** Prepares the plug-in with the looping transport and plays it on the
    host's audio thread while `body` runs. */
void playLooping (juce::AudioPluginInstance& plugin, const std::function<void (LoopingTransport&, std::unique_ptr<HostAudio>&)>& body)
{
    tolerateXErrors();
    LoopingTransport transport ({});
    plugin.setPlayHead (&transport);
    plugin.setPlayConfigDetails (signalChannels, signalChannels, sampleRate, blockSize);
    plugin.prepareToPlay (sampleRate, blockSize);

    auto audio = std::make_unique<HostAudio> (plugin, transport);
    audio->startThread (juce::Thread::Priority::high);
    body (transport, audio);
    audio.reset();

    plugin.releaseResources();
    plugin.setPlayHead (nullptr);
}
} // namespace

void checkArmedTake (Checks& checks, juce::AudioPluginInstance& plugin, bool formatCarriesLoops)
{
    playLooping (plugin, [&] (LoopingTransport& transport, std::unique_ptr<HostAudio>& audio)
    {
        onSignedInPage (checks, plugin, [&] (PageSocket& page)
        {
            if (formatCarriesLoops)
                checkTakeOfTheLoop (checks, page, transport, *audio);
            else
                checkNoLoopToTake (checks, page, transport);
        });

        audio->stopThread (5000);
        checks.expect (audio->passedThrough(), "the signal came out as it went in all along");
    });
}

void checkNoInputTake (Checks& checks, juce::AudioPluginInstance& plugin)
{
    playLooping (plugin, [&] (LoopingTransport& transport, std::unique_ptr<HostAudio>& audio)
    {
        onSignedInPage (checks, plugin, [&] (PageSocket& page) { checkInputGoing (checks, page, plugin, transport, audio); });
    });
}

} // namespace host_support
