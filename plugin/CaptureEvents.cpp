/*
 * Runs the audio and the melody loop capture from one page event each, which arms when idle and
 * otherwise finishes. A take that ends by itself is picked up by timerTick(), which calls the same
 * finish methods. Outcomes are reported through the two message setters, which store the text,
 * stamp its time and force a state event to the page. Unforced sends are compared with the last
 * values sent, so the timer can call them on each tick without flooding the page.
 */
#include "CaptureEvents.h"
#include "CaptureFolders.h"
#include "MelodyFile.h"

#include "foundation/FolderEntries.h"
#include "foundation/Log.h"

#include <cmath>

namespace quill_ark
{
namespace
{
// The limit and its tolerance add up: a loop reading 60.04 s is accepted, one reading 60.06 s is
// refused.
constexpr double longestLoopSeconds = 60.0;
constexpr double loopTolerance = 0.05; // a loop set to exactly 60 s may read a little longer
// A linear peak of 0.0001 is -80 dB relative to a full scale of 1.0.
constexpr float silence = 0.0001f;
const juce::String noInput ("No audio reaches Quillark on this track - route audio to its Context input");

// Takes a plain int because both captures share it: MelodyCapture states are matched against
// CaptureEngine's constants, so the two enums must number their states alike. A finished take
// still reads as "recording" until finishCapture() or finishMelodyCapture() has collected it.
juce::String pageState (int state)
{
    switch (state)
    {
        case CaptureEngine::armed:     return "armed";
        case CaptureEngine::capturing:
        case CaptureEngine::finished:  return "recording";
        default:                       return "idle";
    }
}

// Bars count from 1: with 4 quarters per bar, ppq 8 gives floor(2) + 1 = 3. Rounding down rather
// than toward zero keeps positions before the origin apart from bar 1: ppq -1 gives bar 0. An
// unusable bar length also gives 0.
int barOf (double ppq, double quartersPerBar)
{
    return quartersPerBar > 0.0 ? (int) std::floor (ppq / quartersPerBar) + 1 : 0;
}

juce::String transportWords (const TransportSnapshot::Values& t)
{
    return " for loop " + juce::String (t.loopStartPpq) + ".." + juce::String (t.loopEndPpq) + " ppq at "
         + juce::String (t.bpm) + " bpm" + (t.isPlaying ? ", transport rolling" : ", transport stopped");
}

// An empty message means "clear the text", so it leaves no trace in the log.
void warnIfSet (const char* category, const juce::String& message)
{
    if (message.isNotEmpty() && log::isEnabled (log::Level::warn))
        log::write (log::Level::warn, category, message);
}

void info (const char* category, const juce::String& line)
{
    if (log::isEnabled (log::Level::info))
        log::write (log::Level::info, category, line);
}
} // namespace

CaptureEvents::CaptureEvents (PageView& v, AudioPluginAudioProcessor& p)
    : CaptureEvents (v, p, {})
{
}

// The folder path is built from the name, so the name must stay declared before it in the class.
// Registering the name before the folder exists keeps cleanUp() from ever seeing this window's
// folder as unused.
CaptureEvents::CaptureEvents (PageView& v, AudioPluginAudioProcessor& p, Options o)
    : view (v), processor (p), options (std::move (o)),
      captureFolderName (capture_folders::newFolderName()),
      captureFolder (capture_folders::parentFolder().getChildFile (captureFolderName))
{
    capture_folders::LiveFolders::add (captureFolderName);
}

void CaptureEvents::removeOldCaptureFolders()
{
    capture_folders::cleanUp (capture_folders::LiveFolders::names(), juce::Time::currentTimeMillis());
}

CaptureEvents::~CaptureEvents()
{
    capture_folders::LiveFolders::remove (captureFolderName);

    // Takes that became clips stay; an unused folder goes with the window.
    if (captureFolder.isDirectory() && folder_entries::count (captureFolder, false) == 0)
        captureFolder.deleteFile();
}

// The listeners hold a bare `this` and the destructor does not unregister them, so the view must
// deliver no more events once this object is gone.
void CaptureEvents::registerHandlers()
{
    view.addListener ("capture", [this] (const juce::var&) { capture(); });
    view.addListener ("captureMelody", [this] (const juce::var&) { captureMelody(); });
}

juce::uint32 CaptureEvents::now() const
{
    return options.clock ? options.clock() : juce::Time::getMillisecondCounter();
}

// Goes through a local so that a failed open leaves captureFolder at its previous path.
bool CaptureEvents::openCaptureFolder()
{
    juce::File opened;

    if (! capture_folders::open (captureFolderName, opened).wasOk())
        return false;

    captureFolder = opened;
    return true;
}

void CaptureEvents::capture()
{
    auto& engine = processor.captureEngine;

    // This includes a take that has finished but still waits for the timer: the press collects it
    // instead of arming over it.
    if (engine.getState() != CaptureEngine::idle)
    {
        finishCapture();
        return;
    }

    if (! engine.hasInput())
    {
        setCaptureMessage (noInput);
        return;
    }

    // One reading serves the length check, the arming and the log line, so all three speak of the
    // same loop.
    const auto t = processor.transport.read();

    if (! t.isLoopAvailable())
    {
        setCaptureMessage ("Set a loop in the DAW to capture it");
        return;
    }

    const auto seconds = t.loopLengthSeconds();

    if (seconds > longestLoopSeconds + loopTolerance + 1.0e-9)
    {
        setCaptureMessage ("Loop is " + juce::String (seconds, 1) + "s - capture takes at most "
                           + juce::String ((int) longestLoopSeconds) + " seconds");
        return;
    }

    if (! openCaptureFolder())
    {
        setCaptureMessage ("Could not create the captures folder");
        return;
    }

    // The counter moves before the engine is asked, so a refused arm uses up a number and the next
    // take gets a higher one.
    const auto take = captureFolder.getChildFile ("Capture " + juce::String (++captureCounter) + ".wav");
    const auto refused = engine.arm (take, t.loopStartPpq, t.loopEndPpq);

    if (refused.isNotEmpty())
    {
        setCaptureMessage (refused);
        return;
    }

    // The empty message wipes an earlier complaint, and its forced send shows the page the armed
    // state without waiting for a tick.
    info ("capture", "armed " + take.getFileName() + transportWords (t));
    setCaptureMessage ({});
}

void CaptureEvents::finishCapture()
{
    auto& engine = processor.captureEngine;
    const auto t = processor.transport.read();
    // These are read before finish() ends the capture, because the messages below depend on how
    // things stood up to that point.
    const auto state = engine.getState();
    const auto overflowed = engine.hasOverflowed();
    const auto peak = engine.getPeak();
    const auto reachedLoopEnd = engine.hasReachedLoopEnd();
    const auto startPpq = engine.getStartPpq();
    const auto take = engine.finish();

    // A default File means there is no take. Missing input is reported first, as it explains the
    // other cases; disarming with the transport stopped is an ordinary change of mind and gets no
    // message.
    if (take == juce::File())
    {
        if (! engine.hasInput())
            setCaptureMessage (noInput);
        else if (state == CaptureEngine::armed)
            setCaptureMessage (t.isPlaying ? "Stopped before the loop came round" : "");
        else
            setCaptureMessage ("Nothing was recorded");

        return;
    }

    // The file is deleted here so that a silent take neither reaches onAudioTake nor keeps the
    // folder alive in the destructor.
    if (peak < silence)
    {
        take.deleteFile();
        setCaptureMessage ("Only silence reached the plugin - check it is on the track you want");
        return;
    }

    // Quarter notes to seconds at the tempo read above: a take starting at ppq 8 at 120 bpm lies
    // at 8 * 60 / 120 = 4 s. Without a tempo the position falls back to 0.
    const auto position = t.bpm > 0.0 ? startPpq * 60.0 / t.bpm : 0.0;
    info ("capture", "take " + take.getFileName() + " kept: " + juce::String (take.getSize()) + " bytes at "
                         + juce::String (position) + "s, peak " + juce::String (peak)
                         + (overflowed ? ", overflowed" : "") + (reachedLoopEnd ? "" : ", cut short"));

    // Dropped audio outranks an early stop when both happened; the take is kept either way.
    setCaptureMessage (overflowed ? "The disk could not keep up - some audio was dropped"
                                  : (reachedLoopEnd ? "" : "The take was stopped before the loop ended"));

    // The page hears that the capture ended before it sees the new clip.
    if (options.onAudioTake)
        options.onAudioTake (take, position);
}

void CaptureEvents::cancelCapture()
{
    if (processor.captureEngine.getState() != CaptureEngine::idle)
        processor.captureEngine.cancel();

    captureMessage.clear();
}

// The text must be stored before the send, which reads it from the member. The send is forced
// because the comparison in sendCaptureState() does not look at messages.
void CaptureEvents::setCaptureMessage (const juce::String& message)
{
    warnIfSet ("capture", message);
    captureMessage = message;
    captureMessageTime = now();
    sendCaptureState (true);
}

void CaptureEvents::sendCaptureState (bool force)
{
    const auto& engine = processor.captureEngine;
    const auto t = processor.transport.read();
    const auto state = (int) engine.getState();
    const auto recordedSeconds = engine.getRecordedSeconds();
    const auto level = engine.getInputLevel();
    const auto available = t.isLoopAvailable();
    const auto input = engine.hasInput();

    // Values are compared with those last sent, not those of the last tick, so slow changes add up
    // until they pass the threshold: after 1.00 s was sent, 1.04 s is held back and 1.06 s goes
    // out. The recorded time starts at -1, which lets the first call through.
    if (! force)
    {
        const bool loopMoved = available && lastLoopAvailable
                            && (std::abs (t.loopStartPpq - lastLoopStart) > 0.000001
                                || std::abs (t.loopEndPpq - lastLoopEnd) > 0.000001);

        if (state == lastState && std::abs (level - lastPeak) <= 0.005f
            && std::abs (recordedSeconds - lastRecordedSeconds) <= 0.05 && available == lastLoopAvailable && ! loopMoved && input == lastInput)
            return;
    }

    lastState = state;
    lastInput = input;
    lastRecordedSeconds = recordedSeconds;
    lastPeak = level;
    lastLoopAvailable = available;
    lastLoopStart = t.loopStartPpq;
    lastLoopEnd = t.loopEndPpq;

    // From arming until the take is collected, the page is shown the loop the engine was armed
    // with, even if the DAW's loop moves meanwhile.
    const bool ownLoop = state != CaptureEngine::idle;
    const auto loopStart = ownLoop ? engine.getLoopStartPpq() : t.loopStartPpq;
    const auto loopEnd = ownLoop ? engine.getLoopEndPpq() : t.loopEndPpq;
    const auto perBar = t.quarterNotesPerBar();
    const bool nothing = ! ownLoop && ! available;

    // The var made from each raw pointer shares ownership by reference count, so nothing here
    // deletes the objects.
    auto* loop = new juce::DynamicObject();
    loop->setProperty ("available", available);
    // For a loop of 4..12 ppq in 4/4 at 120 bpm this sends startBar 2, endBar 4 and 4 seconds;
    // endBar is the bar that begins where the loop ends.
    loop->setProperty ("startBar", nothing ? 0 : barOf (loopStart, perBar));
    loop->setProperty ("endBar", nothing ? 0 : barOf (loopEnd, perBar));
    loop->setProperty ("seconds", (nothing || t.bpm <= 0.0) ? 0.0 : (loopEnd - loopStart) * 60.0 / t.bpm);

    auto* payload = new juce::DynamicObject();
    payload->setProperty ("state", pageState (state));
    payload->setProperty ("recordedSeconds", recordedSeconds);
    payload->setProperty ("maxSeconds", CaptureEngine::maxSeconds);
    payload->setProperty ("peak", level);
    payload->setProperty ("message", captureMessage);
    payload->setProperty ("startBar", barOf (engine.getStartPpq(), perBar));
    payload->setProperty ("loop", juce::var (loop));
    payload->setProperty ("input", input);
    view.emit ("capture", juce::var (payload));
}

void CaptureEvents::captureMelody()
{
    auto& melody = processor.melodyCapture;

    if (melody.getState() != MelodyCapture::idle)
    {
        finishMelodyCapture();
        return;
    }

    // The checks are left to arm(), whose non-empty answer is the reason for refusing.
    const auto t = processor.transport.read();
    const auto refused = melody.arm (t);

    if (refused.isNotEmpty())
    {
        setMelodyCaptureMessage (refused);
        return;
    }

    info ("melody", "capture armed" + transportWords (t));
    setMelodyCaptureMessage ({});
}

void CaptureEvents::finishMelodyCapture()
{
    auto& melody = processor.melodyCapture;
    const auto t = processor.transport.read();
    // Read before take() ends the capture; the state comes back inside the take itself.
    const auto reachedLoopEnd = melody.hasReachedLoopEnd();
    const auto loopLength = melody.getLoopEndPpq() - melody.getLoopStartPpq();
    const auto take = melody.take();

    if (take.previousState == MelodyCapture::armed)
    {
        setMelodyCaptureMessage (t.isPlaying ? "Stopped before the loop came round" : "");
        return;
    }

    if (take.notes.empty())
    {
        setMelodyCaptureMessage ("No notes reached Quillark - put the MIDI on its track");
        return;
    }

    // Opened only once there are notes to store, so an empty capture creates no folder.
    if (! openCaptureFolder())
    {
        setMelodyCaptureMessage ("Could not create the captures folder");
        return;
    }

    const auto file = captureFolder.getChildFile ("Melody capture " + juce::String (++melodyCaptureCounter) + ".mid");
    const auto midiFile = melody_file::build (take.notes, t.bpm, t.timeSigNumerator, t.timeSigDenominator, loopLength);

    if (! melody_file::write (file, midiFile))
    {
        setMelodyCaptureMessage ("Could not write the melody file");
        return;
    }

    info ("melody", "capture kept " + juce::String ((int) take.notes.size()) + " note(s) over " + juce::String (loopLength)
                        + " ppq as " + file.getFileName() + (reachedLoopEnd ? "" : ", cut short"));

    // The reverse of the audio order: the file is handed over before the closing "melodyCapture"
    // event is sent.
    if (options.onMelodyTake)
        options.onMelodyTake (file);

    setMelodyCaptureMessage (reachedLoopEnd ? "" : "Stopped before the loop ended - the melody is what played until then");
}

void CaptureEvents::setMelodyCaptureMessage (const juce::String& message)
{
    warnIfSet ("melody", message);
    melodyCaptureMessage = message;
    melodyCaptureMessageTime = now();
    sendMelodyCaptureState (true);
}

void CaptureEvents::sendMelodyCaptureState (bool force)
{
    const auto& melody = processor.melodyCapture;
    const auto state = (int) melody.getState();
    const auto progress = melody.getProgress();

    // Progress is a fraction of the loop, so an unforced update waits for about one hundredth of
    // its length.
    if (! force && state == lastMelodyState && std::abs (progress - lastMelodyProgress) < 0.01)
        return;

    lastMelodyState = state;
    lastMelodyProgress = progress;

    const auto bpm = processor.transport.read().bpm;
    const auto loopLength = melody.getLoopEndPpq() - melody.getLoopStartPpq();

    auto* payload = new juce::DynamicObject();
    payload->setProperty ("state", pageState (state));
    // Half of a 16 ppq loop at 120 bpm is 0.5 * 16 * 60 / 120 = 4 s.
    payload->setProperty ("recordedSeconds", bpm > 0.0 ? progress * loopLength * 60.0 / bpm : 0.0);
    payload->setProperty ("message", melodyCaptureMessage);
    view.emit ("melodyCapture", juce::var (payload));
}

void CaptureEvents::timerTick()
{
    const auto expired = [this] (const juce::String& message, juce::uint32 setAt)
    {
        // The unsigned difference stays right when the counter wraps: set 1000 ms before the wrap
        // and read 1000 ms after it, a message is 2000 ms old.
        return message.isNotEmpty() && now() - setAt > messageMs;
    };

    // Finishing comes before the expiry check, so a message set here carries a fresh time and is
    // not cleared in the same tick.
    if (processor.captureEngine.getState() == CaptureEngine::finished)
        finishCapture();

    const bool captureCleared = expired (captureMessage, captureMessageTime);

    if (captureCleared)
        captureMessage.clear();

    // Forced when a message was just cleared, since the emptied text alone would not count as a
    // change.
    sendCaptureState (captureCleared);

    if (processor.melodyCapture.getState() == MelodyCapture::finished)
        finishMelodyCapture();

    const bool melodyCleared = expired (melodyCaptureMessage, melodyCaptureMessageTime);

    if (melodyCleared)
        melodyCaptureMessage.clear();

    sendMelodyCaptureState (melodyCleared);
}

} // namespace quill_ark
