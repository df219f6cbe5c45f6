// The kept-downloads index of a heavy user, 100,000 kept stems (each a file
// of its own), as the message thread meets it: a drag of a generated stem
// (found, moved and remembered), a library page of 100 stems and a stem
// batch ("downloadStems") of 100 stems, half of them kept. Each baseline is
// the whole-file read and parse each of them once made on the message
// thread. The worker's share (reading a changed file, merging and writing,
// making room) is given in the notes. Each figure is the worst of its runs.

#include "KeptBench.h"

#include "foundation/Utf8Text.h"
#include "plugin/LibraryEvents.h"
#include "plugin/RecordingPageView.h"
#include "services/KeptDownloads.h"
#include "services/KeptIndexFile.h"
#include "services/KeptIndexStore.h"
#include "services/StemDownloader.h"
#include "workspace/DragExports.h"

#include <memory>
#include <optional>

namespace quill_ark::bench
{
using namespace kept;

namespace
{
    constexpr int stemsPerLookUp = 100;

    /** Half the uris kept (every 2,000th stem, none of the oldest, which a
        full index forgets first), half never. */
    juce::StringArray lookedUpUris()
    {
        juce::StringArray uris;

        for (int i = 0; i < stemsPerLookUp; ++i)
            uris.add (i % 2 == 0 ? uriOf (i * 1000 + 500) : "s3://quillark-stems/runs/new/stems/stem-" + juce::String (i) + ".wav");

        return uris;
    }

    /** A figure whose baseline is the old look-up's cost: the whole file
        read and parsed. Measured nothing unless it read the whole index. */
    Figure figureAgainstWholeFileRead (const juce::File& indexFile)
    {
        int entries = 0;
        Figure f;
        f.unit = "ms";
        f.baseline = worstMs ([&]
        {
            const auto index = KeptIndex::fromText (utf8::loadFile (indexFile, KeptIndex::maxBytes));
            entries = index.has_value() ? index->size() : -1;
        }, 3);
        f.baselineName = "the whole index read and parsed";
        f.goal = "under 50 ms on the message thread";

        if (entries != keptStems)
            f.nothingMeasured = "the index read " + juce::String (entries) + " entries, not " + juce::String (keptStems);

        return f;
    }
} // namespace

Measurement keptDrag()
{
    return { "kept-drag", "the message thread's share of three drags of fresh stems out of the window, 100,000 stems kept, ms", []
    {
        const InHeavyUsersHome home;
        auto f = figureAgainstWholeFileRead (home.user.indexFile());

        WorkspaceState workspace;
        juce::AudioFormatManager formats;
        InstanceExportFolder exportFolder;
        DragExports exports (workspace, formats, exportFolder);
        const auto read = runWhenCurrent ([] (const KeptIndexSnapshot&) {});
        auto kept = 0;
        double workerMs = 0.0;

        for (int i = 0; i < 3; ++i)
        {
            WorkspaceState::DroppedClip clip;
            clip.file = StemDownloader::rootFolder().getChildFile ("bench/request/stem-" + juce::String (i) + ".wav");
            clip.file.getParentDirectory().createDirectory();
            clip.file.replaceWithText ("RIFF");
            clip.ready = clip.generated = true;
            clip.tag = "s3://quillark-stems/runs/dragged/stems/stem-" + juce::String (i) + ".wav";
            clip.setName = "Dragged";

            const auto start = juce::Time::getMillisecondCounterHiRes();
            const auto file = exports.materialiseForDrag (clip, "Bass " + juce::String (i));
            f.value = juce::jmax (f.value, millisecondsSince (start));

            // The worker's merge, room and write, waited for here.
            const auto writeStart = juce::Time::getMillisecondCounterHiRes();
            KeptDownloads::flush();
            workerMs = juce::jmax (workerMs, millisecondsSince (writeStart));
            kept += file.isAChildOf (home.user.scratch.folder.getChildFile ("Music/Quillark/Dragged")) ? 1 : 0;
        }

        const auto written = kept_index_file::read (home.user.indexFile()).index.value_or (KeptIndex());
        const auto remembered = written.contains ("s3://quillark-stems/runs/dragged/stems/stem-2.wav");

        if (! read || kept != 3)
            f.nothingMeasured = ! read ? "the index was never read" : juce::String (kept) + " of 3 drags kept their stem";

        f.met = f.value < goalMs && remembered && written.size() == keptStems;
        f.note += juce::String (kept) + " of 3 stems kept, " + (remembered ? "remembered" : "NOT REMEMBERED") + ", the index at "
                  + juce::String (written.size()) + " entries; the worker took up to " + juce::String (juce::roundToInt (workerMs))
                  + " ms more to merge, make room and write";
        return f;
    } };
}

Measurement keptLibraryPage()
{
    return { "kept-library", "a library page of 100 stems, half kept, 100,000 stems kept: the answer and its kept stems, on the message thread, ms", []
    {
        struct CountingAdopter final : KeptClipAdopter
        {
            int adopted = 0;
            bool adoptKeptClip (const juce::String&, const juce::File&) override { return ++adopted > 0; }
        };

        const InHeavyUsersHome home;
        auto f = figureAgainstWholeFileRead (home.user.indexFile());

        juce::Array<juce::var> items;

        for (const auto& uri : lookedUpUris())
        {
            auto* item = new juce::DynamicObject();
            item->setProperty ("uuid", uri.hashCode64());
            item->setProperty ("uri", uri);
            items.add (juce::var (item));
        }

        auto* object = new juce::DynamicObject();
        object->setProperty ("items", items);
        const juce::var answer (object);

        RecordingPageView view;
        CountingAdopter adopter;
        LibraryEvents::Options options;
        options.adopter = &adopter;
        LibraryEvents events (view, options);
        const auto read = runWhenCurrent ([] (const KeptIndexSnapshot&) {});

        f.value = worstMs ([&] { events.getService().onAnswer (answer); }, 3);
        const auto adoptedEach = adopter.adopted / 3;

        // Another process keeps a stem and writes the index: the next page
        // waits for the worker's reading, not the message thread.
        std::make_shared<KeptIndexStore> (home.user.indexFile())->change ({ "s3://quillark-stems/runs/other/stems/stem-0.wav", home.user.keptFileOf (0).getFullPathName() },
                                                                        KeptIndexStore::Fold::now);
        adopter.adopted = 0;
        const auto start = juce::Time::getMillisecondCounterHiRes();
        events.getService().onAnswer (answer);
        const auto changedMs = millisecondsSince (start);

        const auto adoptedAgain = pumpUntil ([&] { return adopter.adopted >= adoptedEach; });
        const auto rereadMs = millisecondsSince (start);

        if (! read || adoptedEach != stemsPerLookUp / 2 || ! adoptedAgain)
            f.nothingMeasured = ! read ? "the index was never read" : "the pages adopted " + juce::String (adoptedEach) + " and "
                                                                         + juce::String (adopter.adopted) + " of the "
                                                                         + juce::String (stemsPerLookUp / 2) + " kept stems";

        f.met = f.value < goalMs && changedMs < goalMs;
        f.note += juce::String (adoptedEach) + " of " + juce::String (stemsPerLookUp) + " stems adopted; after another process wrote the index: "
                  + juce::String (changedMs, 1) + " ms on the message thread, the stems adopted " + juce::String (juce::roundToInt (rereadMs))
                  + " ms later once the worker read it";
        return f;
    } };
}

Measurement keptStemBatch()
{
    return { "kept-stems", "a stem batch (\"downloadStems\") of 100 stems, half kept, 100,000 stems kept: kept ones adopted, the rest queued, ms", []
    {
        const InHeavyUsersHome home;
        auto f = figureAgainstWholeFileRead (home.user.indexFile());

        juce::Array<juce::var> stems;

        for (const auto& uri : lookedUpUris())
        {
            auto* stem = new juce::DynamicObject();
            stem->setProperty ("uri", uri);
            stem->setProperty ("id", "stem-" + juce::String (stems.size()));
            stems.add (juce::var (stem));
        }

        auto* object = new juce::DynamicObject();
        object->setProperty ("sessionUuid", "bench");
        object->setProperty ("requestUuid", "bench");
        object->setProperty ("stems", stems);
        const juce::var payload (object);

        const KeptDownloads::Holder keptDownloads;
        const auto read = runWhenCurrent ([] (const KeptIndexSnapshot&) {});
        juce::Array<StemDownloader::Stem> batch;
        auto adopted = 0;

        // The "downloadStems" handler's work, as it runs on the message thread.
        f.value = worstMs ([&]
        {
            adopted = 0;
            KeptDownloads::whenCurrent ([&] (const KeptIndexSnapshot& index)
            {
                batch = StemDownloader::batchFromPayload (payload, index, [&] (const juce::String&, const juce::File&) { return ++adopted > 0; });
            });
        }, 3);

        if (! read || adopted != stemsPerLookUp / 2 || batch.size() != stemsPerLookUp / 2)
            f.nothingMeasured = ! read ? "the index was never read" : "the batch adopted " + juce::String (adopted) + " and queued "
                                                                         + juce::String (batch.size()) + " of " + juce::String (stemsPerLookUp)
                                                                         + " stems, not half of each";

        f.met = f.value < goalMs;
        f.note += juce::String (adopted) + " stems adopted, " + juce::String (batch.size()) + " queued";
        return f;
    } };
}

} // namespace quill_ark::bench
