#pragma once

#include "plugin/PluginEditor.h"
#include "plugin/RecordingPageView.h"
#include "support/AccountFixture.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

namespace quill_ark::testing
{

/** An editor over a recording page, so what it sends can be read back; Base
    is the test's own fixture (a plain test, or one with an account). */
template <typename Base>
struct EditorOver : Base
{
    AudioPluginAudioProcessor processor;
    RecordingPageView page;
    std::unique_ptr<AudioPluginAudioProcessorEditor> editor;

    void open() { editor = std::make_unique<AudioPluginAudioProcessorEditor> (processor, page); }

    juce::StringArray sentNames() const
    {
        juce::StringArray names;

        for (const auto& s : page.sent)
            names.add (s.name);

        return names;
    }

    juce::var lastSent (const char* name) const
    {
        const auto all = page.sentNamed (name);
        return all.empty() ? juce::var() : all.back();
    }

    juce::var lastContextKey() const { return lastSent ("contextKey"); }
};

/** An account test with a home and cache folder of its own (stems and
    starter presets are kept there). */
struct AccountAtHome : AccountTest
{
    TemporaryFolder home, cache;
    ScopedEnvironmentVariable homeVariable { "HOME", home.get().getFullPathName().toRawUTF8() };
    ScopedEnvironmentVariable cacheHome { "XDG_CACHE_HOME", cache.get().getFullPathName().toRawUTF8() };

    bool requested (const std::string& path) const
    {
        for (const auto& r : server.requests())
            if (r.path == path)
                return true;

        return false;
    }
};

/** An editor, not yet opened, of someone signed in. */
struct SignedInEditor : EditorOver<AccountAtHome>
{
    void SetUp() override
    {
        EditorOver::SetUp();
        answerBillingReads();
        makeSignedInService();
        ASSERT_EQ (auth().getState().status, AuthState::signedIn);
    }

    void TearDown() override
    {
        editor.reset();
        EditorOver::TearDown();
    }
};

} // namespace quill_ark::testing
