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
#include "workspace/RegularFile.h"

#include <juce_events/juce_events.h>

#include <cmath>

namespace quill_ark
{
namespace
{
using Reference = WorkspaceState::AudioReference;

/** The reference as its file reads: the whole file, or its middle 30
    seconds when longer than 30.05 s; the unreadable form (rate 0, end -1)
    when no reader opens. Only a regular file is opened. */
Reference measure (const juce::File& file, juce::AudioFormatManager& formats)
{
    Reference r;
    r.file = file;

    if (! isRegularFile (file))
        return r;

    const std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    if (reader == nullptr || reader->sampleRate <= 0.0)
        return r;

    const auto rate = reader->sampleRate;
    const auto n = reader->lengthInSamples;
    const auto d = (double) n / rate;

    if (d > ReferenceEvents::longestUncutSeconds)
    {
        // Half the excess, rounded to a tenth of a second.
        const auto startSeconds = std::round ((d - ReferenceEvents::cutSeconds) * 5.0) / 10.0;
        r.startSample = std::llround (startSeconds * rate);
        r.endSample = std::min<juce::int64> (r.startSample + std::llround (rate * ReferenceEvents::cutSeconds), n);
        r.durationSeconds = (double) (r.endSample - r.startSample) / rate;
    }
    else
    {
        r.startSample = 0;
        r.endSample = n;
        r.durationSeconds = d;
    }

    r.sourceDurationSeconds = d;
    r.sampleRate = rate;
    return r;
}

juce::String plainNumber (double value)
{
    return value == std::floor (value) ? juce::String ((juce::int64) value) : juce::String (value);
}

juce::var toJson (const Reference& r)
{
    const auto stamp = file_stamp::of (r.file);
    const auto size = r.file.existsAsFile() ? (juce::int64) stamp.size : (juce::int64) 0;
    // The file's version in the addresses: the page, which keeps what it
    // fetched by address, fetches again once the file changed.
    const auto version = "v=" + file_stamp::token (stamp);
    auto uploadBytes = size;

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
    o->setProperty ("trimEndSeconds", r.sampleRate > 0.0 && r.endSample >= 0 ? (double) r.endSample / r.sampleRate
                                                                              : r.sourceDurationSeconds);
    o->setProperty ("audioUrl", r.durationSeconds > 0.0 ? root + "reference-audio/" + juce::String (r.id) + ".wav?" + version + "&range="
                                                              + juce::String (r.startSample) + "-" + juce::String (r.endSample)
                                                        : juce::String());
    o->setProperty ("sourceAudioUrl", r.sourceDurationSeconds > 0.0
                                          ? root + "reference-source-audio/" + juce::String (r.id) + ".wav?" + version
                                          : juce::String());
    return juce::var (o);
}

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

void ReferenceEvents::addReferences (const juce::StringArray& paths, juce::String reason, bool mayCount)
{
    JUCE_ASSERT_MESSAGE_THREAD

    const auto setReason = [&reason] (const char* r)
    {
        if (reason.isEmpty())
            reason = r;
    };

    const bool withMelody = melodyIsPresent (melody);
    const auto most = (std::size_t) (withMelody ? limitWithMelody : limit);
    bool added = false;

    for (const auto& path : paths)
    {
        if (references.size() >= most)
        {
            setReason (withMelody ? "melodyLimit" : "limit");
            break;
        }

        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (path);

        if (! drops::hasSupportedExtension (file))
        {
            setReason ("format");
            continue;
        }

        // Paths are compared as the file system does: case-sensitively.
        if (std::any_of (references.begin(), references.end(), [&file] (const Reference& r) { return r.file == file; }))
        {
            setReason ("duplicate");
            continue;
        }

        // Decoding a whole file to count its length takes seconds: never
        // here.
        audio_lengths::KnownLengthsOnly knownLengthsOnly;
        auto reference = measure (file, formats);

        if (knownLengthsOnly.refusedACount() && mayCount)
        {
            countInBackground (file);
            continue;
        }

        if (reference.sourceDurationSeconds > 0.0 && reference.sourceDurationSeconds < shortestSeconds)
        {
            setReason ("tooShort");
            continue;
        }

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

void ReferenceEvents::countInBackground (const juce::File& file)
{
    lengths.post ([weak = juce::WeakReference<ReferenceEvents> (this), file]
    {
        // Format managers are not shared between threads; opening counts and
        // remembers the length.
        juce::AudioFormatManager ownFormats;
        registerAudioFormats (ownFormats);

        if (isRegularFile (file))
            openStoppableReader (ownFormats, file);

        if (api::shouldStop())
            return;

        guarded::callAsync ("reference", "a reference's counted length", [weak, file]
        {
            if (auto* self = weak.get())
                self->addReferences ({ file.getFullPathName() }, {}, false);
        });
    }, file.getFullPathName());
}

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

    if (r == nullptr || r->sampleRate <= 0.0)
        return;

    const double startSeconds = payload.getProperty ("startSeconds", 0.0);
    const double endSeconds = payload.getProperty ("endSeconds", 0.0);
    const auto total = std::llround (r->sourceDurationSeconds * r->sampleRate);
    const auto start = juce::jlimit<juce::int64> (0, total, std::llround (startSeconds * r->sampleRate));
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

        end = start + std::llround (cutSeconds * r->sampleRate);
    }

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

void ReferenceEvents::forget()
{
    JUCE_ASSERT_MESSAGE_THREAD
    references.clear();
}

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
