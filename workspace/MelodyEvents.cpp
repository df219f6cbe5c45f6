/*
 * Manages the workspace's single MIDI melody and tells the page about it. A dropped or chosen file
 * goes through setMelody(), which checks it before replacing the current one, and later events
 * change its settings, remove it or react to a changed file. sendMelody() reports the state and
 * records in sentFrom the file stamp it was built from; addFilesToRecheck() passes that stamp on
 * and fileChanged() compares it to discard outdated results. Code that changes the melody must
 * therefore call sendMelody() afterwards, or the page and the stamp fall behind.
 */
#include "workspace/MelodyEvents.h"

#include "foundation/FileStamp.h"
#include "foundation/Log.h"
#include "page/PageAddress.h"
#include "workspace/DropRefusal.h"
#include "workspace/MidiFileReading.h"
#include "workspace/RegularFile.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>

#include <cfenv>
#include <cmath>

namespace quill_ark
{
namespace
{
bool hasMidiExtension (const juce::File& file)
{
    const auto extension = file.getFileExtension().toLowerCase();
    return extension == ".mid" || extension == ".midi";
}

/** Why the file cannot be the melody; empty when it can. Only a regular
    file of a bounded size is opened, so neither a pipe, a device nor a huge
    file blocks the message thread. A file that does not read as MIDI says
    why in the log. */
juce::String refusalFor (const juce::File& file)
{
    if (! isRegularFile (file))
        return "notMidi";

    if (midi_reading::isTooLarge (file))
        return "tooLarge";

    juce::String whyNot;
    const auto midi = midi_reading::read (file, &whyNot);

    if (! midi.has_value())
    {
        if (log::isEnabled (log::warn))
            log::write (log::warn, "melody", file.getFileName() + " does not read as MIDI: " + whyNot);

        return "notMidi";
    }

    // A file can be valid MIDI and still be refused: with no sounding notes, or with more than
    // maxNotes. Exactly maxNotes is accepted.
    const auto notes = midi_reading::countSoundingNotes (*midi);

    if (notes == 0)
        return "noNotes";

    return notes > midi_reading::maxNotes ? juce::String ("tooManyNotes") : juce::String();
}

} // namespace

bool melodyIsPresent (const WorkspaceState::Melody& melody)
{
    return isRegularFile (melody.path);
}

namespace melody_address
{
// A polynomial hash with factor 101 whose 64-bit overflow wraps, as unsigned arithmetic allows.
// The path "/a" gives 47 * 101 + 97 = 4844, so "12ec". It puts a fixed name for the path into the
// address without the path itself.
juce::String pathHash (const juce::File& file)
{
    juce::uint64 hash = 0;

    for (auto text = file.getFullPathName().getCharPointer(); ! text.isEmpty();)
        hash = hash * 101u + (juce::uint64) text.getAndAdvance();

    return juce::String::toHexString ((juce::int64) hash);
}

juce::int64 hundredths (double value)
{
    // The default rounding mode rounds halves to the even neighbour; the
    // mode is set explicitly in case a host changed it.
    const auto previous = std::fegetround();
    // Halves must round the same way each time, because the result becomes part of an address:
    // 120.125 gives 12012.5 and so 12012. The previous mode is restored below, since it belongs to
    // the whole thread.
    std::fesetround (FE_TONEAREST);
    const auto rounded = std::nearbyint (value * 100.0);
    std::fesetround (previous);
    return (juce::int64) rounded;
}
} // namespace melody_address

MelodyEvents::MelodyEvents (PageView& v, WorkspaceState& workspace, std::function<double()> tempo, FileDialogs& d)
    : view (v), melody (workspace.melody), hostTempo (std::move (tempo)), dialogs (d)
{
}

void MelodyEvents::registerHandlers()
{
    view.addListener ("importMelody", [this] (const juce::var&) { importMelody(); });
    view.addListener ("removeMelody", [this] (const juce::var&) { removeMelody(); });
    view.addListener ("setMelodySettings", [this] (const juce::var& payload) { setMelodySettings (payload); });
}

// Takes the first path with a MIDI extension and ignores the others. Until the file has passed
// every check nothing is changed, so a refused drop leaves the current melody in place.
void MelodyEvents::setMelody (const juce::StringArray& paths)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (paths.isEmpty())
        return;

    juce::File chosen;

    for (const auto& path : paths)
    {
        const juce::File file (path);

        if (hasMidiExtension (file))
        {
            chosen = file;
            break;
        }
    }

    if (chosen == juce::File())
    {
        // No path qualified, so the refusal names the first one.
        drops::sendRejectedDrop (view, "melody", "format", drops::midiSupported(), juce::File (paths[0]).getFileName());
        return;
    }

    if (const auto reason = refusalFor (chosen); reason.isNotEmpty())
    {
        if (log::isEnabled (log::warn))
            log::write (log::warn, "melody", "refused melody " + chosen.getFileName() + ": " + reason);

        drops::sendRejectedDrop (view, "melody", reason, drops::midiSupported(), chosen.getFileName());
        return;
    }

    // The settings and adjustments belonged to the previous melody; the new one starts without
    // them, even when it is the same file again.
    melody.settings = juce::var();
    melody.bpm = 0.0;
    melody.semitones = 0.0;
    melody.path = chosen;

    if (log::isEnabled (log::info))
        log::write (log::info, "melody", "melody set: " + chosen.getFileName());

    sendMelody();
    drops::sendRejectedDrop (view, "melody", {});
}

void MelodyEvents::importMelody()
{
    JUCE_ASSERT_MESSAGE_THREAD

    chooser.open (
        dialogs, { "Add a MIDI melody", "*.mid;*.midi", false, dialog_folders::midi, {} },
        [this] (const juce::Array<juce::File>& chosen)
        {
            // Goes through setMelody() so that a chosen file meets the same checks as a dropped
            // one. An empty choice leaves the melody alone.
            if (! chosen.isEmpty())
                setMelody (juce::StringArray (chosen.getFirst().getFullPathName()));
        },
        [this] (const juce::String& reason) { drops::sendRejectedDrop (view, "melody", reason, drops::midiSupported()); });
}

void MelodyEvents::removeMelody()
{
    JUCE_ASSERT_MESSAGE_THREAD
    forget();
    sendMelody();
}

// Clears the state without telling the page; the callers send the melody afterwards.
void MelodyEvents::forget()
{
    JUCE_ASSERT_MESSAGE_THREAD
    melody.settings = juce::var();
    melody.bpm = 0.0;
    melody.semitones = 0.0;
    melody.path = juce::File();
}

// True means that a melody was set, its file has gone and the page has already been told. False
// covers both no melody and one still present.
bool MelodyEvents::forgetIfGone()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (melody.path == juce::File() || melodyIsPresent (melody))
        return false;

    if (log::isEnabled (log::info))
        log::write (log::info, "melody", "melody " + melody.path.getFileName() + " is no longer there; forgetting it");

    forget();
    sendMelody();
    return true;
}

void MelodyEvents::setMelodySettings (const juce::var& payload)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (! melodyIsPresent (melody))
        return;

    const auto adjustment = payload["adjustment"];
    melody.settings = payload["settings"];
    // A missing value reads as 0, which for the tempo means no tempo of its own, so melodyBpm()
    // falls back to the host's. Values outside the range are clamped: 1500 becomes 999, and a
    // negative tempo becomes 0.
    melody.bpm = juce::jlimit (0.0, 999.0, static_cast<double> (adjustment["bpm"]));
    melody.semitones = juce::jlimit (-24.0, 24.0, static_cast<double> (adjustment["semitones"]));
    sendMelody();
}

// The melody's own tempo comes first, then the host's, then 120, so the result is above zero even
// without a host tempo.
double MelodyEvents::melodyBpm() const
{
    if (melody.bpm > 0.0)
        return melody.bpm;

    const auto host = hostTempo != nullptr ? hostTempo() : 0.0;
    return host > 0.0 ? host : 120.0;
}

void MelodyEvents::addFilesToRecheck (std::vector<FileRecheck::Entry>& files) const
{
    if (melody.path != juce::File())
        files.push_back ({ 0, melody.path, sentFrom });
}

void MelodyEvents::fileChanged (const FileRecheck::Entry& was, const FileStamp&)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (melody.path != was.file || sentFrom != was.seen)
        return;

    if (log::isEnabled (log::info))
        log::write (log::info, "melody", "melody " + was.file.getFileName() + " changed since it was shown; showing it again");

    // forgetIfGone() sends the melody itself when it returns true, so sending here as well would
    // emit the event twice.
    if (! forgetIfGone())
        sendMelody();
}

void MelodyEvents::sendMelody()
{
    auto* payload = new juce::DynamicObject();
    // Taken before the address is built, so that the token in the address and the stamp used by
    // later rechecks are the same. It is updated even when there is no melody to show.
    sentFrom = file_stamp::of (melody.path);

    if (melodyIsPresent (melody))
    {
        const auto& file = melody.path;
        // The file's version in the address: the page asks again for notes
        // and audio once the file changed, however its times were left.
        const auto stem = juce::String (page_address::root) + "melody/" + melody_address::pathHash (file) + "-"
                        + file_stamp::token (sentFrom);

        auto* adjustment = new juce::DynamicObject();
        adjustment->setProperty ("bpm", melody.bpm);
        adjustment->setProperty ("semitones", melody.semitones);

        auto* entry = new juce::DynamicObject();
        entry->setProperty ("name", file.getFileName());
        entry->setProperty ("url", stem + ".mid");
        // Uses the tempo in effect, while the adjustment above carries the stored one. With no
        // tempo of its own, a host at 120 and -2 semitones, the address ends in
        // "-b12000-s-200.wav", so another tempo or pitch gives another address.
        entry->setProperty ("audioUrl", stem + "-b" + juce::String (melody_address::hundredths (melodyBpm())) + "-s"
                                            + juce::String (melody_address::hundredths (melody.semitones)) + ".wav");
        entry->setProperty ("adjustment", juce::var (adjustment));
        entry->setProperty ("settings", melody.settings);
        payload->setProperty ("melody", juce::var (entry));
    }

    // Without a usable melody the payload goes out as an empty object, with no "melody" property.
    view.emit ("melody", juce::var (payload));
}

} // namespace quill_ark
