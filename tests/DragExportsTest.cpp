/*
 * Checks the files that drags and uploads hand out: ranges cut from a source file, and downloaded
 * stems moved into the user's music folder. materialiseRange gives the source itself or a copy in
 * a folder named after the source's state and the range, and later calls reuse that copy while
 * both are unchanged. materialiseForDrag moves a stem to its lasting place, indexes it and notes
 * the move so it can be rolled back. Throughout, files already handed out or owned by the user
 * must stay as they are.
 */
#include "support/AudioFixtures.h"
#include "support/DownloadedStems.h"
#include "support/ExportsHome.h"
#include "support/LogCapture.h"
#include "support/RewriteKeepingTimes.h"
#include "support/TemporaryFolder.h"

#include "foundation/AudioFormats.h"
#include "services/KeptDownloads.h"
#include "workspace/DragExports.h"
#include "workspace/ExportFolders.h"
#include "workspace/RangeExport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace quill_ark;
using namespace quill_ark::testing;

namespace
{
constexpr int sourceLength = 1000;
constexpr double sourceRate = 44100.0;

// Tells a rewritten file from one that was replaced, which path and content cannot. Zero means the
// file could not be examined.
ino_t inodeOf (const juce::File& file)
{
    struct stat info {};
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 ? info.st_ino : 0;
}

class DragExportsTest : public ::testing::Test,
                        protected ExportsHome
{
protected:
    void SetUp() override
    {
        // Growing the vector would move the clips and leave those references dangling, so a test
        // may hold at most 16.
        workspace.clips.reserve (16); // the tests hold references to clips they add
        ASSERT_TRUE (source.getParentDirectory().createDirectory());
        ASSERT_TRUE (writeWav (source, sourceLength));
    }

    bool writeWav (const juce::File& file, int samples)
    {
        juce::WavAudioFormat wav;
        return writeAudioFile (wav, file, makeSine (2, samples, sourceRate), sourceRate, 16);
    }

    /** The folder of a range export of `source` as it is now, relative to the folder it is written to. */
    juce::String rangeFolder (juce::int64 first, juce::int64 end) const
    {
        // Reads the source's state at the time of the call, so a call made after the source was
        // rewritten names another folder.
        return range_export::folderName (source, range_export::sourceState (source), first, end);
    }

    /** The source written again with other audio of the same length. */
    bool rewriteSource()
    {
        juce::WavAudioFormat wav;
        // Passing a third of the rate to the generator gives a sine of another pitch with the same
        // number of samples, so the file differs in content but not in length.
        return writeAudioFile (wav, source, makeSine (2, sourceLength, sourceRate / 3), sourceRate, 16);
    }

    /** The source's bytes overwritten in place (same inode, same size) with
        other audio, its times then put back as tools that keep file times
        put them (see rewriteKeepingTimes). */
    bool rewriteSourceKeepingItsTimes()
    {
        const auto other = source.getSiblingFile ("other audio.wav");
        juce::WavAudioFormat wav;

        if (! writeAudioFile (wav, other, makeSine (2, sourceLength, sourceRate / 5), sourceRate, 16))
            return false;

        const auto audio = bytesOf (other);
        // The size has to match before the overwrite, and the bytes are read back afterwards, so
        // true means that the audio really did change.
        return (juce::int64) audio.getSize() == source.getSize() && rewriteKeepingTimes (source, audio) && bytesOf (source) == audio;
    }

    juce::MemoryBlock bytesOf (const juce::File& file)
    {
        juce::MemoryBlock data;
        file.loadFileAsData (data);
        return data;
    }

    // Gives -1 for a file that cannot be opened as audio, which matches no expected length.
    juce::int64 lengthOf (const juce::File& file)
    {
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        return reader == nullptr ? -1 : reader->lengthInSamples;
    }

    // The reference points into workspace.clips and holds as long as the reserved space is not
    // used up.
    WorkspaceState::DroppedClip& addStem (const juce::String& fileName, const juce::String& uri, const juce::String& setName)
    {
        return addDownloadedStem (workspace, home.get(), fileName, uri, setName);
    }

    juce::File source { home / "sessions/Take.wav" };
};
} // namespace

TEST_F (DragExportsTest, RangesBecomeTheSourceOrACopyOfExactlyTheRangeUnderTheCleanedName)
{
    struct Case
    {
        juce::int64 start, end;
        const char* name;
        // Worked out when the table is built, so the source must not change while the cases run.
        juce::String expected; // "" for no file, "=" for the source itself, else relative to the instance's export folder
        // The sample of the source where the copy has to begin, after a negative start was raised
        // to 0.
        juce::int64 first = 0;
    };

    // An end that is -1, not after the start or beyond the file means the end of the file. The
    // whole range under the source's own name needs no copy, but a different case does. Names lose
    // their path, leading dots and what follows the last dot, so Take 1.2 becomes Take 1. A cut
    // gets its seconds added: samples 100 to 1000 at 44100 Hz are 0.002 to 0.023 s, hence
    // 0.00-0.02s. A start at or past the end gives no file.
    const Case cases[] = {
        { 0, -1, "", "=" },
        { 0, -1, "Take.wav", "=" },
        { 0, 5000, "", "=" },
        { 0, -1, ". . .", "=" },
        { 0, -1, "take.wav", rangeFolder (0, 1000) + "/take.wav" },
        { 0, -1, "Bass", rangeFolder (0, 1000) + "/Bass.wav" },
        { 0, -1, "Take 1.2", rangeFolder (0, 1000) + "/Take 1.wav" },
        { 0, -1, " .~Lead", rangeFolder (0, 1000) + "/Lead.wav" },
        { 0, -1, "../../escape", rangeFolder (0, 1000) + "/escape.wav" },
        { 0, -1, "Bass\nline\x7f", rangeFolder (0, 1000) + "/Bassline.wav" },
        { 100, -1, "", rangeFolder (100, 1000) + "/Take 0.00-0.02s.wav", 100 },
        { 100, 50, "", rangeFolder (100, 1000) + "/Take 0.00-0.02s.wav", 100 },
        { 500, -1, "Take.wav", rangeFolder (500, 1000) + "/Take 0.01-0.02s.wav", 500 },
        { 500, -1, "Bass 1.2", rangeFolder (500, 1000) + "/Bass 1 0.01-0.02s.wav", 500 },
        { -5, 200, "", rangeFolder (0, 200) + "/Take 0.00-0.00s.wav", 0 },
        { 2000, -1, "", "" },
        { 1000, -1, "", "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.start) + " " + juce::String (c.end) + " '" + c.name + "'");
        const auto result = exports.materialiseRange (source, c.start, c.end, c.name);

        if (c.expected.isEmpty())
        {
            EXPECT_EQ (result, juce::File());
            continue;
        }

        if (c.expected == "=")
        {
            EXPECT_EQ (result, source);
            continue;
        }

        ASSERT_EQ (result, exportFolder().getChildFile (c.expected));

        // Exactly the range's samples, as a 24-bit WAV.
        std::unique_ptr<juce::AudioFormatReader> copy (formats.createReaderFor (result));
        std::unique_ptr<juce::AudioFormatReader> original (formats.createReaderFor (source));
        ASSERT_NE (copy, nullptr);
        EXPECT_EQ (copy->bitsPerSample, 24u);
        EXPECT_EQ (copy->numChannels, 2u);

        juce::AudioBuffer<float> a (2, (int) copy->lengthInSamples), b (2, (int) copy->lengthInSamples);
        copy->read (&a, 0, a.getNumSamples(), 0, true, true);
        // Reads the source from the range's first sample, so both buffers line up index by index.
        original->read (&b, 0, b.getNumSamples(), c.first, true, true);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < a.getNumSamples(); i += 37)
                ASSERT_NEAR (a.getSample (ch, i), b.getSample (ch, i), 1.0e-4) << ch << " " << i;
    }

    // Nothing but finished copies and their records is left behind.
    EXPECT_TRUE (exportFolder().findChildFiles (juce::File::findFiles, true, "*.part").isEmpty());
    // The cut from 100 to 1000 holds 900 samples: the end is exclusive.
    EXPECT_EQ (lengthOf (exportFolder().getChildFile (rangeFolder (100, 1000) + "/Take 0.00-0.02s.wav")), 900);
    // The folder name starts with the source's name and the range in samples, so two cuts whose
    // rounded seconds agree still get different folders.
    EXPECT_TRUE (rangeFolder (100, 1000).startsWith ("Take_100_1000_"));
}

TEST (RangeExportNames, ACutIsNamedWithItsRangeInSeconds)
{
    struct Case
    {
        const char* base;
        juce::int64 first, end;
        double rate;
        const char* expected;
    };

    // Seconds are samples divided by the rate, rounded to two places: 4344000 / 48000 is 90.50,
    // and 99999 / 1000 rounds up to 100.00. Minutes and hours are not split off, so an hour reads
    // 3600.00.
    const Case cases[] = {
        { "guitar-loop", 0, 255780, 44100.0, "guitar-loop 0.00-5.80s" },
        { "Take", 4344000, 6000000, 48000.0, "Take 90.50-125.00s" },
        { "Pad", 1234, 5678, 1000.0, "Pad 1.23-5.68s" },
        { "Pad", 1995, 99999, 1000.0, "Pad 2.00-100.00s" },
        { "Hour", 441, 158760000, 44100.0, "Hour 0.01-3600.00s" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (range_export::rangeName (c.base, c.first, c.end, c.rate), c.expected);
}

TEST_F (DragExportsTest, ACopyHandedOutNeverChangesAndIsReusedOnlyWhileItAndItsSourceAreAsRecorded)
{
    const auto first = exports.materialiseRange (source, 100, -1, "");
    ASSERT_TRUE (first.existsAsFile());
    // Kept to the end of the test, to show that no later export touched this first copy.
    const auto written = inodeOf (first);
    const auto firstBytes = bytesOf (first);

    EXPECT_EQ (exports.materialiseRange (source, 100, -1, ""), first);
    EXPECT_EQ (inodeOf (first), written) << "an intact copy is not written again";

    // A copy is reused, or a file of its own is written; nothing handed out
    // before is replaced or changed.
    struct Change
    {
        const char* what;
        std::function<bool (const juce::File& copy)> apply;
        bool samePlace; // the copy comes back where the last one was
    };

    // The changes build on one another, each starting from the state the last one left. Changing
    // the source leads to a new folder, while deleting the copy leaves the source's state as it
    // was, so the copy returns to the same path.
    const Change changes[] = {
        { "source rewritten in place with other audio", [&] (const juce::File&) { return rewriteSource(); }, false },
        { "source replaced by a file of the same size and time",
          [&] (const juce::File&)
          {
              const auto time = source.getLastModificationTime();
              // A copy with the same bytes and time is moved over the source. It is still another
              // file, and that alone has to count as a changed source.
              const auto other = source.getSiblingFile ("other.wav");
              return source.copyFileTo (other) && other.setLastModificationTime (time) && other.moveFileTo (source);
          },
          false },
        { "source rewritten in place at the same size with its times put back (cp -p, touch -r)",
          [&] (const juce::File&) { return rewriteSourceKeepingItsTimes(); }, false },
        { "copy deleted", [] (const juce::File& copy) { return copy.deleteFile(); }, true },
    };

    for (const auto& change : changes)
    {
        SCOPED_TRACE (change.what);
        // Brings the copy up to date with the current source first, so that the change below is
        // the only difference between the two calls.
        const auto before = exports.materialiseRange (source, 100, -1, "");
        ASSERT_TRUE (before.existsAsFile());
        const auto beforeInode = inodeOf (before);
        const auto beforeBytes = bytesOf (before);
        ASSERT_TRUE (change.apply (before));

        const auto after = exports.materialiseRange (source, 100, -1, "");
        ASSERT_TRUE (after.existsAsFile());
        EXPECT_EQ (after.getFileName(), "Take 0.00-0.02s.wav");
        EXPECT_EQ (lengthOf (after), 900);
        EXPECT_EQ (after == before, change.samePlace);

        // Where the new copy has the old path, the old file was deleted and there is nothing left
        // to compare.
        if (! change.samePlace)
        {
            EXPECT_EQ (inodeOf (before), beforeInode);
            EXPECT_EQ (bytesOf (before), beforeBytes);
        }

        EXPECT_EQ (exports.materialiseRange (source, 100, -1, ""), after) << "the copy of the source as it is now is reused";
    }

    // The first copy, of the source as it was, is still there as it was.
    EXPECT_EQ (inodeOf (first), written);
    EXPECT_EQ (bytesOf (first), firstBytes);
}

TEST_F (DragExportsTest, ADamagedCopyIsLeftAsItIsAndTheRangeIsWrittenUnderTheNextName)
{
    const auto first = exports.materialiseRange (source, 100, -1, "");
    ASSERT_TRUE (first.existsAsFile());

    struct Damage { const char* what; std::function<bool()> apply; const char* next; };
    // The order matters: the first damage leads to the copy numbered (2), which the second then
    // cuts in half, so the range moves on to (3).
    const Damage damages[] = {
        { "zero bytes", [&] { return first.replaceWithText (""); }, "Take 0.00-0.02s (2).wav" },
        { "cut short", [&]
          {
              const auto second = first.getSiblingFile ("Take 0.00-0.02s (2).wav");
              const auto data = bytesOf (second);
              return second.replaceWithData (data.getData(), data.getSize() / 2);
          },
          "Take 0.00-0.02s (3).wav" },
    };

    for (const auto& damage : damages)
    {
        SCOPED_TRACE (damage.what);
        ASSERT_TRUE (damage.apply());

        const auto again = exports.materialiseRange (source, 100, -1, "");
        EXPECT_EQ (again, first.getSiblingFile (damage.next));
        EXPECT_EQ (lengthOf (again), 900);
    }

    // Still empty after both rounds: a damaged file is neither repaired nor deleted.
    EXPECT_EQ (first.getSize(), 0) << "the damaged file is not the program's to mend";
    EXPECT_TRUE (first.getParentDirectory().findChildFiles (juce::File::findFiles, true, "*.part").isEmpty());
}

TEST_F (DragExportsTest, AStemMovesIntoItsSetFolderOnceAndIsRemembered)
{
    // The colon and the slash cannot stay in a folder name and are left out, so the set's folder
    // becomes Set A1.
    auto& stem = addStem ("abc.wav", "stem://one", "Set: A/1");
    // The move changes stem.file, so the first path is noted beforehand.
    const auto staged = stem.file;

    const auto kept = exports.materialiseForDrag (stem, "Bass");

    EXPECT_EQ (kept, musicFolder().getChildFile ("Set A1/Bass.wav"));
    EXPECT_TRUE (kept.existsAsFile());
    EXPECT_FALSE (staged.exists());
    EXPECT_EQ (stem.file, kept);
    EXPECT_EQ (KeptDownloads::findIn (KeptDownloads::load(), "stem://one"), kept);
    // The record names the clip and both paths, which is what undoing the move takes.
    ASSERT_EQ (exports.pendingExports.size(), 1u);
    EXPECT_EQ (exports.pendingExports[0].clipId, stem.id);
    EXPECT_EQ (exports.pendingExports[0].staged, staged);
    EXPECT_EQ (exports.pendingExports[0].kept, kept);

    // Kept before: used where it is, and nothing more to roll back.
    exports.takePendingExports();
    // The asked name differs, yet the stem is not renamed or moved again.
    EXPECT_EQ (exports.materialiseForDrag (stem, "Other"), kept);
    EXPECT_TRUE (exports.pendingExports.empty());
}

TEST_F (DragExportsTest, AnotherFileOfTheNameOrACaseTwinIsNeverTouched)
{
    const auto folder = musicFolder().getChildFile ("Set");
    ASSERT_TRUE (folder.createDirectory());
    const auto twin = folder.getChildFile ("bass.wav");
    // Differs from the wanted name only in case, so the test needs a file system that tells the
    // two apart.
    ASSERT_TRUE (twin.replaceWithText ("the user's own"));

    auto& first = addStem ("one.wav", "stem://1", "Set");
    auto& second = addStem ("two.wav", "stem://2", "Set");
    const auto a = exports.materialiseForDrag (first, "Bass");
    const auto b = exports.materialiseForDrag (second, "Bass");

    EXPECT_EQ (a, folder.getChildFile ("Bass.wav"));
    // Bass.wav now belongs to the first stem, so the second gets a number instead of replacing it.
    EXPECT_EQ (b, folder.getChildFile ("Bass (2).wav"));
    EXPECT_EQ (lengthOf (a), 100);
    EXPECT_EQ (lengthOf (b), 100);
    EXPECT_EQ (twin.loadFileAsString(), "the user's own");
}

TEST_F (DragExportsTest, AFreshDownloadOfAKeptStemGivesWayToTheKeptFile)
{
    const auto kept = musicFolder().getChildFile ("Bass.wav");
    ASSERT_TRUE (kept.getParentDirectory().createDirectory());
    ASSERT_TRUE (writeWav (kept, 100));
    // The index now says that this stem already has a lasting file, so clips with the same URI
    // have to lead there.
    KeptDownloads::remember ("stem://1", kept);

    // An unrelated file the index names is never deleted, even in the downloader's folder.
    auto& other = addStem ("other.wav", "stem://other", "");
    KeptDownloads::remember ("stem://2", other.file);

    auto& fresh = addStem ("fresh.wav", "stem://1", "");
    const auto freshFile = fresh.file;
    auto& named = addStem ("named.wav", "stem://1", "");
    // This clip has the kept stem's URI but points at a file that the index holds for another
    // stem. Deleting it as a spare download would lose that other stem.
    named.file = other.file;
    auto& outside = addStem ("outside.wav", "stem://1", "");
    // Points at a file outside the downloader's folder, which is not the program's to delete.
    outside.file = source;

    for (auto* clip : { &fresh, &named, &outside })
        EXPECT_EQ (exports.materialiseForDrag (*clip, {}), kept);

    // Only this file was a spare download of its own, so it is the only one of the three to go.
    EXPECT_FALSE (freshFile.exists());
    EXPECT_TRUE (other.file.existsAsFile());
    EXPECT_TRUE (source.existsAsFile());
    // Nothing was moved, so there is nothing to roll back.
    EXPECT_TRUE (exports.pendingExports.empty());
}

TEST_F (DragExportsTest, AFailedMoveHandsOutTheStagedCopyAndRecordsNothing)
{
    // A file where the set's folder should be: nothing can move in.
    ASSERT_TRUE (musicFolder().createDirectory());
    ASSERT_TRUE (musicFolder().getChildFile ("Blocked").replaceWithText ("not a folder"));
    LogCapture log (log::error);

    auto& stem = addStem ("abc.wav", "stem://1", "Blocked");
    const auto staged = stem.file;
    const auto result = exports.materialiseForDrag (stem, "Bass");

    // The drag still gets a usable file, and the clip goes on pointing at it.
    EXPECT_EQ (result, staged);
    EXPECT_EQ (stem.file, staged);
    EXPECT_TRUE (staged.existsAsFile());
    EXPECT_TRUE (exports.pendingExports.empty());
    // An index entry here would send later drags to a file that was never made.
    EXPECT_EQ (KeptDownloads::findIn (KeptDownloads::load(), "stem://1"), juce::File());
    EXPECT_TRUE (log.contains ("could not move " + staged.getFullPathName()));
}

TEST_F (DragExportsTest, ClipsNotReadyOrUnknownGiveNoFileAndItemsResolveOnce)
{
    auto& waiting = addStem ("abc.wav", "stem://1", "");
    // The file is on disk already, so it is the flag alone that holds the clip back.
    waiting.ready = false;
    EXPECT_EQ (exports.materialiseForDrag (waiting, "Bass"), juce::File());
    EXPECT_TRUE (waiting.file.existsAsFile());

    WorkspaceState::DroppedClip context;
    context.id = workspace.nextClipId++;
    context.file = source;
    context.ready = true;
    workspace.clips.push_back (context);

    // Five items: a clip, the same clip under its file's own name, an unknown id, an item without
    // an id and a clip that is not ready. The first two lead to the source itself, which is listed
    // once; the others are skipped.
    const auto items = juce::JSON::parse ("[{\"id\":" + juce::String (context.id) + "},{\"id\":" + juce::String (context.id)
                                          + ",\"name\":\"Take.wav\"},{\"id\":99},{\"name\":\"x\"},{\"id\":" + juce::String (waiting.id) + "}]");
    EXPECT_EQ (exports.materialiseDragItems (*items.getArray()), juce::StringArray (source.getFullPathName()));
}

// Drag items are written to the shared drag-export folder and outlive the instance, because
// another program may still be using them. Ranges asked for directly go to the instance's own
// folder and are deleted with it.
TEST_F (DragExportsTest, ARangeHandedOutOutlivesTheInstanceWhileItsOwnCopiesGoWithIt)
{
    const auto root = home / ".cache/Quillark/drag-export";
    // Declared outside the block, so the paths can be checked after the instance has gone.
    juce::File handedOut, renamed, uploaded, uploadedClip, reference;

    {
        WorkspaceState own;
        InstanceExportFolder instance;
        DragExports instanceExports { own, formats, instance };

        WorkspaceState::DroppedClip trimmed;
        trimmed.id = own.nextClipId++;
        trimmed.file = source;
        trimmed.startSample = 100;
        trimmed.endSample = 600;
        trimmed.ready = true;
        own.clips.push_back (trimmed);

        WorkspaceState::DroppedClip whole = trimmed;
        whole.id = own.nextClipId++;
        whole.startSample = 0;
        // The whole file again: with the name Bass it needs a renamed copy, not the source itself.
        whole.endSample = -1;
        own.clips.push_back (whole);

        // A drag (or a reveal) of the trimmed clip and of the whole one under another name.
        const auto items = juce::JSON::parse ("[{\"id\":" + juce::String (trimmed.id) + "},{\"id\":" + juce::String (whole.id)
                                              + ",\"name\":\"Bass\"}]");
        const auto paths = instanceExports.materialiseDragItems (*items.getArray());
        ASSERT_EQ (paths.size(), 2);
        handedOut = juce::File (paths[0]);
        renamed = juce::File (paths[1]);
        EXPECT_EQ (handedOut, root.getChildFile (rangeFolder (100, 600) + "/Take 0.00-0.01s.wav"));
        EXPECT_EQ (renamed, root.getChildFile (rangeFolder (0, 1000) + "/Bass.wav"));

        // What only this instance uses: the upload's copies and a reference's range.
        uploadedClip = instanceExports.materialiseRange (trimmed.file, trimmed.startSample, trimmed.endSample, {});
        uploaded = instanceExports.materialiseRange (source, 200, 700, {});
        reference = instanceExports.materialiseRange (source, 300, -1, {});

        for (const auto& file : { uploadedClip, uploaded, reference })
        {
            EXPECT_TRUE (file.isAChildOf (instance.get())) << file.getFullPathName();
            EXPECT_TRUE (file.existsAsFile()) << file.getFullPathName();
        }
    }

    // Leaving the block destroyed the instance and its folder with these copies.
    for (const auto& file : { uploadedClip, uploaded, reference })
        EXPECT_FALSE (file.exists()) << file.getFullPathName();

    // The clip ran from sample 100 to 600, hence 500 samples.
    EXPECT_EQ (lengthOf (handedOut), 500);
    EXPECT_EQ (lengthOf (renamed), 1000);

    // Nor does a later instance's clean-up take them, however old they are.
    const auto longAgo = juce::Time::getCurrentTime() - juce::RelativeTime::days (400);

    for (const auto& file : { handedOut, renamed })
    {
        // Both the file and its folder are made old, so that neither time can be what spares them
        // from the clean-up.
        ASSERT_TRUE (file.setLastModificationTime (longAgo));
        ASSERT_TRUE (file.getParentDirectory().setLastModificationTime (longAgo));
    }

    InstanceExportFolder later;
    later.removeStaleOnce();
    EXPECT_EQ (lengthOf (handedOut), 500);
    EXPECT_EQ (lengthOf (renamed), 1000);
}
