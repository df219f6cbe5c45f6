// Work on the kept-downloads index that the library's end may interrupt (a
// fold on the worker) looks at the stop between short steps, never only
// after a whole 12 MB file, and once stopped leaves the index file as it
// was: the records it was folding stay in the journal for the next fold.

#include "services/KeptIndex.h"
#include "services/KeptIndexFile.h"
#include "support/KeptHome.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fstream>
#include <functional>
#include <optional>
#include <unistd.h>

using namespace quill_ark;

namespace
{
/** The most a step reads or writes of the index file. */
constexpr juce::int64 piece = 256 * 1024;

/** Where this process's descriptor open on the file stands (from
    /proc/self/fdinfo); nullopt while none is open on it. */
std::optional<juce::int64> positionIn (const juce::File& file)
{
    auto* folder = ::opendir ("/proc/self/fd");
    std::optional<juce::int64> position;

    while (folder != nullptr && ! position.has_value())
    {
        const auto* entry = ::readdir (folder);

        if (entry == nullptr)
            break;

        char target[4096] {};
        const auto link = std::string ("/proc/self/fd/") + entry->d_name;
        const auto length = ::readlink (link.c_str(), target, sizeof (target) - 1);

        if (length <= 0 || juce::String::fromUTF8 (target, (int) length) != file.getFullPathName())
            continue;

        std::ifstream info (std::string ("/proc/self/fdinfo/") + entry->d_name);
        std::string key;
        long long value = 0;

        if (info >> key >> value && key == "pos:")
            position = value;
    }

    if (folder != nullptr)
        ::closedir (folder);

    return position;
}

/** The size of the one temporary a write has beside the file; nullopt when
    there is none. */
std::optional<juce::int64> temporarySize (const juce::File& file)
{
    const auto temporaries = file.getParentDirectory().findChildFiles (juce::File::findFiles, false, file.getFileName() + ".*.tmp");
    return temporaries.size() == 1 ? std::optional<juce::int64> (temporaries[0].getSize()) : std::nullopt;
}

struct KeptIndexStop : quill_ark::testing::KeptHome
{
    /** A full index: 100,000 entries, about 8 MB of text. */
    KeptIndex full() const
    {
        KeptIndex index;

        for (int i = 0; i < KeptIndex::maxEntries; ++i)
            index.set ("stem://a-stem-kept-long-ago/" + juce::String (i), kept.getFullPathName());

        return index;
    }
};
} // namespace

TEST_F (KeptIndexStop, AReadingOfAFullIndexAsksTheStopBetweenPiecesOfTheFile)
{
    ASSERT_TRUE (kept_index_file::write (index(), full()).has_value());
    const auto size = index().getSize();
    std::vector<juce::int64> positions;

    const auto reading = kept_index_file::read (index(), [&]
    {
        if (const auto at = positionIn (index()))
            positions.push_back (*at);

        return false;
    });

    ASSERT_TRUE (reading.index.has_value());
    EXPECT_EQ (reading.index->size(), KeptIndex::maxEntries);
    ASSERT_GE ((juce::int64) positions.size(), size / piece) << "the stop was asked " << positions.size() << " times while the file was read";

    for (size_t i = 1; i < positions.size(); ++i)
        EXPECT_LE (positions[i] - positions[i - 1], piece) << i;

    // Asked to stop while the file is read, it gives up there.
    std::optional<bool> openWhenStopped;
    const auto stopped = kept_index_file::read (index(), [&]
    {
        if (! openWhenStopped.has_value())
            openWhenStopped = positionIn (index()).has_value();

        return true;
    });
    EXPECT_TRUE (stopped.stopped);
    EXPECT_EQ (openWhenStopped, std::optional<bool> (true));
    EXPECT_FALSE (stopped.index.has_value());
}

TEST_F (KeptIndexStop, AWriteOfAFullIndexAsksTheStopBetweenPiecesAndOnceStoppedLeavesTheFileAsItWas)
{
    KeptIndex small;
    small.set ("stem://before", kept.getFullPathName());
    const auto heavy = full();

    // The stop is asked while the temporary grows, at every piece.
    std::vector<juce::int64> sizes;
    ASSERT_TRUE (kept_index_file::write (index(), heavy, [&]
    {
        if (const auto grown = temporarySize (index()))
            sizes.push_back (*grown);

        return false;
    }).has_value());

    const auto whole = index().getSize();
    ASSERT_GE ((juce::int64) sizes.size(), whole / piece);

    for (size_t i = 1; i < sizes.size(); ++i)
        EXPECT_LE (sizes[i] - sizes[i - 1], piece) << i;

    // Stopped at any of its steps, the file stays as it was.
    ASSERT_TRUE (kept_index_file::write (index(), small).has_value());
    const auto stamp = kept_index_file::stampOf (index());
    const auto text = index().loadFileAsString();

    struct Moment
    {
        const char* what;
        std::function<bool (int asked, int askedWhole)> stops;
    };

    const Moment moments[] = {
        { "at once", [] (int asked, int) { return asked >= 1; } },
        { "while the text is made", [] (int asked, int) { return asked >= 50; } },
        { "half written", [&] (int, int) { return temporarySize (index()).value_or (0) >= whole / 2; } },
        { "written, before the disk is waited for", [] (int, int askedWhole) { return askedWhole >= 1; } },
        { "while the disk is waited for, or just before the rename", [] (int, int askedWhole) { return askedWhole >= 3; } },
    };

    for (const auto& moment : moments)
    {
        SCOPED_TRACE (moment.what);
        auto asked = 0, askedWhole = 0;

        EXPECT_FALSE (kept_index_file::write (index(), heavy, [&]
        {
            askedWhole += temporarySize (index()) == std::optional<juce::int64> (whole) ? 1 : 0;
            return moment.stops (++asked, askedWhole);
        }).has_value());

        EXPECT_EQ (kept_index_file::stampOf (index()), stamp);
        EXPECT_EQ (index().loadFileAsString(), text);
        EXPECT_FALSE (temporarySize (index()).has_value());
    }
}

TEST (KeptIndexStopping, APassThatLooksAtEachEntrysFileAsksTheStopBeforeEachLook)
{
    KeptIndex index;

    for (int i = 0; i < 5000; ++i)
        index.set ("stem://" + juce::String (i), "/nowhere/" + juce::String (i) + ".wav");

    // Each look may wait for the disk: none is made once the stop said so.
    auto looked = 0;
    index.removeIf ({}, [&] (const KeptIndex::Entry&) { ++looked; return false; }, [&] { return looked >= 3; });
    EXPECT_EQ (looked, 3);
}

TEST (KeptIndexStopping, ACopyWithRoomForTheChangesTakesThemWithoutMovingItsEntries)
{
    // A fold copies a heavy user's index and adds the stems just kept:
    // moving 100,000 entries to make room would be milliseconds no stop
    // is asked in.
    KeptIndex index;

    for (int i = 0; i < 5000; ++i)
        index.set ("stem://" + juce::String (i), "/kept/" + juce::String (i) + ".wav");

    auto copied = index.copy ({}, 100);
    const auto* const before = copied.getEntries().data();

    for (int i = 0; i < 100; ++i)
        copied.set ("stem://new/" + juce::String (i), "/kept/new.wav");

    EXPECT_EQ (copied.getEntries().data(), before);
    EXPECT_EQ (copied.size(), 5100);
    EXPECT_EQ (copied.pathOf ("stem://4999"), "/kept/4999.wav");
}
