/*
 * Records one pass of the loop as notes timed in beats from the loop start. The state drives
 * everything: arm clears the take and fixes the loop points, process moves from armed to capturing
 * at the loop start and to finished at its end, on a stop or on a jump back, and take copies the
 * notes out and returns to idle.
 */
#include "MelodyCapture.h"

namespace quill_ark
{

MelodyCapture::MelodyCapture()
{
    notes.fill (Note {});
}

double MelodyCapture::getProgress() const noexcept
{
    const auto length = loopEndPpq.load() - loopStartPpq.load();
    // Before the first arm both loop points are 0, so this test also avoids a division by zero.
    return length > 0.0 ? juce::jlimit (0.0, 1.0, recordedBeats.load() / length) : 0.0;
}

juce::String MelodyCapture::arm (const TransportSnapshot::Values& transport)
{
    // Both refusals return before anything is changed, so a capture already under way goes on as
    // it was.
    if (! transport.isLoopAvailable())
        return "Set a loop in the DAW to capture the melody";

    if (transport.loopLengthSeconds() > maxLoopSeconds)
        return "Loop is too long - a melody takes at most " + juce::String ((int) maxLoopSeconds / 60) + " minutes";

    const TryLock::ScopedLockType sl (lock);
    noteCount = 0;
    heldNote.fill (-1);
    lastPpq = 0.0;
    wasPlaying = false;
    loopStartPpq.store (transport.loopStartPpq);
    loopEndPpq.store (transport.loopEndPpq);
    recordedBeats.store (0.0);
    reachedLoopEnd.store (false);
    state.store (armed);
    return {};
}

// heldNote maps a note number to its index in notes, or -1 when none is held; only the end time is
// written here.
void MelodyCapture::endNote (int noteNumber, double at) noexcept
{
    if (heldNote[(size_t) noteNumber] >= 0)
        notes[(size_t) heldNote[(size_t) noteNumber]].endBeats = at;
}

void MelodyCapture::process (const juce::MidiBuffer& midi, int numFrames, double sampleRate,
                             const TransportSnapshot::Values& transport) noexcept
{
    if (numFrames < 1)
        return;

    // Nothing armed or capturing: no lock. Arming sets the state last,
    // under the lock, so a block that sees it armed finds the whole take
    // once it holds the lock.
    const auto before = state.load (std::memory_order_relaxed);

    if (before == idle || before == finished)
        return;

    const TryLock::ScopedTryLockType tryLock (lock);

    if (! tryLock.isLocked())
        return;

    // The state is read again under the lock, since take may have set it to idle after the first
    // read.
    const auto current = state.load();

    if (current == idle || current == finished)
        return;

    const auto span = transport.blockSpan (numFrames, sampleRate);

    if (! span)
        return;

    const auto samplesPerQuarter = span->samplesPerQuarter;
    const auto ppq = span->start;
    const auto blockEnd = span->end;
    const auto loopStart = loopStartPpq.load();
    const auto loopEnd = loopEndPpq.load();

    const bool playing = transport.countsAsPlaying();
    // The previous block's values are copied before they are overwritten; the test for a jump back
    // needs them.
    const auto previousPpq = lastPpq;
    const auto previousPlaying = wasPlaying;
    lastPpq = ppq;
    wasPlaying = playing;

    if (! playing)
    {
        // A stop ends a running capture with what it has so far, while an armed one keeps waiting
        // for playback.
        if (current == capturing)
        {
            reachedLoopEnd.store (false);
            state.store (finished);
        }

        return;
    }

    if (current == armed)
    {
        if (! span->arrivesAt (loopStart))
            return;

        state.store (capturing);
    }
    else if (previousPlaying && previousPpq > ppq)
    {
        // A jump back: the loop came round before its end was seen.
        reachedLoopEnd.store (true);
        // This block's MIDI belongs to the next pass, so it is left unread and recordedBeats keeps
        // the previous block's value.
        state.store (finished);
        return;
    }

    for (const auto event : midi)
    {
        // With 24000 samples per quarter and a block starting at 8.0, an event at sample 6000 lies
        // at 8.25; for a loop starting at 4.0 it is stored as 4.25.
        const auto position = ppq + event.samplePosition / samplesPerQuarter;

        // An event exactly at the loop end is left out, as it falls in the next pass. The size
        // test guards the read of the third byte below.
        if (position < loopStart || position >= loopEnd || event.numBytes < 3)
            continue;

        const auto t = position - loopStart;
        // The mask drops the channel, so the same note number on two channels shares one heldNote
        // entry.
        const auto status = event.data[0] & 0xf0;
        const auto noteNumber = event.data[1] & 0x7f;
        const auto velocity = event.data[2] & 0x7f;

        // A note-on with velocity 0 goes to the release branch, since MIDI treats it as a
        // note-off.
        if (status == 0x90 && velocity > 0)
        {
            // A repeated note-on closes the sounding note of that number.
            endNote (noteNumber, t);

            if (noteCount < maxNotes)
            {
                notes[(size_t) noteCount] = Note { t, -1.0, noteNumber, velocity };
                heldNote[(size_t) noteNumber] = noteCount++;
            }
        }
        else if (status == 0x80 || status == 0x90)
        {
            endNote (noteNumber, t);
            heldNote[(size_t) noteNumber] = -1;
        }
    }

    // The last block may run past the loop end, so the length is cut there.
    recordedBeats.store (std::min (loopEnd, blockEnd) - loopStart);

    if (blockEnd >= loopEnd)
    {
        reachedLoopEnd.store (true);
        state.store (finished);
    }
}

MelodyCapture::Take MelodyCapture::take()
{
    Take result;
    // Room for the full table is allocated before the lock is taken, so copying does not allocate
    // while process is kept out.
    result.notes.reserve ((size_t) maxNotes);

    const TryLock::ScopedLockType sl (lock);
    result.previousState = (State) state.exchange (idle);

    if (result.previousState == armed)
        return result;

    const auto recorded = recordedBeats.load();

    for (int i = 0; i < noteCount; ++i)
    {
        auto note = notes[(size_t) i];

        // A note never closed still has the end -1, which is below its start: start 2.0 with 4.0
        // beats recorded ends at 4.0.
        if (note.startBeats > note.endBeats)
            note.endBeats = recorded;

        if (note.endBeats > note.startBeats)
            result.notes.push_back (note);
    }

    noteCount = 0;
    return result;
}

} // namespace quill_ark
