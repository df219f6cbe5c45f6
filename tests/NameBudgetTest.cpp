#include "support/TemporaryFolder.h"

#include "foundation/NameBudget.h"
#include "foundation/Utf8Text.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

using namespace quill_ark;
using quill_ark::testing::TemporaryFolder;

namespace
{
juce::String utf8 (const char* text)
{
    return juce::String (juce::CharPointer_UTF8 (text));
}

juce::String times (const juce::String& text, int count)
{
    return juce::String::repeatedString (text, count);
}

const juce::String korean = utf8 ("\xea\xb0\x80");                                   // 가, 3 bytes
const juce::String cyrillic = utf8 ("\xd0\x96");                                     // Ж, 2 bytes
const juce::String thumbUp = utf8 ("\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd");              // 👍 with a skin tone
const juce::String family = utf8 ("\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7"); // 👨‍👩‍👧
const juce::String flag = utf8 ("\xf0\x9f\x87\xb0\xf0\x9f\x87\xb7");                 // 🇰🇷
const juce::String accented = utf8 ("e\xcc\x81");                                    // e and a combining acute
const juce::String jamo = utf8 ("\xe1\x84\x80\xe1\x85\xa1\xe1\x86\xa8");              // 각 as three jamo
const juce::String cutMark = utf8 ("\xe2\x80\xa6");
} // namespace

TEST (NameBudget, LongNamesAreCutAtACharacterBoundaryBeforeTheirTailAndFitOnDisk)
{
    TemporaryFolder folder;

    struct Case
    {
        const char* what;
        juce::String head, tail;
        bool cut;
        /** The characters the cut head must be made of whole: what a
            character of the head is, as the user sees it. */
        juce::String unit;
    };

    const Case cases[] = {
        { "short", "Take 1", ".wav", false, {} },
        { "exactly 255 bytes", times ("a", 251), ".wav", false, {} },
        { "one byte over", times ("a", 252), ".wav", true, "a" },
        { "65 Korean characters and a range", times (korean, 65), " 0.00-5.80s.wav", false, {} },
        { "a temporary's mark after a range", times (korean, 78), " 0.00-5.80s.wav.0123456789abcdef.part", true, korean },
        { "120 Korean characters", times (korean, 120), " 12.34-56.78s (2).wav", true, korean },
        { "130 Cyrillic letters", times (cyrillic, 130), ".wav", true, cyrillic },
        { "emoji with skin tones", times (thumbUp, 40), ".wav", true, thumbUp },
        { "joined emoji", times (family, 20), ".wav", true, family },
        { "flags", times (flag, 40), ".wav", true, flag },
        { "combining accents", times (accented, 150), ".wav", true, accented },
        { "Hangul in jamo", times (jamo, 40), ".wav", true, jamo },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto name = name_budget::fitted (c.head, c.tail);
        const auto bytes = name.toStdString();

        EXPECT_LE (name_budget::bytesOf (name), name_budget::mostBytes);
        EXPECT_TRUE (utf8::isWellFormed (bytes));
        EXPECT_EQ (name_budget::fitted (c.head, c.tail), name) << "the same name every time";
        EXPECT_TRUE (name.endsWith (c.tail));

        // The file system takes it: the limit is the real one.
        {
            juce::FileOutputStream out (folder.get().getChildFile (name));
            EXPECT_TRUE (out.openedOk()) << bytes;
        }
        EXPECT_TRUE (folder.get().getChildFile (name).existsAsFile()) << bytes;

        if (! c.cut)
        {
            EXPECT_EQ (name, c.head + c.tail);
            continue;
        }

        const auto kept = name.upToLastOccurrenceOf (cutMark, false, false);
        const auto digest = name.fromLastOccurrenceOf (cutMark, false, false).dropLastCharacters (c.tail.length());
        EXPECT_EQ (digest.length(), 13);
        EXPECT_TRUE (digest.containsOnly ("0123456789abcdefghjkmnpqrstvwxyz")) << digest;

        // Recognisable: a start of the head, of whole characters, and most
        // of what room there was.
        EXPECT_TRUE (c.head.startsWith (kept));
        EXPECT_TRUE (kept.isNotEmpty());
        EXPECT_EQ (kept, times (c.unit, kept.length() / c.unit.length())) << "a character was split";
        EXPECT_GT (name_budget::bytesOf (name), name_budget::mostBytes - name_budget::bytesOf (c.unit) - 1);
    }
}

TEST (NameBudget, NamesThatShareTheirStartStayApart)
{
    // Differing only past the cut, and only in their last character.
    const auto common = times (korean, 100);
    const juce::StringArray heads { common + "A", common + "B", common + korean, times (korean, 101) + "A" };
    juce::StringArray names;

    for (const auto& head : heads)
        names.addIfNotAlreadyThere (name_budget::fitted (head, ".wav"));

    EXPECT_EQ (names.size(), heads.size()) << names.joinIntoString ("\n");

    // Numbered names keep their number whole and stay apart from the first.
    const auto second = name_budget::numbered (common, 2, ".wav");
    EXPECT_TRUE (second.endsWith (" (2).wav"));
    EXPECT_LE (name_budget::bytesOf (second), name_budget::mostBytes);
    EXPECT_NE (second, name_budget::numbered (common, 1, ".wav"));
    EXPECT_EQ (name_budget::numbered ("Bass", 3, ".wav"), "Bass (3).wav");
}

TEST (NameBudget, NamesCutInOneFolderDoNotMeetByChance)
{
    // Korean names that differ only past the cut, as many as a folder of
    // kept stems could hold: a digest of 32 bits let two of them meet after
    // about 80,000 names. About one run in 800 million sees two meet.
    // (A small budget cuts as a file name's does, in less time.)
    constexpr int count = 300000;
    constexpr int budget = 48;
    const auto common = times (korean, 20);
    std::unordered_set<std::string> names;
    names.reserve (count);

    for (int i = 0; i < count; ++i)
    {
        juce::String tail;

        for (auto n = i; n > 0 || tail.isEmpty(); n /= 64)
            tail += juce::String::charToString ((juce::juce_wchar) (0xac00 + n % 64));

        const auto name = name_budget::fitted (common + tail, ".wav", budget);
        ASSERT_TRUE (names.insert (name.toStdString()).second) << "name " << i << " meets an earlier one: " << name;
    }
}

TEST (NameBudget, ATailThatLeavesNoRoomIsCutWithTheHeadAndSmallBudgetsHold)
{
    struct Case { juce::String head, tail; int budget; };
    const Case cases[] = {
        { "Take", times (korean, 100), name_budget::mostBytes },
        { times (korean, 10), ".wav", 12 },
        { times (korean, 10), ".wav", 3 },
        { times (korean, 10), {}, 2 },
        { times (thumbUp, 3), {}, 5 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.head + " / " + c.tail + " in " + juce::String (c.budget));
        const auto name = name_budget::fitted (c.head, c.tail, c.budget);
        EXPECT_LE (name_budget::bytesOf (name), c.budget);
        EXPECT_TRUE (utf8::isWellFormed (name.toStdString()));
        EXPECT_TRUE ((c.head + c.tail).startsWith (name) || name.contains (cutMark)) << name;
    }
}
