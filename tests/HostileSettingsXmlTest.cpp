/*
 * Checks that settings stored as XML are read within a time limit whatever shape the file is in,
 * that written values come back equal, and that parallel writers leave one whole file. The fixture
 * points HOME at a temporary folder for each test, and the tests put their files where the
 * settings code looks for them or name a path themselves. Reads of malformed files go through a
 * helper thread with a deadline, while the round trip and the parallel writers call settings_xml
 * directly.
 */
#include "foundation/SettingsXml.h"
#include "plugin/WindowSettings.h"
#include "services/StarterPresets.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

using namespace quill_ark;
using namespace quill_ark::testing;

namespace
{
juce::File hostileFile (const char* name)
{
    return juce::File (QUILLARK_TEST_DATA_DIR).getChildFile ("hostile").getChildFile (name);
}

/** Runs `read` on a thread of its own and waits for its answer up to 5 s.
    A read that never ends is left behind (the test fails), so a hang
    shows as a failure rather than a test that never ends. */
template <typename Result>
std::optional<Result> answerWithin5s (std::function<Result()> read)
{
    // The promise is shared because the detached thread can outlive this call. After a timeout the
    // thread still holds its own copies of the promise and of `read`, so a late answer is stored
    // in live memory. For the same reason `read` must capture by value whatever it uses.
    auto answer = std::make_shared<std::promise<Result>>();
    auto future = answer->get_future();
    std::thread ([answer, read] { answer->set_value (read()); }).detach();

    // A future taken from a promise does not block in its destructor, unlike one from std::async,
    // so returning here really leaves the slow read behind.
    if (future.wait_for (std::chrono::seconds (5)) != std::future_status::ready)
        return std::nullopt;

    return future.get();
}

class HostileSettingsXml : public ::testing::Test
{
protected:
    // Members are built in this order and destroyed in reverse. The folder has to come first, as
    // the next initializer asks for its path, and it goes away only after both variables have been
    // released.
    TemporaryFolder home;
    ScopedEnvironmentVariable homeVariable { "HOME", home.get().getFullPathName().toRawUTF8() };
    ScopedEnvironmentVariable configHome { "XDG_CONFIG_HOME", nullptr };
};
} // namespace

// Each fixture is copied to window.xml and read through WindowSettings. An empty width marks a
// fixture that must give no values at all.
TEST_F (HostileSettingsXml, TheStoredWindowSettingsAreReadPromptlyAsWhatTheyHold)
{
    struct Case { const char* fixture; juce::String width; };
    const Case cases[] = {
        // Well-formed: a processing instruction and text beside the values.
        { "window-xml-pi-then-text.xml", "900" },
        // Cut inside a character reference: not XML, so nothing.
        { "window-xml-unterminated-charref.xml", {} },
    };

    for (const auto& c : cases)
    {
        const auto file = home / "window.xml";
        // copyFileTo replaces an existing file, so the second fixture takes the place of the
        // first.
        ASSERT_TRUE (hostileFile (c.fixture).copyFileTo (file)) << c.fixture;

        // The file is captured by value because a read that times out goes on after this pass of
        // the loop has ended.
        const auto values = answerWithin5s<juce::StringPairArray> ([file] { return WindowSettings::read (file); });
        ASSERT_TRUE (values.has_value()) << c.fixture << " was still being read after 5 s";
        EXPECT_EQ ((*values)["width"], c.width) << c.fixture;
        // A key that is missing reads as an empty string, so the width alone cannot tell an empty
        // result from one with other keys. The size settles it.
        EXPECT_EQ (values->size(), c.width.isEmpty() ? 0 : 1) << c.fixture;
    }
}

// Only the first text gives a value of 0 that is taken, so the answer is false. With the cut
// reference, the entity, the nested children and the foreign root the stored 0 does not count and
// the answer is true.
TEST_F (HostileSettingsXml, ThePresetOptionsInTheSameShapesReadPromptly)
{
    const auto options = presets::optionsFile();
    // The texts are written with replaceWithText and not through settings_xml::write, so the test
    // makes the folder itself.
    ASSERT_TRUE (options.getParentDirectory().createDirectory());

    struct Case { const char* text; bool loads; };
    const Case cases[] = {
        { "<PROPERTIES><VALUE name=\"loadDefaultOnStartup\" val=\"0\"/><?x?>x</PROPERTIES>", false },
        { "<PROPERTIES><VALUE name=\"loadDefaultOnStartup\" val=\"0\"/>&#x", true },
        { "<?xml version=\"1.0\"?><!DOCTYPE PROPERTIES [<!ENTITY off \"0\">]>"
          "<PROPERTIES><VALUE name=\"loadDefaultOnStartup\" val=\"&off;\"/></PROPERTIES>", true },
        { "<PROPERTIES><VALUE name=\"loadDefaultOnStartup\" val=\"0\"><a><b><c/></b></a></VALUE></PROPERTIES>", true },
        { "<OTHER><VALUE name=\"loadDefaultOnStartup\" val=\"0\"/></OTHER>", true },
    };

    for (const auto& c : cases)
    {
        ASSERT_TRUE (options.replaceWithText (c.text));
        const auto loads = answerWithin5s<bool> ([] { return presets::loadsDefaultOnStartup(); });
        ASSERT_TRUE (loads.has_value()) << c.text << " was still being read after 5 s";
        EXPECT_EQ (*loads, c.loads) << c.text;
    }
}

// The values hold what XML could change on the way: markup characters, characters outside ASCII,
// and line breaks with a tab, which a parser turns into spaces when they stand unescaped in an
// attribute.
TEST_F (HostileSettingsXml, WhatIsWrittenIsReadBackWhateverTheValuesHold)
{
    juce::StringPairArray values;
    values.set ("plain", "stacked");
    values.set ("markup", "<a href=\"x\">&amp;</a>");
    values.set ("accents", juce::String (juce::CharPointer_UTF8 ("caf\xc3\xa9 \xe2\x99\xaa")));
    values.set ("lines", "one\ntwo\r\n\tthree");

    // The test does not make the settings folder, so write has to.
    const auto file = home / "settings/values.xml";
    ASSERT_TRUE (settings_xml::write (file, values));
    EXPECT_EQ (settings_xml::read (file, 64 * 1024), values);
    EXPECT_FALSE (file.getSiblingFile (".values.xml.part").exists());
}

// Two hosts (or a host and the Standalone) save their window or preset
// options at the same moment.
TEST_F (HostileSettingsXml, WritersSavingAtOnceEachSucceedAndLeaveOneWholeFile)
{
    constexpr int writers = 4, writesEach = 300;

    for (const auto& file : { WindowSettings::defaultFile(), presets::optionsFile() })
    {
        SCOPED_TRACE (file.getFileName());
        std::vector<juce::StringPairArray> sets (writers);

        // All 50 values of a writer repeat its own digit, so writer 2 stores twenty 2s under key0
        // to key49. A file with parts from two writers therefore equals none of the four sets.
        for (int w = 0; w < writers; ++w)
            for (int k = 0; k < 50; ++k)
                sets[(size_t) w].set ("key" + juce::String (k), juce::String::repeatedString (juce::String (w), 20));

        std::atomic<int> failedWrites { 0 }, tornReads { 0 };
        std::atomic<bool> writing { true };
        std::vector<std::thread> threads;

        // The writer number is captured by value because the loop goes on changing it. The rest
        // can be held by reference, as every thread is joined before these locals end.
        for (int w = 0; w < writers; ++w)
            threads.emplace_back ([&, w]
            {
                for (int i = 0; i < writesEach; ++i)
                    if (! settings_xml::write (file, sets[(size_t) w]))
                        ++failedWrites;
            });

        std::thread reader ([&]
        {
            while (writing)
            {
                const auto values = settings_xml::read (file, 64 * 1024);

                // An empty result is not counted as torn, since the reader may look before the
                // first write has made the file. Anything else must equal one whole set.
                if (values.size() != 0 && std::find (sets.begin(), sets.end(), values) == sets.end())
                    ++tornReads;
            }
        });

        for (auto& t : threads)
            t.join();

        // The flag falls only after all writers are joined, so the reader overlaps the whole time
        // of writing. Joining the reader next makes its count final before it is checked.
        writing = false;
        reader.join();

        EXPECT_EQ (failedWrites, 0);
        EXPECT_EQ (tornReads, 0);
        // Which writer came last is open, but with all of them finished the file must now hold one
        // of the sets, and an empty result fails.
        const auto last = settings_xml::read (file, 64 * 1024);
        EXPECT_NE (std::find (sets.begin(), sets.end(), last), sets.end());

        // Hidden files are listed too, as no flag leaves them out, so a leftover whose name starts
        // with a dot is found. Both names are accepted because the two files may share a folder.
        for (const auto& left : file.getParentDirectory().findChildFiles (juce::File::findFilesAndDirectories, false))
            EXPECT_TRUE (left.getFileName() == "window.xml" || left.getFileName() == "preset-options.xml")
                << "no temporary is left behind: " << left.getFileName();
    }
}
