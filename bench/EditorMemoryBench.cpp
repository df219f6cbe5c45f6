// How much memory an open editor takes: the plug-in process's own growth
// plus every process of its page (the web view helper and the WebKit
// processes it starts), counted as resident set size. Proportional set size
// would count libraries shared with any other WebKit process on the machine
// (an editor closing, another program) by halves, and so change with what
// else runs; resident size counts a library once in each process of the
// page, the same way for the baseline. Three editors are measured in one run: a
// bare web view of an empty page (the baseline: what WebKitGTK itself
// takes), the signed-out editor, and a signed-in editor once the default
// starter preset has loaded from the whole-service stand-in (standin/, run
// by node). Needs an X display (run it under scripts/test-session).

#include "Benchmark.h"
#include "EditorWindow.h"

#include "support/MemoryKeychain.h"
#include "support/StandInProcess.h"

#include "account/AuthService.h"
#include "foundation/ApiSettings.h"
#include "foundation/BrowserOpener.h"
#include "foundation/Keychain.h"
#include "plugin/XErrorTrap.h"
#include "page/PageAddress.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <set>

#include <unistd.h>

namespace quill_ark::bench
{
namespace
{
    constexpr int timeoutMs = 30000;
    constexpr double mebibyte = 1024.0 * 1024.0;

    /** A process's resident set size in bytes, 0 when it is gone. */
    juce::int64 residentBytesOf (int pid)
    {
        juce::StringArray lines;
        lines.addLines (juce::File ("/proc/" + juce::String (pid) + "/smaps_rollup").loadFileAsString());

        for (const auto& line : lines)
            if (line.startsWith ("Rss:"))
                return line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue() * 1024;

        return 0;
    }

    /** The process and all its descendants. */
    std::set<int> processTree (int root)
    {
        std::set<int> tree { root };

        // Parents come before their children rarely enough in /proc's order
        // that a few passes are needed; the tree is three levels deep.
        for (bool grew = true; grew;)
        {
            grew = false;

            for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
            {
                const auto pid = entry.getFile().getFileName().getIntValue();

                if (pid <= 0 || tree.count (pid) != 0)
                    continue;

                // "pid (name) state ppid ...": the name may hold spaces.
                const auto stat = entry.getFile().getChildFile ("stat").loadFileAsString();
                const auto parent = stat.fromLastOccurrenceOf (")", false, false).trim()
                                        .fromFirstOccurrenceOf (" ", false, false).getIntValue();

                if (tree.count (parent) != 0)
                    grew = tree.insert (pid).second || grew;
            }
        }

        return tree;
    }

    /** An editor's memory: its page's processes and this process's growth. */
    struct Footprint
    {
        juce::int64 page = 0, own = 0;
        juce::int64 total() const { return page + own; }
    };

    Footprint footprintOf (const WebPageView& view, juce::int64 ownBefore)
    {
        Footprint f;

        if (const auto helper = view.getHelperProcessId(); helper > 0)
            for (const auto pid : processTree (helper))
                f.page += residentBytesOf (pid);

        f.own = std::max<juce::int64> (0, residentBytesOf ((int) ::getpid()) - ownBefore);
        return f;
    }

    juce::String describe (const Footprint& f)
    {
        return juce::String ((double) f.total() / mebibyte, 1) + " MiB (page processes " + juce::String ((double) f.page / mebibyte, 1)
               + ", plug-in process +" + juce::String ((double) f.own / mebibyte, 1) + ")";
    }

    template <typename Condition>
    bool pumpUntil (Condition condition, int ms = timeoutMs)
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + ms;

        while (! condition())
        {
            if (juce::Time::getMillisecondCounterHiRes() > end)
                return false;

            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        }

        return true;
    }

    /** Waits until the figure stops moving (a second within 2 MiB), pumping
        the message loop meanwhile, and returns it. */
    template <typename Reading>
    Footprint settled (Reading read)
    {
        std::deque<Footprint> recent;

        for (int waited = 0; waited < 20000; waited += 250)
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (250);
            recent.push_back (read());

            if (recent.size() > 5)
                recent.pop_front();

            if (recent.size() == 5)
            {
                const auto [low, high] = std::minmax_element (recent.begin(), recent.end(),
                                                              [] (const auto& a, const auto& b) { return a.total() < b.total(); });

                if (high->total() - low->total() < 2 * 1024 * 1024)
                    break;
            }
        }

        return recent.back();
    }

    /** A web view of an empty document, in a window of the editor's size. */
    Footprint bareView (juce::String& problem)
    {
        const auto ownBefore = residentBytesOf ((int) ::getpid());
        auto view = std::make_unique<WebPageView>();
        view->setResourceProvider ([] (const juce::String&) -> std::optional<PageResource>
        {
            const std::string html = "<!doctype html><html><body></body></html>";
            PageResource r;
            r.mimeType = "text/html";
            r.data.resize (html.size());
            std::memcpy (r.data.data(), html.data(), html.size());
            return r;
        });
        view->goToURL (page_address::root);
        view->setSize (1000, 700);
        view->setTopLeftPosition (40, 40);
        view->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        view->setVisible (true);

        if (! pumpUntil ([&] { return view->getOpeningSteps().documentLoaded > 0.0; }))
            problem << "the empty page did not load; ";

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
        else if (! pumpUntil ([&] { return view->getOpeningSteps().firstPaint > 0.0 && ready(); }))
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

        // The preset cache, the settings and the log go to a scratch home,
        // never to the user's own.
        ScratchFolder home;

        for (const auto* name : { "HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME" })
            setenv (name, home.folder.getChildFile (name).getFullPathName().toRawUTF8(), 1);

        testing::MemoryKeychain keychain;
        keychain::setBackendForTesting (&keychain);
        api::setBrowserProgramForTesting ("true");

        {
            const juce::ScopedJuceInitialiser_GUI gui;
            juce::Desktop::getInstance().getDisplays();
            const ScopedXErrorTrap hostErrorHandler;

            testing::StandInProcess standIn (home.folder, { "--confirm-sign-in", "--quiet" });

            if (! standIn.waitUntilListening())
            {
                m.problem = "the stand-in did not start: " + standIn.output().trim();
            }
            else
            {
                api::setOriginsForTesting (standIn.origin(), standIn.origin());
                m.bare = bareView (m.problem);

                AudioPluginAudioProcessor processor;
                m.signedOut = editorFootprint (processor, [] { return true; }, "the signed-out page", m.problem);

                const juce::SharedResourcePointer<AuthService> auth;
                auth->loadStoredSession();
                auth->enqueue (AuthService::Job::signIn);

                if (! pumpUntil ([&] { return auth->getState().status == AuthState::signedIn; }))
                    m.problem << "the sign-in did not end; ";

                m.signedIn = editorFootprint (processor, [&] { return ! processor.workspace.clips.empty(); },
                                          "the starter preset's clips", m.problem);
            }

            api::resetOriginsForTesting();
        }

        keychain::setBackendForTesting (nullptr);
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
