// How much memory an open editor takes: the plug-in process's own growth
// plus every process of its page (the web view helper and the WebKit
// processes it starts), counted as resident set size (PageProcesses.cpp says
// why). Three editors are measured in one run: a bare web view of an empty
// page (the baseline: what WebKitGTK itself takes), the signed-out editor,
// and a signed-in editor once the default starter preset has loaded from the
// whole-service stand-in. Needs an X display (run it under
// scripts/test-session).

#include "Benchmark.h"
#include "EditorWindow.h"
#include "PageProcesses.h"
#include "StandInSession.h"

#include "support/MessageLoop.h"

#include "account/AuthService.h"

#include <unistd.h>

namespace quill_ark::bench
{
namespace
{
    constexpr int timeoutMs = 30000;
    constexpr double mebibyte = 1024.0 * 1024.0;

    /** A web view of an empty document, in a window of the editor's size. */
    Footprint bareView (juce::String& problem)
    {
        const auto ownBefore = residentBytesOf ((int) ::getpid());
        auto view = openEmptyPage (problem);
        const auto bytes = settled ([&] { return footprintOf (*view, ownBefore); });
        view.reset();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
        return bytes;
    }

    /** Opens the processor's editor, waits for `ready`, and returns the
        editor's memory once it settles. */
    template <typename Ready>
    Footprint editorFootprint (AudioPluginAudioProcessor& processor, Ready ready, const juce::String& what, juce::String& problem)
    {
        const auto ownBefore = residentBytesOf ((int) ::getpid());
        const EditorWindow editor (processor);
        auto* view = editor.view();
        Footprint bytes;

        if (view == nullptr)
            problem << "the editor has no web view; ";
        else if (! testing::pumpUntil ([&] { return view->getOpeningSteps().firstPaint > 0.0 && ready(); }, timeoutMs))
            problem << what << " did not come within " << timeoutMs / 1000 << " s; ";
        else
            bytes = settled ([&] { return footprintOf (*view, ownBefore); });

        return bytes;
    }

    struct Memory
    {
        Footprint bare, signedOut, signedIn;
        juce::String problem;
    };

    Memory measure()
    {
        Memory m;
        m.problem = editorBenchProblem ("editor_memory");

        if (m.problem.isNotEmpty())
            return m;

        const StandInSession session ({});
        m.problem = session.problem();

        if (m.problem.isNotEmpty())
            return m;

        m.bare = bareView (m.problem);

        AudioPluginAudioProcessor processor;
        m.signedOut = editorFootprint (processor, [] { return true; }, "the signed-out page", m.problem);

        const juce::SharedResourcePointer<AuthService> auth;
        auth->loadStoredSession();
        auth->enqueue (AuthService::Job::signIn);

        if (! testing::pumpUntil ([&] { return auth->getState().status == AuthState::signedIn; }, timeoutMs))
            m.problem << "the sign-in did not end; ";

        m.signedIn = editorFootprint (processor, [&] { return ! processor.workspace.clips.empty(); },
                                      "the starter preset's clips", m.problem);
        return m;
    }
} // namespace

Measurement editorMemory()
{
    return { "editor_memory", "an open editor's memory once the page settled, MiB: the plug-in process's growth plus the page's processes (RSS)", []
    {
        const auto m = measure();
        Figure f;
        f.unit = "MiB";
        f.value = (double) m.signedIn.total() / mebibyte;
        f.baseline = (double) m.bare.total() / mebibyte;
        f.baselineName = "a bare web view of an empty page";
        f.goal = "the signed-in page adds under 64 MiB to the bare view";

        // What the page itself costs, beyond WebKit's own processes.
        const auto added = (double) (m.signedIn.total() - m.bare.total()) / mebibyte;
        f.met = added < 64.0;
        f.note = "bare view " + describe (m.bare) + "; signed out " + describe (m.signedOut) + "; signed in with the starter preset "
                 + describe (m.signedIn) + "; the signed-in page adds " + juce::String (added, 1) + " MiB, the signed-out one "
                 + juce::String ((double) (m.signedOut.total() - m.bare.total()) / mebibyte, 1) + " MiB";

        if (m.problem.isNotEmpty())
            f.nothingMeasured = m.problem.trimCharactersAtEnd ("; ");
        else if (m.bare.page <= 0 || m.signedIn.page <= 0)
            f.nothingMeasured = "the page's processes were not found, so their memory was not read";

        return f;
    } };
}

} // namespace quill_ark::bench
