/*
 * Exercises the page view's contract through its recording form, which keeps what was sent instead
 * of showing a page. Messages from the page go through dispatch to one listener by name, while
 * emit carries events the other way. Resources come from a provider that can be set later. The
 * last test makes each of these callbacks throw and checks that the failure ends in the log.
 */
#include <plugin/RecordingPageView.h>
#include "support/LogCapture.h"

#include <gtest/gtest.h>

using namespace quill_ark;

TEST (PageView, ListenersKeepTheirRegistrationOrderAndASecondOneForANameIsRefused)
{
    RecordingPageView view;

    EXPECT_TRUE (view.addListener ("dragHandles", [] (const juce::var&) {}));
    EXPECT_TRUE (view.addListener ("dropZones", [] (const juce::var&) {}));
    EXPECT_TRUE (view.addListener ("requestState", [] (const juce::var&) {}));
    // Refusal is reported by the return value, and the list below still holds the name once, in
    // its first place.
    EXPECT_FALSE (view.addListener ("dropZones", [] (const juce::var&) {}));

    EXPECT_EQ (view.getListenerNames(), (juce::StringArray { "dragHandles", "dropZones", "requestState" }));
}

TEST (PageView, DispatchRunsOnlyTheListenerForTheNameWithThePayload)
{
    RecordingPageView view;
    std::vector<juce::String> calls;
    juce::var received;

    view.addListener ("setLayout", [&] (const juce::var& payload) { calls.push_back ("setLayout"); received = payload; });
    view.addListener ("signOut", [&] (const juce::var&) { calls.push_back ("signOut"); });

    const auto payload = juce::JSON::parse (R"({"layout":"sideBySide"})");
    EXPECT_TRUE (view.dispatch ("setLayout", payload));
    EXPECT_FALSE (view.dispatch ("downloadContext", {}));
    // Event names are case-sensitive, so this finds no listener and returns false, just as an
    // unknown name does.
    EXPECT_FALSE (view.dispatch ("SETLAYOUT", {}));

    EXPECT_EQ (calls, (std::vector<juce::String> { "setLayout" }));
    EXPECT_EQ (received.getProperty ("layout", {}).toString(), "sideBySide");
}

TEST (PageView, EmitReachesThePageOnlyWhileItIsVisible)
{
    RecordingPageView view;

    // An event emitted while hidden is dropped, not queued: "clips" does not turn up once the view
    // is visible again, so "auth" is the sole entry.
    view.visible = false;
    view.emit ("clips", juce::var (1));
    view.visible = true;
    view.emit ("auth", juce::var (2));

    // An assertion rather than an expectation, because the next line indexes the first element.
    ASSERT_EQ (view.sent.size(), 1u);
    EXPECT_EQ (view.sent[0].name, "auth");
    EXPECT_TRUE (view.sentNamed ("clips").empty());
}

TEST (PageView, WithoutAProviderEveryResourceIsMissing)
{
    RecordingPageView view;
    EXPECT_FALSE (view.provideResource ("/").has_value());

    view.setResourceProvider ([] (const juce::String& path) -> std::optional<PageResource>
    {
        // The provider is handed the path with its query still attached, so the same path without
        // "?x=1" does not match.
        if (path == "/a.txt?x=1")
            return PageResource { { std::byte { 'a' } }, "text/plain" };

        return std::nullopt;
    });

    EXPECT_TRUE (view.provideResource ("/a.txt?x=1").has_value());
    EXPECT_FALSE (view.provideResource ("/a.txt").has_value());
}

TEST (PageView, AnExceptionNeverLeavesAHandlerTheProviderOrThePageLoadedCallback)
{
    RecordingPageView view;
    // Captures from the error level and has to be alive while the callbacks below throw.
    const quill_ark::testing::LogCapture captured (log::error);
    juce::var answered;

    // The second function is called when the handler throws. It receives a payload carrying the
    // request's own requestId, which lets the page match the failure to what it asked.
    view.addListener ("generate", [] (const juce::var&) { throw std::bad_alloc(); },
                      [&] (const juce::var& payload) { answered = payload; });
    // Has no failure function, so the log is the one place where its exception shows.
    view.addListener ("setLayout", [] (const juce::var&) { throw std::runtime_error ("no layout"); });
    view.setResourceProvider ([] (const juce::String&) -> std::optional<PageResource> { throw std::bad_alloc(); });
    // An int is not a std::exception and has no what(), so this covers the catch-all path, logged
    // as "an unknown exception".
    view.onPageLoaded = [] { throw 42; };

    const auto payload = juce::JSON::parse (R"({"requestId":"r-1"})");
    // True means that a listener was found, not that it succeeded.
    EXPECT_TRUE (view.dispatch ("generate", payload));
    EXPECT_TRUE (view.dispatch ("setLayout", {}));
    std::optional<PageResource> resource;
    // Assigned inside the macro so that both outcomes are seen: nothing is thrown, and the
    // provider's failure reads as a missing resource.
    EXPECT_NO_THROW (resource = view.provideResource ("/clip-audio/1.wav"));
    EXPECT_NO_THROW (view.simulatePageLoaded());

    // The page waits for an answer to "generate": it gets the failure.
    EXPECT_EQ (answered.getProperty ("requestId", {}).toString(), "r-1");
    EXPECT_FALSE (resource.has_value());
    EXPECT_TRUE (captured.contains ("page event \"generate\" failed: std::bad_alloc"));
    EXPECT_TRUE (captured.contains ("page event \"setLayout\" failed: no layout"));
    EXPECT_TRUE (captured.contains ("resource /clip-audio/1.wav failed: std::bad_alloc"));
    EXPECT_TRUE (captured.contains ("the page-loaded callback failed: an unknown exception"));
}
