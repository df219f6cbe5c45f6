// Names in any script: every file and folder the plug-in makes from a
// user's file name or a set's name fits a file name's 255 bytes on a real
// disk, reads as what it came from, and never collides with another's.

#include "support/AudioFixtures.h"
#include "support/DownloadedStems.h"
#include "support/ExportsHome.h"

#include "foundation/FolderEntries.h"
#include "foundation/NameBudget.h"

#include <gtest/gtest.h>

#include <functional>

using namespace quill_ark;
using namespace quill_ark::testing;

namespace
{
constexpr int sourceLength = 1000;
constexpr double sourceRate = 44100.0;

juce::String utf8 (const char* text)
{
    return juce::String (juce::CharPointer_UTF8 (text));
}

juce::String times (const char* text, int count)
{
    return juce::String::repeatedString (utf8 (text), count);
}

const char* const korean = "\xea\xb0\x80";      // 가
const char* const cyrillic = "\xd0\x96";        // Ж
const char* const emoji = "\xf0\x9f\x8e\xb8";   // 🎸
const char* const override = "\xe2\x80\xae";    // U+202E, right-to-left override
const char* const isolate = "\xe2\x81\xa6";     // U+2066, left-to-right isolate

/** Whether the text holds a character that reorders what follows it. */
bool reorders (const juce::String& text)
{
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        if ((*p >= 0x202a && *p <= 0x202e) || (*p >= 0x2066 && *p <= 0x2069))
            return true;

    return false;
}

/** Every name below a folder (hidden ones included) that passes 255 bytes,
    and every temporary left behind. */
juce::StringArray badNamesBelow (const juce::File& folder)
{
    juce::StringArray bad;

    for (const auto& entry : folder_entries::list (folder))
    {
        if (name_budget::bytesOf (entry.name) > name_budget::mostBytes || entry.name.endsWith (".part"))
            bad.add (entry.name);

        if (entry.kind == folder_entries::Entry::Kind::folder)
            bad.addArray (badNamesBelow (entry.file));
    }

    return bad;
}

class HostileLongNames : public ::testing::Test,
                         protected ExportsHome
{
protected:
    void SetUp() override
    {
        workspace.clips.reserve (64); // the tests hold references to clips they add
        ASSERT_TRUE (sessions.createDirectory());
    }

    /** A stereo WAV of sourceLength frames under that name in the sessions folder. */
    juce::File writeSource (const juce::String& fileName)
    {
        const auto file = sessions.getChildFile (fileName);
        juce::WavAudioFormat wav;
        EXPECT_TRUE (writeAudioFile (wav, file, makeSine (2, sourceLength, sourceRate), sourceRate, 16)) << fileName;
        return file;
    }

    juce::int64 lengthOf (const juce::File& file)
    {
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        return reader == nullptr ? -1 : reader->lengthInSamples;
    }

    juce::File sessions { home / "sessions" };
};

struct NameCase
{
    const char* what;
    /** The source's name without ".wav": as long as a file name on disk may be. */
    juce::String base;
    /** How the copies' names start: the base as it reads. */
    juce::String shown;
};

std::vector<NameCase> nameCases()
{
    return {
        { "66 Korean characters", times (korean, 66), times (korean, 66) },
        { "83 Korean characters, the longest a .wav name holds", times (korean, 83), times (korean, 60) },
        { "98 Cyrillic letters", times (cyrillic, 98), times (cyrillic, 98) },
        { "125 Cyrillic letters", times (cyrillic, 125), times (cyrillic, 90) },
        { "60 emoji", times (emoji, 60), times (emoji, 50) },
        { "62 emoji", times (emoji, 62), times (emoji, 50) },
        // Kept, the override would show the rest of the name backwards.
        { "an override and an isolate", "Take " + utf8 (override) + "elf" + utf8 (isolate) + " 2", "Take elf 2" },
    };
}
} // namespace

TEST_F (HostileLongNames, RangeCopiesOfLongNamesAreWrittenAndReadAsTheirSource)
{
    for (const auto& c : nameCases())
    {
        SCOPED_TRACE (c.what);
        const auto source = writeSource (c.base + ".wav");
        ASSERT_TRUE (source.existsAsFile());

        struct Copy { const char* what; juce::int64 start; juce::String name; juce::int64 length; juce::String ends; };
        const Copy copies[] = {
            { "a trimmed range", 100, {}, 900, " 0.00-0.02s.wav" },
            { "a trimmed range dragged under a long name", 500, times (korean, 120), 500, " 0.01-0.02s.wav" },
            { "the whole file dragged under another long name", 0, times (cyrillic, 140), 1000, ".wav" },
        };

        for (const auto& copy : copies)
        {
            SCOPED_TRACE (copy.what);
            const auto file = exports.materialiseRange (source, copy.start, -1, copy.name);

            ASSERT_TRUE (file.existsAsFile());
            EXPECT_NE (file, source);
            EXPECT_EQ (lengthOf (file), copy.length);
            EXPECT_TRUE (file.getFileName().endsWith (copy.ends)) << file.getFileName();
            EXPECT_TRUE (file.getFileName().startsWith (copy.name.isNotEmpty() ? copy.name.substring (0, 50) : c.shown)) << file.getFileName();
            EXPECT_FALSE (reorders (file.getFullPathName())) << file.getFullPathName();
            EXPECT_EQ (exports.materialiseRange (source, copy.start, -1, copy.name), file) << "reused, not written again";
        }
    }

    EXPECT_EQ (badNamesBelow (exportRoot()), juce::StringArray());
}

TEST_F (HostileLongNames, KeptStemsOfLongNamesAndSetsAreKeptUnderNamesThatFit)
{
    int n = 0;

    for (const auto& c : nameCases())
    {
        SCOPED_TRACE (c.what);
        const auto number = juce::String (++n);
        auto& stem = addDownloadedStem (workspace, home.get(), "stem-" + number + ".wav", "stem://" + number,
                                        times (korean, 120) + " " + number);
        const auto staged = stem.file;

        const auto kept = exports.materialiseForDrag (stem, c.base);

        ASSERT_TRUE (kept.existsAsFile());
        EXPECT_FALSE (staged.exists()) << "moved, not copied";
        EXPECT_EQ (kept.getParentDirectory().getParentDirectory(), musicFolder()) << "in the set's own folder";
        EXPECT_TRUE (kept.getParentDirectory().getFileName().startsWith (times (korean, 60)));
        EXPECT_TRUE (kept.getFileName().startsWith (c.shown)) << kept.getFileName();
        EXPECT_TRUE (kept.getFileName().endsWith (".wav"));
        EXPECT_FALSE (reorders (kept.getFullPathName()));
        EXPECT_EQ (lengthOf (kept), 100);
    }

    EXPECT_EQ (badNamesBelow (musicFolder()), juce::StringArray());
}

TEST_F (HostileLongNames, LongNamesThatShareTheirStartNeverMeetInOneFile)
{
    // Drag names, set names and stems that differ only past where a name is
    // cut: past a file name's bytes, and past the 128 characters JUCE's own
    // legal file names keep.
    struct Case { const char* what; int characters; };
    const Case cases[] = { { "100 Korean characters", 100 }, { "200 Korean characters", 200 } };
    const auto source = writeSource ("Take.wav");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto common = times (korean, c.characters - 1);
        const auto last = utf8 ("\xea\xb0\x81"); // 각, where the other name has 가
        const auto stemFile = [&c] (const char* name) { return juce::String (c.characters) + name; };

        const auto first = exports.materialiseRange (source, 100, -1, common + utf8 (korean));
        const auto second = exports.materialiseRange (source, 100, -1, common + last);

        ASSERT_TRUE (first.existsAsFile());
        ASSERT_TRUE (second.existsAsFile());
        EXPECT_NE (first, second) << "the second export handed out the first one's file";
        EXPECT_EQ (first.getParentDirectory(), second.getParentDirectory());
        EXPECT_FALSE (second.getFileName().contains (" (2)")) << "a name of its own, not the next free one";

        auto& one = addDownloadedStem (workspace, home.get(), stemFile ("one.wav"), "stem://one" + stemFile (""), common + "A");
        auto& two = addDownloadedStem (workspace, home.get(), stemFile ("two.wav"), "stem://two" + stemFile (""), common + "B");
        const auto keptOne = exports.materialiseForDrag (one, common + "1");
        const auto keptTwo = exports.materialiseForDrag (two, common + "1");

        ASSERT_TRUE (keptOne.existsAsFile());
        ASSERT_TRUE (keptTwo.existsAsFile());
        EXPECT_NE (keptOne.getParentDirectory(), keptTwo.getParentDirectory()) << "each set has a folder of its own";
        EXPECT_EQ (keptOne.getFileName(), keptTwo.getFileName());

        // Two stems of one set under one long name: the second is numbered.
        // Under names that differ only at their end: each its own name.
        auto& three = addDownloadedStem (workspace, home.get(), stemFile ("three.wav"), "stem://three" + stemFile (""), common + "A");
        const auto keptThree = exports.materialiseForDrag (three, common + "1");
        ASSERT_TRUE (keptThree.existsAsFile());
        EXPECT_EQ (keptThree.getParentDirectory(), keptOne.getParentDirectory());
        EXPECT_TRUE (keptThree.getFileName().endsWith (" (2).wav")) << keptThree.getFileName();

        auto& four = addDownloadedStem (workspace, home.get(), stemFile ("four.wav"), "stem://four" + stemFile (""), common + "A");
        const auto keptFour = exports.materialiseForDrag (four, common + "2");
        ASSERT_TRUE (keptFour.existsAsFile());
        EXPECT_EQ (keptFour.getParentDirectory(), keptOne.getParentDirectory());
        EXPECT_FALSE (keptFour.getFileName().contains (" (")) << keptFour.getFileName();
    }

    EXPECT_EQ (badNamesBelow (musicFolder()), juce::StringArray());
    EXPECT_EQ (badNamesBelow (exportRoot()), juce::StringArray());
}
