/*
 * Checks the plain rules behind dropping without an editor or a page: how a reported layout is
 * read, when existing zones may simply be moved, where a kind is routed, and which dropped items
 * name a local file. Layouts are built as the same nested objects the page reports and pass
 * through read before sameLayout compares them. Most rules are tables, so a new case is usually
 * one more row.
 */
#include <workspace/DropZoneLayout.h>
#include <workspace/DroppedFiles.h>

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

using namespace quill_ark;

namespace
{
    // Without a kind the property is left out altogether, which is what the default in read is
    // tested with.
    juce::var zone (int x, int y, int w, int h, const char* kind = nullptr)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("x", x);
        o->setProperty ("y", y);
        o->setProperty ("width", w);
        o->setProperty ("height", h);

        if (kind != nullptr)
            o->setProperty ("kind", kind);

        return juce::var (o);
    }

    juce::var payload (juce::Array<juce::var> zones)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("zones", zones);
        return juce::var (o);
    }
}

TEST (DropZoneLayout, ReadingKeepsOnlyAreasWithSizeAndDefaultsTheKind)
{
    // Four go in and two come out: width 0 and height -1 are dropped, so zones[1] is the fourth
    // entry, whose missing kind becomes context.
    const auto zones = drop_zones::read (payload ({ zone (1, 2, 30, 40, "reference"), zone (0, 0, 0, 10, "melody"),
                                                    zone (0, 0, 10, -1, "context"), zone (5, 6, 7, 8) }));
    ASSERT_EQ (zones.size(), 2u);
    EXPECT_EQ (zones[0].bounds, juce::Rectangle<int> (1, 2, 30, 40));
    EXPECT_EQ (zones[0].kind, "reference");
    EXPECT_EQ (zones[1].kind, "context");

    // A payload that is void, or whose zones are not a list, reads as no zones.
    EXPECT_TRUE (drop_zones::read (juce::var()).empty());
    EXPECT_TRUE (drop_zones::read (juce::JSON::parse (R"({"zones": "no list"})")).empty());
}

TEST (DropZoneLayout, MoveOrRebuildTable)
{
    // current holds the kinds on screen in order, and move is true when those zones can stay and
    // only change place.
    struct Case
    {
        const char* name;
        juce::StringArray current;
        juce::Array<juce::var> reported;
        bool move;
    };

    // Only the sequence of kinds counts, not the bounds. In the collapsed case read drops the
    // second zone, leaving one kind against two, so the answer is a rebuild.
    const Case cases[] = {
        { "same kinds, same order, new places", { "context", "reference" },
          { zone (0, 0, 10, 10, "context"), zone (50, 0, 10, 10, "reference") }, true },
        { "order swapped", { "context", "reference" },
          { zone (0, 0, 10, 10, "reference"), zone (50, 0, 10, 10, "context") }, false },
        { "a zone collapsed to zero width", { "context", "reference" },
          { zone (0, 0, 10, 10, "context"), zone (50, 0, 0, 10, "reference") }, false },
        { "one more", { "context" }, { zone (0, 0, 10, 10, "context"), zone (0, 0, 10, 10, "melody") }, false },
        { "none before, none now", {}, {}, true },
        { "all gone", { "melody" }, {}, false },
        { "kinds compare exactly", { "Context" }, { zone (0, 0, 10, 10, "context") }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (drop_zones::sameLayout (c.current, drop_zones::read (payload (c.reported))), c.move);
    }
}

TEST (DropZoneLayout, UnknownKindsRouteToTheContext)
{
    EXPECT_EQ (drop_zones::routeFor ("reference"), drop_zones::Route::reference);
    EXPECT_EQ (drop_zones::routeFor ("melody"), drop_zones::Route::melody);
    EXPECT_EQ (drop_zones::routeFor ("context"), drop_zones::Route::context);
    EXPECT_EQ (drop_zones::routeFor ("drums"), drop_zones::Route::context);
    // Matching is case-sensitive, so a capital letter makes the kind unknown.
    EXPECT_EQ (drop_zones::routeFor ("Reference"), drop_zones::Route::context);
}

TEST (DroppedFiles, OnlyFilesOfThisMachineAreTakenAndDecodedOnce)
{
    // As JUCE hands them over: "file://" taken out, escapes decoded once.
    struct Case { const char* item; const char* path; };
    // A null path means the item is refused. 100%25 must stay as it is, since decoding again would
    // name a different file, 100%.wav. The host has to be localhost in full, so localhost.example
    // is refused, as is a relative name.
    const Case cases[] = {
        { "/home/u/take 1.wav", "/home/u/take 1.wav" },
        { "localhost/home/u/a.wav", "/home/u/a.wav" },
        { "/home/u/100%25.wav", "/home/u/100%25.wav" },
        { "file:/home/u/a.wav", "/home/u/a.wav" },
        { "otherhost/home/u/a.wav", nullptr },
        { "localhost.example/a.wav", nullptr },
        { "https://example.com/a.wav", nullptr },
        { "a.wav", nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.item);
        // Where a path is expected, value_or turns a refusal into a readable mismatch instead of
        // an exception.
        const auto path = dropped_files::localPath (c.item);

        if (c.path == nullptr)
            EXPECT_FALSE (path.has_value());
        else
            EXPECT_EQ (path.value_or ("(none)"), c.path);
    }

    // Longer than any path the system opens: juce::File would take seconds
    // over the run of slashes.
    EXPECT_FALSE (dropped_files::localPath (juce::String::repeatedString ("/", 5000) + "home/u/a.wav").has_value());
    // The length limit has to hold behind the host prefix as well.
    EXPECT_FALSE (dropped_files::localPath ("localhost" + juce::String::repeatedString ("/", 5000) + "home/u/a.wav").has_value());
}
