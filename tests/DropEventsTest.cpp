/*
 * Plays both the page and the host against a DropEvents: zone layouts arrive as dropZones
 * messages, while hovers and drops are called straight on the zones that result. The outcome is
 * read in two places, the vectors and counters filled by the fixture's callbacks and the messages
 * kept by the recording page view. A layout must be dispatched before zoneAt is used;
 * addDroppedFiles and addHostRegions also run without one. The callbacks only record, so a test
 * that needs clips in the workspace puts them there itself.
 */
#include <plugin/DropEvents.h>
#include <plugin/RecordingPageView.h>

#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

using namespace quill_ark;
using namespace quill_ark::testing;

namespace
{
    // The fixed y of 5 and height of 40 reappear in expected bounds: zone (10, 120, ...) must end
    // up as the rectangle 10, 5, 120, 40.
    juce::var zone (int x, int width, const char* kind)
    {
        // The var takes shared ownership of the object on return, so the bare new needs no delete.
        auto* o = new juce::DynamicObject();
        o->setProperty ("x", x);
        o->setProperty ("y", 5);
        o->setProperty ("width", width);
        o->setProperty ("height", 40);
        o->setProperty ("kind", kind);
        return juce::var (o);
    }

    juce::var zones (juce::Array<juce::var> list)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("zones", list);
        return juce::var (o);
    }

    // The true puts the JSON on one line. Properties keep the order they were set in, so the
    // comparisons below also fix the order of the message's fields.
    juce::String json (const juce::var& v) { return juce::JSON::toString (v, true); }

    // One recorded addClip call, with its arguments in the order they were passed.
    struct Added
    {
        juce::File file;
        juce::int64 start, end;
        juce::String source;
        double seconds;
    };

}

class DropEventsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        editor.setSize (600, 400);

        DropEvents::Options options;
        // The callbacks capture the fixture and write to its members, so a test can read the
        // result right after the call that triggers it.
        options.addClip = [this] (const juce::File& f, juce::int64 s, juce::int64 e, const juce::String& source, double at)
        {
            added.push_back ({ f, s, e, source, at });
        };
        options.sendClips = [this] { ++clipsSent; };
        options.addDroppedReferences = [this] (const juce::StringArray& paths, const juce::String& reason)
        {
            references.push_back ({ paths, reason });
        };
        options.setMelody = [this] (const juce::StringArray& paths) { melodies.push_back (paths); };
        // Writes nothing and ignores the range: it only names a file in the folder, so a test that
        // needs the file must create it. The name unwritable.wav gives an empty File, which plays
        // a range that could not be written out.
        options.materialiseRange = [this] (const juce::File& f, juce::int64, juce::int64)
        {
            return f.getFileName() == "unwritable.wav" ? juce::File() : folder / ("range of " + f.getFileName());
        };
        // Read at the time of the call, so a test could change tempo after SetUp and have it
        // count.
        options.hostTempo = [this] { return tempo; };
        options.zonesRebuilt = [this] { ++rebuilds; };

        events = std::make_unique<DropEvents> (view, editor, workspace, std::move (options));
        events->registerHandlers();
    }

    // The file exists but holds just four letters, so no expectation here can rest on decoded
    // audio.
    juce::File makeFile (const juce::String& name)
    {
        auto file = folder / name;
        file.replaceWithText ("RIFF");
        return file;
    }

    // One region of samples 0 to 44100, placed at quarter note 8. At the fixture's 120 beats per
    // minute a quarter lasts 0.5 seconds, which puts it at 4.0 seconds.
    juce::String regionsXml (const juce::File& file)
    {
        return "<vst-xml><region><filename>" + file.getFullPathName() + "</filename><start>0</start><end>44100</end>"
               "<projectTime domain=\"quarterNotes\">8</projectTime></region></vst-xml>";
    }

    // Throws on an index past the end instead of reading stray memory. The reference is good only
    // until the next rebuild, so the tests fetch the zone again after a new layout.
    ExternalDropZone& zoneAt (size_t i) { return *events->getZones().at (i); }

    // Order matters: events is built on view, editor and workspace, and members are destroyed in
    // reverse, so those three outlive it.
    TemporaryFolder folder;
    RecordingPageView view;
    juce::Component editor;
    WorkspaceState workspace;
    std::unique_ptr<DropEvents> events;

    std::vector<Added> added;
    int clipsSent = 0;
    std::vector<std::pair<juce::StringArray, juce::String>> references;
    std::vector<juce::StringArray> melodies;
    double tempo = 120.0;
    int rebuilds = 0;
};

TEST_F (DropEventsTest, SameKindsMoveTheZonesAndOtherLayoutsRebuildThem)
{
    view.dispatch ("dropZones", zones ({ zone (0, 100, "context"), zone (200, 100, "reference") }));
    ASSERT_EQ (events->getZones().size(), 2u);
    EXPECT_EQ (rebuilds, 1);
    // Kept as an address, since only identity can tell a moved zone from a new one with the same
    // kind.
    auto* first = &zoneAt (0);
    EXPECT_EQ (first->getParentComponent(), &editor);

    // A hover in progress survives a move.
    first->fileDragEnter ({ "/a.wav" }, 1, 1);
    view.dispatch ("dropZones", zones ({ zone (10, 120, "context"), zone (250, 100, "reference") }));
    EXPECT_EQ (&zoneAt (0), first);
    EXPECT_EQ (first->getBounds(), juce::Rectangle<int> (10, 5, 120, 40));
    EXPECT_EQ (events->getDragOverZone(), "context");
    EXPECT_EQ (rebuilds, 1);

    // Swapped kinds rebuild, and the hover ends.
    view.dispatch ("dropZones", zones ({ zone (0, 100, "reference"), zone (200, 100, "context") }));
    // Looked up afresh, because first belongs to the layout before the rebuild.
    EXPECT_EQ (zoneAt (0).getComponentID(), "reference");
    EXPECT_EQ (events->getDragOverZone(), "");
    EXPECT_EQ (json (view.sentNamed ("dragState").back()), R"({"over": false, "zone": ""})");
    EXPECT_EQ (rebuilds, 2);

    // A zone that collapses to no width goes.
    view.dispatch ("dropZones", zones ({ zone (0, 100, "reference"), zone (200, 0, "context") }));
    ASSERT_EQ (events->getZones().size(), 1u);
    EXPECT_EQ (zoneAt (0).getComponentID(), "reference");

    view.dispatch ("dropZones", zones ({}));
    EXPECT_TRUE (events->getZones().empty());
    // Going from no zones to no zones counts as the same layout, so the repeat must neither send a
    // message nor add to rebuilds. The total of 4 is the first layout, the swap, the collapse and
    // the emptying.
    const auto sent = view.sent.size();
    view.dispatch ("dropZones", zones ({}));
    EXPECT_EQ (view.sent.size(), sent);
    EXPECT_EQ (rebuilds, 4);
}

TEST_F (DropEventsTest, EachKindRoutesItsDrops)
{
    const auto wav = makeFile ("take.wav");
    const auto midi = makeFile ("line.mid");
    view.dispatch ("dropZones", zones ({ zone (0, 50, "context"), zone (60, 50, "reference"),
                                         zone (120, 50, "melody"), zone (180, 50, "drums") }));

    zoneAt (0).filesDropped ({ wav.getFullPathName() }, 0, 0);
    ASSERT_EQ (added.size(), 1u);
    EXPECT_EQ (added[0].source, "Audio file");

    zoneAt (1).filesDropped ({ wav.getFullPathName() }, 0, 0);
    ASSERT_EQ (references.size(), 1u);
    EXPECT_EQ (references[0].first, juce::StringArray (wav.getFullPathName()));
    EXPECT_EQ (references[0].second, "");

    zoneAt (2).filesDropped ({ midi.getFullPathName() }, 0, 0);
    ASSERT_EQ (melodies.size(), 1u);
    // A melody zone has no text handler, so region text from a host has no way in there; a clip
    // without a file is refused below as hostClip.
    EXPECT_EQ (zoneAt (2).onTextDropped, nullptr);

    // An unknown kind is a context zone that keeps its own name.
    zoneAt (3).fileDragEnter ({ wav.getFullPathName() }, 0, 0);
    EXPECT_EQ (json (view.sentNamed ("dragState").back()), R"({"over": true, "zone": "drums"})");
    zoneAt (3).filesDropped ({ makeFile ("notes.txt").getFullPathName() }, 0, 0);
    EXPECT_EQ (json (view.sentNamed ("dragState").back()), R"({"over": false, "zone": ""})");
    // The refusal names the route, context, although the hover just before was reported under the
    // zone's own name, drums.
    EXPECT_EQ (view.sentNamed ("rejectedDrop").back().getProperty ("zone", {}).toString(), "context");
    EXPECT_EQ (view.sentNamed ("rejectedDrop").back().getProperty ("reason", {}).toString(), "format");

    zoneAt (3).onClipWithoutFile();
    // Cut before the list of supported formats, so that adding a format does not break this test.
    // The melody list below is short and is compared whole.
    EXPECT_EQ (json (view.sentNamed ("rejectedDrop").back()).upToFirstOccurrenceOf ("\"supported", false, false),
               R"({"zone": "drums", "reason": "unreadable", )");
    zoneAt (2).onClipWithoutFile();
    EXPECT_EQ (json (view.sentNamed ("rejectedDrop").back()), R"({"zone": "melody", "reason": "hostClip", "supported": ["mid", "midi"]})");
}

TEST_F (DropEventsTest, DroppedFilesBecomeClipsAtTheContextsStart)
{
    // Starts are 4.0, 2.0 and, for the generated clip, 1.0. The expected position is 2.0: the
    // smallest start, with generated clips left out.
    WorkspaceState::DroppedClip early, later, generated;
    early.startSeconds = 4.0;
    later.startSeconds = 2.0;
    generated.generated = true;
    generated.startSeconds = 1.0;
    workspace.clips = { early, later, generated };

    // A mixed drop is split: the upper-case WAV is taken, the text file is refused, and the clips
    // are still sent once.
    events->addDroppedFiles ({ makeFile ("a.WAV").getFullPathName(), makeFile ("b.txt").getFullPathName() });

    ASSERT_EQ (added.size(), 1u);
    EXPECT_EQ (added[0].file.getFileName(), "a.WAV");
    EXPECT_EQ (added[0].start, 0);
    // A dropped file brings no range, so the end is -1, where a host region passes its own end of
    // 44100.
    EXPECT_EQ (added[0].end, -1);
    EXPECT_DOUBLE_EQ (added[0].seconds, 2.0);
    EXPECT_EQ (clipsSent, 1);
    const auto refusal = view.sentNamed ("rejectedDrop").back();
    EXPECT_EQ (refusal.getProperty ("reason", {}).toString(), "format");
    EXPECT_GT (refusal.getProperty ("supported", {}).size(), 0);

    events->addDroppedFiles ({ makeFile ("c.flac").getFullPathName() });
    // An empty reason goes out after a drop without refusals, replacing the format refusal of the
    // drop before.
    EXPECT_EQ (view.sentNamed ("rejectedDrop").back().getProperty ("reason", {}).toString(), "");
}

TEST_F (DropEventsTest, HostRegionsBecomeClipsPlacedByTheTempo)
{
    const auto take = makeFile ("take.wav");
    events->addHostRegions (regionsXml (take));

    ASSERT_EQ (added.size(), 1u);
    EXPECT_EQ (added[0].file, take);
    EXPECT_EQ (added[0].end, 44100);
    EXPECT_EQ (added[0].source, "DAW event");
    // 8 quarter notes * 60 / 120 = 4.0 seconds.
    EXPECT_DOUBLE_EQ (added[0].seconds, 4.0);
    EXPECT_EQ (clipsSent, 1);
    EXPECT_EQ (view.sentNamed ("rejectedDrop").back().getProperty ("reason", {}).toString(), "");

    // Well-formed XML without a region is refused as a whole: no clip is added and the clips are
    // not sent again.
    events->addHostRegions ("<vst-xml></vst-xml>");
    EXPECT_EQ (added.size(), 1u);
    EXPECT_EQ (clipsSent, 1);
    EXPECT_EQ (view.sentNamed ("rejectedDrop").back().getProperty ("reason", {}).toString(), "unreadable");
}

TEST_F (DropEventsTest, HostRegionsOnTheReferenceZoneAreWrittenOutAsReferences)
{
    view.dispatch ("dropZones", zones ({ zone (0, 50, "reference") }));
    const auto take = makeFile ("take.wav");
    // Stands in for the written range, as the materialiseRange callback only returns this path.
    makeFile ("range of take.wav");

    zoneAt (0).textDropped (regionsXml (take), 0, 0);
    ASSERT_EQ (references.size(), 1u);
    EXPECT_EQ (references[0].first, juce::StringArray ((folder / "range of take.wav").getFullPathName()));
    EXPECT_EQ (references[0].second, "");

    zoneAt (0).textDropped (regionsXml (makeFile ("unwritable.wav")), 0, 0);
    // A failure still reaches addDroppedReferences, with no paths and a reason, so references
    // grows by one here and again for the plain text.
    EXPECT_TRUE (references[1].first.isEmpty());
    EXPECT_EQ (references[1].second, "unreadable");

    zoneAt (0).textDropped ("plain words", 0, 0);
    EXPECT_TRUE (references[2].first.isEmpty());
    EXPECT_EQ (references[2].second, "unreadable");
}

TEST_F (DropEventsTest, HoverIsReportedOncePerZoneChange)
{
    view.dispatch ("dropZones", zones ({ zone (0, 50, "context") }));
    // Counted first, so that messages sent while the layout was set up do not matter.
    const auto before = view.sentNamed ("dragState").size();

    events->setDragOver ("context");
    events->setDragOver ("context");
    events->setDragOver ("");

    const auto states = view.sentNamed ("dragState");
    // Three calls but two changes: entering context and leaving it. The repeated context sends
    // nothing.
    ASSERT_EQ (states.size(), before + 2);
    EXPECT_EQ (json (states[before]), R"({"over": true, "zone": "context"})");
}

TEST_F (DropEventsTest, AddressesOfOtherMachinesAreNotDropped)
{
    view.dispatch ("dropZones", zones ({ zone (0, 50, "context") }));

    zoneAt (0).filesDropped ({ "otherhost/share/a.wav" }, 0, 0);
    EXPECT_TRUE (added.empty());

    // The full path must begin with a slash for this to read as host plus path; the host part is
    // then taken off and the local file remains.
    zoneAt (0).filesDropped ({ "localhost" + makeFile ("b.wav").getFullPathName() }, 0, 0);
    ASSERT_EQ (added.size(), 1u);
    EXPECT_EQ (added[0].file, folder / "b.wav");
}
