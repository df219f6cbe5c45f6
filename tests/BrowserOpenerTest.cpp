#include "foundation/BrowserOpener.h"
#include "support/LogCapture.h"
#include "support/TemporaryFolder.h"

#include <juce_events/juce_events.h>
#include <gtest/gtest.h>

using namespace quill_ark;

namespace
{
/** Puts a script in place of the browser opener that writes each argument
    it receives, NUL-terminated, to a record file. */
class BrowserOpener : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const auto script = folder / "fake-opener";
        script.replaceWithText ("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > '"
                                + record().getFullPathName() + ".tmp'\nmv '" + record().getFullPathName() + ".tmp' '"
                                + record().getFullPathName() + "'\n",
                                false, false, "\n");
        script.setExecutePermission (true);
        api::setBrowserProgramForTesting (script.getFullPathName());
    }

    void TearDown() override { api::setBrowserProgramForTesting ("xdg-open"); }

    juce::File record() const { return folder / "argv"; }

    /** The arguments the opener received, once it has run. */
    juce::StringArray waitForArguments (int timeoutMs = 5000) const
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        while (! record().existsAsFile() && juce::Time::getMillisecondCounter() < end)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

        juce::MemoryBlock bytes;
        record().loadFileAsData (bytes);
        juce::StringArray arguments;
        arguments.addTokens (bytes.toString(), juce::String::charToString (0), {});
        arguments.removeEmptyStrings();
        return arguments;
    }

    quill_ark::testing::TemporaryFolder folder;
};
} // namespace

TEST_F (BrowserOpener, AHostileAddressArrivesAsOneLiteralArgument)
{
    const auto marker = folder / "pwned";
    // Shell syntax without blanks, which no address may hold.
    const auto path = marker.getFullPathName();
    const auto address = "https://example.org/a?q=$(touch${IFS}" + path + ")&b=`touch${IFS}" + path + "`&c=\"x';touch${IFS}" + path;

    api::launchInBrowser (address);
    const auto arguments = waitForArguments();

    ASSERT_EQ (arguments.size(), 1);
    EXPECT_EQ (arguments[0], address);
    EXPECT_FALSE (marker.exists());
}

TEST_F (BrowserOpener, LeadingBlanksAndCapitalsAreAccepted)
{
    quill_ark::testing::LogCapture captured;
    api::launchInBrowser ("  HTTPS://Example.org/Pay");
    EXPECT_EQ (waitForArguments(), juce::StringArray ("HTTPS://Example.org/Pay")) << captured.text();
}

TEST_F (BrowserOpener, AnythingButHttpsIsRefusedAndLogged)
{
    quill_ark::testing::LogCapture captured;

    for (auto address : { "http://example.org/", "file:///etc/passwd", "javascript:alert(1)", "-https://x", "xdg-open" })
        api::launchInBrowser (address);

    juce::MessageManager::getInstance()->runDispatchLoopUntil (500);

    EXPECT_FALSE (record().exists());
    EXPECT_TRUE (captured.contains ("refusing to open http://example.org/: not https"));
    EXPECT_EQ (captured.count (": not https"), 5);
}

TEST_F (BrowserOpener, AnEmptyAddressDoesNothing)
{
    quill_ark::testing::LogCapture captured;

    api::launchInBrowser ({});
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);

    EXPECT_FALSE (record().exists());
    EXPECT_FALSE (captured.contains ("refusing"));
}
