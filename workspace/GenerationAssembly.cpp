/*
 * Builds a generation run from the page's payload in two stages. prepare reads the settings, plans
 * the melody, and matches the named context clips and references with the workspace; writeUploads
 * and writeMelody then make the files without needing the workspace again. The Prepared record
 * carries the request, the plans and one possible refusal between them, so prepare has to come
 * first. A refusal means the run is not sent, and the last functions turn it into a code and a
 * message.
 */
#include "workspace/GenerationAssembly.h"

#include "foundation/CancelToken.h"
#include "foundation/FileNames.h"
#include "foundation/Log.h"
#include "services/LibraryItems.h"
#include "workspace/MelodyRender.h"
#include "workspace/RangeExport.h"
#include "workspace/RegularFile.h"

#include <cmath>
#include <limits>

namespace quill_ark::generation_assembly
{

namespace
{
constexpr int melodyStreamBufferBytes = 16384;
/** The melody's own longest length, rendered when no context duration is
    given. */
constexpr double longestMelodySeconds = 300.0;

void logLine (log::Level level, const juce::String& message)
{
    if (log::isEnabled (level))
        log::write (level, "gen", message);
}

// Tells a key sent with a zero or empty value from one left out, which settingsOf and
// planContextClip treat differently.
bool has (const juce::var& payload, const char* key)
{
    return payload.hasProperty (juce::Identifier (key));
}

/** Any plain value as text; missing, objects and lists read as empty. */
juce::String textOf (const juce::var& payload, const char* key)
{
    const auto value = payload.getProperty (juce::Identifier (key), {});
    return value.isObject() || value.isArray() ? juce::String() : value.toString();
}

// NaN and infinity give the fallback, as does a value that is missing, an object or a list. Text
// is converted by var itself: "120" reads as 120, and text that holds no number reads as 0, not as
// the fallback.
double numberOf (const juce::var& value, double fallback = 0.0)
{
    if (value.isVoid() || value.isUndefined() || value.isObject() || value.isArray())
        return fallback;

    const auto number = (double) value;
    return std::isfinite (number) ? number : fallback;
}

int integerOf (const juce::var& value, int fallback)
{
    return library::clampedInteger (value, fallback, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
}

// Halves move away from zero: 2.5 gives 3 and -2.5 gives -3.
juce::int64 roundHalfAway (double value)
{
    return (juce::int64) std::llround (value);
}

// -1 means the payload had no such list, which is not the same as an empty list with 0 entries;
// writeUploads logs its counts only from 0 up.
int namedCount (const juce::Array<juce::var>* elements)
{
    return elements != nullptr ? elements->size() : -1;
}

/** The clips to upload; a generated clip wholly inside the range is handed
    out as a drag hands it, any other is a range of its file to copy. */
std::vector<Upload> planContext (const juce::Array<juce::var>& elements, WorkspaceState& workspace, const Materials& materials)
{
    std::vector<Upload> uploads;

    for (const auto& element : elements)
    {
        const auto plan = planContextClip (workspace, element);

        if (plan.kind == ClipPlan::missing)
        {
            logLine (log::warn, "Context clip " + juce::String (plan.id) + " named by the page is missing or not ready; not uploading it");
            continue;
        }

        if (plan.kind == ClipPlan::outside)
        {
            logLine (log::debug, "Context clip " + juce::String (plan.id) + " lies outside the Context range; not uploading it");
            continue;
        }

        // The index is used only after the two checks above, because a missing plan never set it.
        auto& clip = workspace.clips[plan.index];
        // The plan's first and last hold sample positions only for a cut; the branches below deal
        // with a whole clip.
        Upload upload { plan.id, clip.file, true, {}, plan.first, plan.last, plan.startTime, plan.duration };

        if (plan.kind == ClipPlan::whole && clip.generated)
        {
            upload.copy = false;
            upload.file = materials.forDrag (clip, {});
        }
        else if (plan.kind == ClipPlan::whole)
        {
            // Whole means the whole clip, not the whole file: the clip's own trim still applies,
            // so its samples are passed on as the range to copy.
            upload.first = clip.startSample;
            upload.last = clip.endSample;
        }

        uploads.push_back (upload);
    }

    return uploads;
}

/** The references to upload: a reference used whole goes as its own file,
    any other as a range of it to copy. */
std::vector<Upload> planReferences (const juce::Array<juce::var>& elements, const WorkspaceState& workspace)
{
    std::vector<Upload> uploads;

    for (const auto& element : elements)
    {
        const auto id = integerOf (element["id"], -1);
        const WorkspaceState::AudioReference* reference = nullptr;

        // The search runs to the end, so of two references with the same id the later one is
        // taken.
        for (const auto& r : workspace.references)
            if (r.id == id)
                reference = &r;

        if (reference == nullptr)
        {
            logLine (log::warn, "reference " + juce::String (id) + " named by the page is not held here; it will not be uploaded");
            continue;
        }

        const auto wholeLength = roundHalfAway (reference->sourceDurationSeconds * reference->sampleRate);
        // With 10 s at 48000 Hz the whole length is 480000 samples: start 0 with end 480000 or -1
        // sends the file itself, while end 479999 asks for a copy. A negative end stands for the
        // end of the file.
        const auto whole = reference->startSample <= 0 && (reference->endSample < 0 || reference->endSample >= wholeLength);
        uploads.push_back ({ id, reference->file, ! whole, reference->file, reference->startSample, reference->endSample });
    }

    return uploads;
}

/** The upload's file, its range copied first when it is one. */
range_export::Copy fileOf (const Upload& upload, const juce::File& folder, const RangeCopier& copier, juce::AudioFormatManager& formats)
{
    // Asked before each file, so a stop also takes effect between uploads that need no copying.
    if (api::shouldStop())
        return { {}, range_export::Failure::stopped, {} };

    // A copier handed in by the caller takes the place of range_export::copy; an empty one selects
    // it.
    if (upload.copy)
        return copier != nullptr ? copier (formats, folder, upload.source, upload.first, upload.last)
                                 : range_export::copy (formats, folder, upload.source, upload.first, upload.last, {});

    // A file that goes as it is must still be there, and be a file.
    if (upload.file != juce::File() && upload.file.existsAsFile())
        return { upload.file, range_export::Failure::none, {} };

    // Nothing at the path counts as gone, while something there that is not a file, such as a
    // folder, counts as unreadable. The two lead to different messages.
    const auto gone = upload.file == juce::File() || ! upload.file.exists();
    return { {}, gone ? range_export::Failure::gone : range_export::Failure::unreadable, upload.file.getFullPathName() + " is not a file" };
}

/** Hands each upload's file to `add`, in order, until one cannot be
    prepared: that one becomes the run's refusal ("<what> <id>" in the
    log) and the rest are not written. */
void writeEach (const std::vector<Upload>& uploads, const char* what, Prepared& prepared, const RangeCopier& copier,
                juce::AudioFormatManager& formats, const std::function<void (const Upload&, const juce::File&)>& add)
{
    for (const auto& upload : uploads)
    {
        // This also covers the second list: writeUploads calls here for the references even after
        // a context clip was refused.
        if (prepared.refusal.has_value())
            return;

        const auto made = fileOf (upload, prepared.folder, copier, formats);

        if (made.failure == range_export::Failure::none && made.file != juce::File())
        {
            add (upload, made.file);
            continue;
        }

        // A stop is not the material's fault, so it leaves no refusal. The caller has to ask
        // api::shouldStop as well before taking a missing refusal as success.
        if (made.failure == range_export::Failure::stopped || api::shouldStop())
            return;

        // The refusal names the source rather than the copy, since that is the file the user
        // knows.
        prepared.refusal = Refusal { what, upload.id, upload.source, made.failure, made.detail };
        logLine (log::error, juce::String (what) + " " + juce::String (upload.id) + " could not be prepared for upload, so the run is not sent: "
                                 + made.detail);
    }
}

/** The melody's refusal, logged: the run is not sent without it. */
Refusal melodyRefusal (const juce::File& midi, range_export::Failure failure, const juce::String& why)
{
    // The melody has no id, hence the -1 below; the final true makes refusalCode and
    // refusalMessage choose their melody wording.
    logLine (log::error, "the melody " + file_names::readable (midi.getFileName()) + " " + why + ", so the run is not sent");
    return Refusal { "melody", -1, midi, failure, why, true };
}
} // namespace

// Finds the ready clip with the element's id and intersects its time span with the Context range,
// if one is set. When no clip fits, the plan goes back with nothing but its id filled in.
ClipPlan planContextClip (const WorkspaceState& workspace, const juce::var& element)
{
    ClipPlan plan;
    plan.id = integerOf (element["id"], -1);

    for (size_t i = 0; i < workspace.clips.size(); ++i)
    {
        const auto& clip = workspace.clips[i];

        // Unready clips are passed over and the search goes on, so a failed download's record,
        // which has id 0, is never planned.
        if (clip.id != plan.id || ! clip.ready)
            continue;

        // The page's position wins over the clip's own, even at 0, because the test is for the key
        // and not for its value.
        const auto startTime = has (element, "startTime") ? numberOf (element["startTime"]) : clip.startSeconds;
        const auto end = startTime + clip.durationSeconds;
        const auto& range = workspace.contextRange;
        const auto lo = range.set ? std::max (range.startSeconds, startTime) : startTime;
        const auto hi = range.set ? std::min (range.endSeconds, end) : end;

        plan.index = i;
        plan.startTime = lo;
        plan.duration = hi - lo;

        // Spans that merely touch are outside: a clip ending at 4 s and a range starting at 4 s
        // give hi equal to lo. Past this test, the clip is whole exactly when the range moved
        // neither of its edges.
        if (hi <= lo)
            plan.kind = ClipPlan::outside;
        else if (startTime >= lo && end <= hi)
            plan.kind = ClipPlan::whole;
        else
        {
            plan.kind = ClipPlan::cut;
            // A clip at 10 s lasting 8 s, with a range of 12 to 15 s, gives lo 12 and hi 15. At
            // 48000 Hz and startSample 0, first is 2 s or 96000, and last is 96000 + 144000 =
            // 240000. Counting last from first keeps the length equal to the rounded duration.
            plan.first = clip.startSample + roundHalfAway ((lo - startTime) * clip.sampleRate);
            plan.last = plan.first + roundHalfAway ((hi - lo) * clip.sampleRate);
        }

        return plan;
    }

    return plan;
}

GenerationRequest settingsOf (const juce::var& payload)
{
    GenerationRequest request;
    request.requestId = textOf (payload, "requestId");
    request.promptMode = textOf (payload, "promptMode");
    request.contextDuration = numberOf (payload["contextDuration"]);
    request.genre = textOf (payload, "genre");
    request.bpm = numberOf (payload["bpm"]);
    request.timeSignature = textOf (payload, "timeSignature");
    request.key = textOf (payload, "key");
    request.chatText = textOf (payload, "chatText");
    request.language = textOf (payload, "language");

    // This setting, the instruments and the stem count are touched only when the page sent the
    // key, so leaving one out stays distinct from sending 0 or an empty list. The settings above
    // read as empty or 0 in both cases.
    if (has (payload, "variations"))
        request.variations = integerOf (payload["variations"], 0);

    if (has (payload, "instruments"))
    {
        // A value that is not a list still sets an empty list. An object or list among the names
        // becomes an empty string, so the other names keep their positions.
        juce::StringArray instruments;

        if (const auto* list = payload["instruments"].getArray())
            for (const auto& name : *list)
                instruments.add (name.isObject() || name.isArray() ? juce::String() : name.toString());

        request.instruments = instruments;
    }

    if (has (payload, "stemsCount"))
        request.stemsCount = integerOf (payload["stemsCount"], 0);

    return request;
}

// The hash of the full path keeps melodies of the same name in different folders apart, while the
// same melody gets the same name each time, so planMelody can clear its earlier render.
juce::String melodyUploadName (const juce::String& fullPath)
{
    return "melody-" + juce::String::toHexString ((juce::int64) fullPath.hashCode64()) + "-upload.wav";
}

// Gives an upload, a refusal, or neither when no melody was asked for or none is loaded. The
// request must already hold the settings, because its contextDuration decides the length.
MelodyPlan planMelody (const juce::var& payload, const WorkspaceState& workspace, const Materials& materials,
                       GenerationRequest& request)
{
    const auto& melody = workspace.melody;

    if (! (bool) payload.getProperty ("melody", false) || melody.path == juce::File())
        return {};

    request.melodyName = melody.path.getFileName();
    request.transpose = melody.semitones;

    // The page shows this melody and asked for it: without its file the
    // run does not go at all, rather than without the melody.
    if (! isRegularFile (melody.path))
        return { std::nullopt, melodyRefusal (melody.path, range_export::Failure::gone, "is no longer there") };

    MelodyUpload upload;
    upload.midi = melody.path;
    upload.bpm = materials.melodyBpm();
    upload.semitones = melody.semitones;
    // A context of 30 s gives 30 padded seconds; 0, which is also how a missing duration reads,
    // gives the longest melody length without padding.
    upload.padded = request.contextDuration > 0.0;
    upload.seconds = upload.padded ? request.contextDuration : longestMelodySeconds;

    // The melody goes with a run's context, which is never longer: a longer
    // duration would only fill memory and disk with silence.
    if (upload.seconds > longestContextSeconds)
    {
        logLine (log::warn, "melody cut to " + juce::String (longestContextSeconds, 2) + " s: the page asked for a context of "
                                + juce::String (upload.seconds, 2) + " s");
        upload.seconds = longestContextSeconds;
    }

    const auto folder = materials.exportFolder();

    if (folder == juce::File())
        return { std::nullopt, melodyRefusal (melody.path, range_export::Failure::notWritten, "has no export folder to be rendered into") };

    upload.target = folder.getChildFile (melodyUploadName (melody.path.getFullPathName()));
    folder.createDirectory();

    // An earlier render must go, because FileOutputStream opens an existing file at its end and
    // would append to it. The folder test comes first since deleteFile also removes an empty
    // folder.
    if (upload.target.isDirectory() || (upload.target.exists() && ! upload.target.deleteFile()))
        return { std::nullopt, melodyRefusal (melody.path, range_export::Failure::notWritten,
                                              "cannot be rendered into " + upload.target.getFullPathName()) };

    return { upload, std::nullopt };
}

bool renderMelody (const MelodyUpload& upload)
{
    auto rendered = false;

    {
        // The stream has its own scope so that the file is closed before a failed render is
        // deleted.
        juce::FileOutputStream out (upload.target, melodyStreamBufferBytes);

        if (! out.openedOk())
            return false;

        rendered = renderMidiMelody (upload.midi, upload.bpm, upload.semitones, upload.seconds, upload.padded, out);
        out.flush();
        // The status is read after the flush, because buffered bytes may fail to reach a full disk
        // only then.
        rendered = rendered && out.getStatus().wasOk();
    }

    if (! rendered)
        upload.target.deleteFile(); // nothing half-written is left to be taken for a melody

    return rendered;
}

Prepared prepare (const juce::var& payload, WorkspaceState& workspace, const Materials& materials)
{
    Prepared prepared;
    prepared.request = settingsOf (payload);

    // First: a run refused for its melody hands out no clip as a drag.
    auto melody = planMelody (payload, workspace, materials, prepared.request);
    prepared.melody = std::move (melody.upload);
    prepared.refusal = std::move (melody.refusal);

    // A refused run comes back without uploads, counts or folder, so check the refusal before
    // using the rest.
    if (prepared.refusal.has_value())
        return prepared;

    // Both pointers look into the payload and are null when the entry is missing or not a list;
    // that kind is then not planned and its count is -1.
    const auto* context = payload["context"].getArray();
    const auto* references = payload["references"].getArray();
    prepared.contextNamed = namedCount (context);
    prepared.referencesNamed = namedCount (references);

    if (context != nullptr)
        prepared.context = planContext (*context, workspace, materials);

    if (references != nullptr)
        prepared.references = planReferences (*references, workspace);

    prepared.folder = materials.exportFolder();
    return prepared;
}

// Fills the request in the page's order, context before references. A refusal or a stop can leave
// it partly filled, so it is complete only when neither happened.
void writeUploads (Prepared& prepared, const RangeCopier& copier, juce::AudioFormatManager& formats)
{
    auto& request = prepared.request;

    writeEach (prepared.context, "Context clip", prepared, copier, formats, [&] (const Upload& upload, const juce::File& file)
    {
        // Duration and start time are those left after the Context range was applied: 3 s at 12 s
        // for a clip at 10 s cut to 12 to 15 s.
        request.context.add ({ upload.id, file, upload.duration, upload.startTime });
    });

    writeEach (prepared.references, "reference", prepared, copier, formats, [&] (const Upload&, const juce::File& file)
    {
        request.references.add (file);
    });

    if (prepared.refusal.has_value() || api::shouldStop())
        return;

    if (prepared.contextNamed >= 0)
        logLine (log::debug, "Context: " + juce::String (request.context.size()) + " of " + juce::String (prepared.contextNamed)
                                 + " clip(s) named by the page will be uploaded");

    if (prepared.referencesNamed >= 0)
        logLine (log::debug, "references: " + juce::String (request.references.size()) + " of "
                                 + juce::String (prepared.referencesNamed) + " named by the page will be uploaded");
}

// Sets the request's melody only after a full render, so the path never leads to a partial file.
// The source is checked again because time may pass between planning and rendering.
void writeMelody (Prepared& prepared)
{
    if (! prepared.melody.has_value())
        return;

    const auto& melody = *prepared.melody;

    // Gone since Generate was pressed.
    if (! isRegularFile (melody.midi))
    {
        prepared.refusal = melodyRefusal (melody.midi, range_export::Failure::gone, "is no longer there");
        return;
    }

    if (renderMelody (melody))
    {
        prepared.request.melody = melody.target;
        return;
    }

    // A false from renderMelody does not say why; when a stop was asked for, that is taken as the
    // cause and no refusal is recorded.
    if (api::shouldStop())
        return;

    prepared.refusal = melodyRefusal (melody.midi, range_export::Failure::unreadable, "could not be rendered");
}

juce::String refusalFileName (const Refusal& refusal)
{
    return file_names::readable (refusal.source.getFileName());
}

juce::String refusalCode (const Refusal& refusal)
{
    if (refusal.melody)
    {
        switch (refusal.failure)
        {
            case range_export::Failure::gone: return "melodyGone";
            case range_export::Failure::notWritten: return "melodyNotWritten";
            // The cases without a code of their own are listed instead of using a default, so a
            // compiler can warn when Failure gains a value.
            case range_export::Failure::none:
            case range_export::Failure::unreadable:
            case range_export::Failure::empty:
            case range_export::Failure::stopped: break;
        }

        return "melodyNotRendered";
    }

    switch (refusal.failure)
    {
        case range_export::Failure::gone: return "materialGone";
        case range_export::Failure::unreadable: return "materialUnreadable";
        case range_export::Failure::empty: return "materialEmpty";
        // A refusal can carry none: writeEach also refuses a copy that reports no failure but
        // hands back an empty File.
        case range_export::Failure::none:
        case range_export::Failure::notWritten:
        case range_export::Failure::stopped: break;
    }

    return "materialNotWritten";
}

// Groups the failures as refusalCode does, so a change to one needs the same change in the other.
// The closing words about tokens hold because a refused run is not sent; do not use this text for
// a run that was.
juce::String refusalMessage (const Refusal& refusal)
{
    const auto file = "\"" + refusalFileName (refusal) + "\"";
    juce::String why;

    if (refusal.melody)
    {
        if (refusal.failure == range_export::Failure::gone)
            return "Not sent: the melody " + file + " is no longer where it was loaded from. No tokens were used.";

        if (refusal.failure == range_export::Failure::notWritten)
            return "Not sent: the audio of the melody in " + file + " could not be written (its folder refused it). No tokens were used.";

        return "Not sent: the melody in " + file + " could not be rendered (is it still a MIDI file? is the disk full?). No tokens were used.";
    }

    switch (refusal.failure)
    {
        case range_export::Failure::gone: why = file + " is no longer where it was added from."; break;
        case range_export::Failure::unreadable: why = file + " can no longer be read as audio."; break;
        case range_export::Failure::empty: why = "the range chosen in " + file + " holds no audio."; break;
        case range_export::Failure::none:
        case range_export::Failure::notWritten:
        case range_export::Failure::stopped: why = "the trimmed copy of " + file + " could not be written (is the disk full?)."; break;
    }

    return "Not sent: " + why + " No tokens were used.";
}

} // namespace quill_ark::generation_assembly
