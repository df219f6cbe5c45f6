/*
 * Keeps the workspace's audio references and the page in step: page events, drops and changed
 * files edit one list, and an edit that takes effect sends that whole list again, except through
 * forget(), which stays silent. Files come in through addReferences; one whose length must be
 * counted goes to the worker and then back through the same checks. A changed file goes from
 * fileChanged to the worker and on to remeasured. The worker holds copies and a weak reference,
 * and hands its results to the message thread, so the list needs no lock.
 */
#include "workspace/ReferenceEvents.h"

#include "foundation/AudioFormats.h"
#include "foundation/AudioLengths.h"
#include "foundation/FileStamp.h"
#include "foundation/Guarded.h"
#include "foundation/Log.h"
#include "foundation/StoppableReading.h"
#include "page/PageAddress.h"
#include "workspace/DropRefusal.h"
#include "workspace/MelodyEvents.h"
#include "workspace/ReferenceMeasure.h"
#include "workspace/RegularFile.h"

#include <juce_events/juce_events.h>

#include <cmath>

namespace quill_ark
{
namespace
{
using Reference = WorkspaceState::AudioReference;

// A whole number is printed without a fraction, so a rate of 44100.0 reads 44100 in the log, while
// 11025.5 keeps its decimals.
juce::String plainNumber (double value)
{
    return value == std::floor (value) ? juce::String ((juce::int64) value) : juce::String (value);
}

// Reads the file's stamp afresh at each call, so the addresses name the file as it is now, not as
// it was when measured. A reference that could not be read has durations of 0 and so gets empty
// addresses.
juce::var toJson (const Reference& r)
{
    const auto stamp = file_stamp::of (r.file);
    const auto size = r.file.existsAsFile() ? (juce::int64) stamp.size : (juce::int64) 0;
    // The file's version in the addresses: the page, which keeps what it
    // fetched by address, fetches again once the file changed.
    const auto version = "v=" + file_stamp::token (stamp);
    auto uploadBytes = size;

    // An estimate by share of time: 30 s of a 200 s file of 60,000,000 bytes gives 9,000,000. A
    // source length of 0 skips this, which also keeps the division from a zero divisor.
    if (r.sourceDurationSeconds > 0.0 && r.durationSeconds < r.sourceDurationSeconds)
        uploadBytes = (juce::int64) ((double) size * std::max (r.durationSeconds, 0.0) / r.sourceDurationSeconds);

    const juce::String root (page_address::root);
    auto* o = new juce::DynamicObject();
    o->setProperty ("id", r.id);
    o->setProperty ("name", r.file.getFileName());
    o->setProperty ("durationSeconds", r.durationSeconds);
    o->setProperty ("sourceDurationSeconds", r.sourceDurationSeconds);
    o->setProperty ("uploadBytes", uploadBytes);
    o->setProperty ("trimStartSeconds", r.sampleRate > 0.0 ? (double) r.startSample / r.sampleRate : 0.0);
    // An end sample of -1 marks a reference that was not read; its trim end falls back to the
    // source's length.
    o->setProperty ("trimEndSeconds", r.sampleRate > 0.0 && r.endSample >= 0 ? (double) r.endSample / r.sampleRate
                                                                              : r.sourceDurationSeconds);
    // The range is part of the address, so a new crop of an unchanged file has a new address too.
    // The source's address below leaves it out, since a crop does not change the whole file.
    o->setProperty ("audioUrl", r.durationSeconds > 0.0 ? root + "reference-audio/" + juce::String (r.id) + ".wav?" + version + "&range="
                                                              + juce::String (r.startSample) + "-" + juce::String (r.endSample)
                                                        : juce::String());
    o->setProperty ("sourceAudioUrl", r.sourceDurationSeconds > 0.0
                                          ? root + "reference-source-audio/" + juce::String (r.id) + ".wav?" + version
                                          : juce::String());
    return juce::var (o);
}

// The pointer leads into the vector: adding or removing a reference may leave it dangling, so it
// is used at once and not kept. Null when no reference has the id.
Reference* find (std::vector<Reference>& references, int id)
{
    for (auto& r : references)
        if (r.id == id)
            return &r;

    return nullptr;
}
} // namespace

ReferenceEvents::ReferenceEvents (PageView& v, WorkspaceState& workspace, juce::AudioFormatManager& f, FileDialogs& d)
    : view (v), references (workspace.references), nextReferenceId (workspace.nextReferenceId), melody (workspace.melody),
      formats (f), dialogs (d)
{
}

// The handlers capture a bare `this`, so this object has to be alive whenever the page raises one
// of these events.
void ReferenceEvents::registerHandlers()
{
    view.addListener ("importReferences", [this] (const juce::var&) { importReferences(); });
    view.addListener ("removeReference", [this] (const juce::var& payload) { removeReference (payload); });
    view.addListener ("trimReference", [this] (const juce::var& payload) { trimReference (payload); });
    view.addListener ("clearReferences", [this] (const juce::var&) { clearReferences(); });
}

void ReferenceEvents::addDroppedReferences (const juce::StringArray& paths, juce::String reason)
{
    addReferences (paths, std::move (reason), true);
}

// Takes the files one by one; a refused file does not stop those after it, except at the limit.
// `mayCount` is true for a first attempt and false when countInBackground hands a file back, which
// keeps a file that cannot be counted from going round for ever.
void ReferenceEvents::addReferences (const juce::StringArray& paths, juce::String reason, bool mayCount)
{
    JUCE_ASSERT_MESSAGE_THREAD

    const auto setReason = [&reason] (const char* r)
    {
        // The first reason stays, the caller's before any found here: a text file followed by a
        // duplicate reports only "format".
        if (reason.isEmpty())
            reason = r;
    };

    const bool withMelody = melodyIsPresent (melody);
    const auto most = (std::size_t) (withMelody ? limitWithMelody : limit);
    bool added = false;

    for (const auto& path : paths)
    {
        // Checked anew for each file, so files added earlier in the same drop count: with four
        // references and no melody, a drop of four valid files adds two and stops at the third.
        // Nothing after it could fit either, hence the break.
        if (references.size() >= most)
        {
            setReason (withMelody ? "melodyLimit" : "limit");
            break;
        }

        // A relative path is taken from the working directory; an absolute one is used as it
        // stands.
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (path);

        if (! drops::hasSupportedExtension (file))
        {
            setReason ("format");
            continue;
        }

        // Paths are compared as the file system does: case-sensitively.
        if (std::any_of (references.begin(), references.end(), [&file] (const Reference& r) { return r.file == file; }))
        {
            // The list already holds what this call has added, so a path given twice in one drop
            // is refused the second time.
            setReason ("duplicate");
            continue;
        }

        // Decoding a whole file to count its length takes seconds: never
        // here.
        audio_lengths::KnownLengthsOnly knownLengthsOnly;
        auto reference = reference_measure::measure (file, formats);

        // Nothing is reported for this file yet; its checks run again once it is counted. Without
        // `mayCount` a refused count falls through and the file is judged by what measure()
        // returned.
        if (knownLengthsOnly.refusedACount() && mayCount)
        {
            countInBackground (file);
            continue;
        }

        // A length of 0 means the file could not be read, not that it is short: such a file passes
        // and is listed without addresses. One of 1.9 s is refused.
        if (reference.sourceDurationSeconds > 0.0 && reference.sourceDurationSeconds < shortestSeconds)
        {
            setReason ("tooShort");
            continue;
        }

        // Taken only after the last check, so a refused file uses up no id.
        reference.id = nextReferenceId++;

        if (log::isEnabled (log::info))
            log::write (log::info, "reference", "reference " + juce::String (reference.id) + " added: " + file.getFileName() + " "
                                                    + juce::String (reference.durationSeconds, 2) + "s of "
                                                    + juce::String (reference.sourceDurationSeconds, 2) + "s @ "
                                                    + plainNumber (reference.sampleRate) + " Hz");

        references.push_back (reference);
        added = true;
    }

    if (added)
        sendReferences();

    drops::sendRejectedDrop (view, "reference", reason);
}

// Opens the file on the worker just for the length this leaves remembered; the reader itself is
// dropped. The file then goes through addReferences again in full, because the list may have
// filled up, gained the same file or been joined by a melody meanwhile. A counted file can
// therefore end up behind files dropped after it.
void ReferenceEvents::countInBackground (const juce::File& file)
{
    lengths.post ([weak = juce::WeakReference<ReferenceEvents> (this), file]
    {
        // Format managers are not shared between threads; opening counts and
        // remembers the length.
        juce::AudioFormatManager ownFormats;
        registerAudioFormats (ownFormats);

        // A path that is no regular file is not opened, yet still goes back to addReferences,
        // which lists it as unreadable.
        if (isRegularFile (file))
            openStoppableReader (ownFormats, file);

        if (api::shouldStop())
            return;

        guarded::callAsync ("reference", "a reference's counted length", [weak, file]
        {
            // Looked up on the message thread, when the call runs: this object may have been
            // destroyed since the job was posted.
            if (auto* self = weak.get())
                self->addReferences ({ file.getFullPathName() }, {}, false);
        });
    }, file.getFullPathName());
}

// Chosen files take the same way as dropped ones, with the same checks and refusals; a reason from
// the dialog itself is also reported as a rejected drop.
void ReferenceEvents::importReferences()
{
    JUCE_ASSERT_MESSAGE_THREAD

    chooser.open (dialogs, { "Add audio references", drops::supportedWildcard(), true, dialog_folders::audio, {} },
                  [this] (const juce::Array<juce::File>& chosen)
                  {
                      juce::StringArray paths;

                      for (const auto& file : chosen)
                          paths.add (file.getFullPathName());

                      addDroppedReferences (paths, {});
                  },
                  [this] (const juce::String& reason) { drops::sendRejectedDrop (view, "reference", reason); });
}

void ReferenceEvents::removeReference (const juce::var& payload)
{
    JUCE_ASSERT_MESSAGE_THREAD

    const int id = payload.getProperty ("id", -1);
    // The size before and after tells whether the id was found, so an unknown id sends nothing.
    const auto before = references.size();
    references.erase (std::remove_if (references.begin(), references.end(), [id] (const Reference& r) { return r.id == id; }),
                      references.end());

    if (references.size() < before)
        sendReferences();
}

void ReferenceEvents::trimReference (const juce::var& payload)
{
    JUCE_ASSERT_MESSAGE_THREAD

    auto* r = find (references, payload.getProperty ("id", -1));

    // A rate of 0 marks an unreadable reference: seconds could not be turned into samples, and the
    // new length below would be divided by 0.
    if (r == nullptr || r->sampleRate <= 0.0)
        return;

    const double startSeconds = payload.getProperty ("startSeconds", 0.0);
    const double endSeconds = payload.getProperty ("endSeconds", 0.0);
    // In a 60 s file at 48000 Hz the total is 2,880,000 samples, and a crop from 10 to 20 s
    // becomes 480,000 to 960,000.
    const auto total = std::llround (r->sourceDurationSeconds * r->sampleRate);
    const auto start = juce::jlimit<juce::int64> (0, total, std::llround (startSeconds * r->sampleRate));
    // The end is limited from below by the start, so a reversed range becomes an empty one and is
    // ignored below instead of being swapped. A start past the file's end comes out empty as well.
    auto end = endSeconds > 0.0 ? juce::jlimit<juce::int64> (start, total, std::llround (endSeconds * r->sampleRate)) : total;

    if (end <= start)
    {
        if (log::isEnabled (log::warn))
            log::write (log::warn, "gen", "reference " + juce::String (r->id) + ": ignoring an empty crop");

        return;
    }

    // A reference is 30 s at the most, as the page's crop editor keeps it
    // (but for its reset to the whole file); a longer range, from that reset
    // or a forged event, would have the reference's audio route and its
    // upload copy decode and hold all of an hour-long file.
    if (end - start > std::llround (longestUncutSeconds * r->sampleRate))
    {
        if (log::isEnabled (log::warn))
            log::write (log::warn, "gen", "reference " + juce::String (r->id) + ": a crop of "
                                              + juce::String ((double) (end - start) / r->sampleRate, 2)
                                              + "s is longer than a reference may be; keeping its first "
                                              + plainNumber (cutSeconds) + "s");

        // At 48000 Hz a crop of 30.04 s (1,441,920 samples) stays whole, while one of 31 s is cut
        // to 1,440,000. The new end lies before the old one, so it stays inside the file.
        end = start + std::llround (cutSeconds * r->sampleRate);
    }

    // Start, end and length change together, as the page is sent all three. The file's stamp
    // stays, since cropping reads nothing; a measuring under way will refit this crop, not the one
    // before it.
    r->startSample = start;
    r->endSample = end;
    r->durationSeconds = (double) (end - start) / r->sampleRate;

    if (log::isEnabled (log::info))
        log::write (log::info, "gen", "reference " + juce::String (r->id) + " cropped to " + juce::String (r->durationSeconds, 2)
                                          + "s, range " + juce::String (start) + ".." + juce::String (end) + " of "
                                          + juce::String (total));

    sendReferences();
}

void ReferenceEvents::clearReferences()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (references.empty())
        return;

    forget();
    sendReferences();
}

// Ids in `remeasuring` are left: a result that still arrives finds no reference and is dropped.
void ReferenceEvents::forget()
{
    JUCE_ASSERT_MESSAGE_THREAD
    references.clear();
}

// References being measured are left out, since fileChanged would turn them down until the result
// is in.
void ReferenceEvents::addFilesToRecheck (std::vector<FileRecheck::Entry>& files) const
{
    for (const auto& r : references)
        if (remeasuring.count (r.id) == 0)
            files.push_back ({ r.id, r.file, r.measuredFrom });
}

// Starts one measuring per reference at a time. The id is inserted as the last part of the test,
// so it is marked only when a job is really posted. The new stamp passed in is not used: measure()
// takes its own just before reading, which also covers a further change in between.
void ReferenceEvents::fileChanged (const FileRecheck::Entry& was, const FileStamp&)
{
    JUCE_ASSERT_MESSAGE_THREAD

    const auto* r = find (references, was.id);

    // Gone, or measured since the look.
    if (r == nullptr || r->file != was.file || r->measuredFrom != was.seen || ! remeasuring.insert (was.id).second)
        return;

    if (log::isEnabled (log::info))
        log::write (log::info, "reference", "reference " + juce::String (was.id) + ": " + was.file.getFileName()
                                                + " changed since it was measured; measuring it again");

    lengths.post ([weak = juce::WeakReference<ReferenceEvents> (this), id = was.id, file = was.file]
    {
        // Format managers are not shared between threads; a length that
        // must be counted is counted here.
        juce::AudioFormatManager ownFormats;
        registerAudioFormats (ownFormats);
        auto now = reference_measure::measure (file, ownFormats);
        // measure() knows only the file, so the id is put back for remeasured to find the
        // reference by.
        now.id = id;

        if (api::shouldStop())
            return;

        guarded::callAsync ("reference", "a reference measured again", [weak, now]
        {
            if (auto* self = weak.get())
                self->remeasured (now);
        });
    }, {}, [weak = juce::WeakReference<ReferenceEvents> (this), id = was.id]
    {
        // No thread to measure on: a later look tries again.
        guarded::callAsync ("reference", "a reference not measured again", [weak, id]
        {
            if (auto* self = weak.get())
                self->remeasuring.erase (id);
        });
    });
}

void ReferenceEvents::remeasured (Reference now)
{
    // Done before any return, or an id whose reference has gone would stay marked.
    remeasuring.erase (now.id);
    auto* r = find (references, now.id);

    // Removed meanwhile, or the list cleared and refilled.
    if (r == nullptr || r->file != now.file)
        return;

    *r = reference_measure::measuredAgain (*r, std::move (now));

    // The reference stays in the list although its file no longer reads, so a later look can find
    // the file back and measure it again.
    if (r->sampleRate <= 0.0)
    {
        if (log::isEnabled (log::warn))
            log::write (log::warn, "reference", "reference " + juce::String (r->id) + ": " + r->file.getFullPathName()
                                                    + " is gone or no longer reads as audio");
    }
    else if (log::isEnabled (log::info))
    {
        log::write (log::info, "reference", "reference " + juce::String (r->id) + " is now " + juce::String (r->durationSeconds, 2)
                                                + "s of " + juce::String (r->sourceDurationSeconds, 2) + "s @ "
                                                + plainNumber (r->sampleRate) + " Hz: " + r->file.getFileName());
    }

    sendReferences();
}

// Sends the full list each time, also when it is empty, so the page can replace what it shows.
// Each call looks up every file's stamp on disk.
void ReferenceEvents::sendReferences()
{
    juce::Array<juce::var> list;

    for (const auto& r : references)
        list.add (toJson (r));

    auto* payload = new juce::DynamicObject();
    payload->setProperty ("references", list);
    view.emit ("references", juce::var (payload));
}

} // namespace quill_ark
