// A long history in the real editor's library: how long after the service's
// answer its rows are on screen, how long a frame takes while the list
// scrolls, the processor time the page's processes take while it only shows
// the rows, and the memory they take. The whole-service stand-in answers the
// history with 5,000 made-up stems at once (a service that ignores the page
// size), or 24 for the baseline, whose waveform addresses resolve to
// nothing. Each size gets an editor of its own, signed in on the open page,
// which is driven as a user's clicks would through the page helper's test
// driver (test builds only). Needs an X display (run it under
// scripts/test-session).

#include "Benchmark.h"
#include "EditorWindow.h"
#include "PageProcesses.h"
#include "StandInSession.h"

#include "host/PageSocket.h"
#include "support/MessageLoop.h"

#include "account/AuthService.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include <unistd.h>

namespace quill_ark::bench
{
namespace
{
    constexpr int longHistory = 5000;
    constexpr int shortHistory = 24;
    constexpr int timeoutMs = 60000;
    constexpr int idleMs = 5000;
    constexpr double megabyte = 1000.0 * 1000.0;

    constexpr auto pageBooted = R"JS(return document.readyState === "complete" && !!document.querySelector("[data-screen]");)JS";

    /** The page's "library" answers as they arrive, after the page's own
        handler has taken each. */
    constexpr auto recordAnswers = R"JS(
window.__benchAnswers = [];
window.__JUCE__.backend.addEventListener("library", (payload) => window.__benchAnswers.push({ at: Date.now(), tab: payload.tab }));
return true;)JS";

    constexpr auto historyAnswered = R"JS(return window.__benchAnswers.some((answer) => answer.tab === "history");)JS";

    /** Opens the library and its history tab as a user does, and resolves
        once a frame holding library rows has been drawn: a frame's callback
        runs before it is drawn, so the time is taken in the one after. */
    constexpr auto showRows = R"JS(
const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
const find = async (selector) => { for (;;) { const found = document.querySelector(selector); if (found) return found; await frame(); } };
const clickedAt = Date.now();
document.querySelector('[data-test="tab-library"]').click();
const history = await find('[data-test="library-tab-history"]');
if (history.getAttribute("aria-selected") !== "true") history.click();
await find('[data-view="library"] [data-test="library-row"]');
await frame();
await frame();
return { clickedAt, shownAt: Date.now(), drawn: document.querySelectorAll('[data-test="library-row"]').length };)JS";

    constexpr auto toWorkspace = R"JS(
document.querySelector('[data-test="tab-workspace"]').click();
for (;;) {
  await new Promise((resolve) => requestAnimationFrame(resolve));
  if (document.querySelector('[data-view="workspace"]')) return true;
})JS";

    /** Scrolls the library by 150 px at every frame, as a fast flick does,
        turning at either end, and times the frames; also how long each
        frame's scripts ran before its own callback (the scroll's handlers
        and the page's updates). */
    constexpr auto scrollFrames = R"JS(
const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
const pane = document.querySelector('[data-view="library"]').parentElement;
pane.scrollTop = 0;
let last = await frame();
let step = 150;
let scrolled = 0;
let turns = 0;
const frames = [];
const scripts = [];
for (let i = 0; i < 270; i++) {
  const before = pane.scrollTop;
  pane.scrollTop += step;
  if (pane.scrollTop === before) {
    step = -step;
    turns++;
    pane.scrollTop += step;
  }
  scrolled += Math.abs(pane.scrollTop - before);
  const now = await frame();
  scripts.push(performance.now() - now);
  frames.push(now - last);
  last = now;
}
return { longest: Math.max(...frames), over: frames.filter((ms) => ms > 50).length, scrolled, turns,
         mean: frames.reduce((sum, ms) => sum + ms) / frames.length, scripts: scripts.reduce((sum, ms) => sum + ms) / scripts.length };)JS";

    constexpr auto shimmering = R"JS(return document.querySelectorAll('[data-test="waveform"][data-status="loading"]').length;)JS";

    /** What one pass of scrolling the list measured. */
    struct Scroll
    {
        double meanFrameMs = -1.0;
        double longestFrameMs = -1.0;
        double scriptMs = -1.0;     ///< a frame's scripts before its callback, on average
        int slowFrames = -1;        ///< frames over 50 ms
        int turns = -1;             ///< times the list's end turned it back
    };

    constexpr int scrollPasses = 5;

    /** Scrolls the list to and fro `scrollPasses` times and gives the pass
        of the middle average frame (a single pass is swayed by whatever else
        the computer does meanwhile), or nothing, with `error` saying why,
        when a pass did not scroll. */
    Scroll scrollList (host_support::PageSocket& page, juce::String& error)
    {
        std::vector<Scroll> passes;

        for (int i = 0; i < scrollPasses; ++i)
        {
            const auto frames = page.run (scrollFrames, 300);

            if (! frames.ok || (double) frames.value["scrolled"] <= 0.0)
            {
                error = frames.ok ? juce::String ("nothing moved") : frames.error;
                return {};
            }

            passes.push_back ({ (double) frames.value["mean"], (double) frames.value["longest"],
                                (double) frames.value["scripts"], (int) frames.value["over"], (int) frames.value["turns"] });
        }

        std::sort (passes.begin(), passes.end(), [] (const Scroll& a, const Scroll& b) { return a.meanFrameMs < b.meanFrameMs; });
        return passes[passes.size() / 2];
    }

    /** What one editor showing the history measured. */
    struct Library
    {
        double shownMs = -1.0;      ///< from the service's answer to the rows on screen
        double answerMs = -1.0;     ///< from the page's taking the answer to the rows on screen
        double clickMs = -1.0;      ///< from the click on the history tab
        double returnMs = -1.0;     ///< back to the library from the workspace
        int drawn = 0;
        double idlePercent = -1.0;  ///< of a core, the page's processes
        int loading = -1;           ///< waveforms still shown as loading while idle
        Scroll scroll;
        Footprint memory;
    };

    struct Measured
    {
        double emptyPagePercent = -1.0;
        Library shortList, longList;
        juce::String problem;
    };

    int historyRequests (testing::StandInProcess& standIn, double& lastAt, int& presigns)
    {
        int count = 0;
        presigns = 0;

        const auto answer = standIn.query ("requests");

        if (const auto* requests = answer["requests"].getArray())
            for (const auto& request : *requests)
            {
                const auto path = request["path"].toString();

                if (path.endsWith ("/dialogs/user/quillark/history"))
                {
                    ++count;
                    lastAt = (double) request["at"];
                }
                else if (path.endsWith ("/stems/presigned-url"))
                {
                    ++presigns;
                }
            }

        return count;
    }

    /** Waits until the page has asked for no waveform address for two
        seconds (30 s at the most). */
    void waitForAddressesToSettle (testing::StandInProcess& standIn)
    {
        double at = 0.0;
        int before = -1, now = 0, quiet = 0;

        for (int waited = 0; waited < 30000 && quiet < 4; waited += 500)
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (500);
            historyRequests (standIn, at, now);
            quiet = now == before ? quiet + 1 : 0;
            before = now;
        }
    }

    /** The share of a core the processes take once what they were doing
        has died down: 5 s at a time until one reads as the one before,
        within half a percent (a minute at the most), the last reading. */
    double settledCorePercent (const std::set<int>& pids)
    {
        auto last = corePercentOver (pids, idleMs);

        for (int i = 0; i < 11; ++i)
        {
            const auto now = corePercentOver (pids, idleMs);
            const auto steady = std::abs (now - last) < 0.5;
            last = now;

            if (steady)
                break;
        }

        return last;
    }

    double numberOf (const juce::var& value, const char* name)
    {
        const auto v = value[name];
        return v.isVoid() ? -1.0 : (double) v;
    }

    Library showHistory (AudioPluginAudioProcessor& processor, StandInSession& session, int rows, juce::String& problem)
    {
        Library l;
        auto& standIn = session.standIn();
        const juce::SharedResourcePointer<AuthService> auth;
        const auto what = juce::String (rows) + " rows: ";

        // Signed out, so the history primed at sign-in (empty) is taken on
        // an open page whose answers are watched.
        auth->signOut();
        standIn.control ("config", R"({"historyRows":0})");

        const auto ownBefore = residentBytesOf ((int) ::getpid());
        const EditorWindow editor (processor);
        auto* view = editor.view();
        host_support::PageSocket page;
        const auto driverFolder = session.home().getChildFile ("driver");

        const auto ready = view != nullptr
                        && testing::pumpUntil ([&] { return view->getHelperProcessId() > 0 && page.connect (driverFolder, view->getHelperProcessId()); },
                                               timeoutMs)
                        && testing::pumpUntil ([&] { return (bool) page.run (pageBooted).value; }, timeoutMs)
                        && page.run (recordAnswers).ok;

        if (! ready)
        {
            problem << what << "the page or its test driver did not come; ";
            return l;
        }

        auth->enqueue (AuthService::Job::signIn);

        if (! testing::pumpUntil ([&] { return auth->getState().status == AuthState::signedIn; }, timeoutMs)
            || ! testing::pumpUntil ([&] { return (bool) page.run (historyAnswered).value; }, timeoutMs))
        {
            problem << what << "the sign-in or the empty history did not come; ";
            return l;
        }

        standIn.control ("config", "{\"historyRows\":" + juce::String (rows) + "}");
        const auto shown = page.run (showRows, 300);
        const auto answered = page.run ("return window.__benchAnswers.filter((answer) => answer.tab === 'history').at(-1).at;");
        double serviceAt = 0.0;
        int presigns = 0;

        if (! shown.ok || historyRequests (standIn, serviceAt, presigns) < 2)
        {
            problem << what << "the rows did not show (" << shown.error << "); ";
            return l;
        }

        const auto shownAt = numberOf (shown.value, "shownAt");
        l.shownMs = shownAt - serviceAt;
        l.answerMs = shownAt - (double) answered.value;
        l.clickMs = shownAt - numberOf (shown.value, "clickedAt");
        l.drawn = (int) numberOf (shown.value, "drawn");

        waitForAddressesToSettle (standIn);
        l.idlePercent = settledCorePercent (processTree (view->getHelperProcessId()));
        l.loading = (int) page.run (shimmering).value;

        juce::String scrollError;
        l.scroll = scrollList (page, scrollError);

        if (scrollError.isNotEmpty())
            problem << what << "the list did not scroll (" << scrollError << "); ";
        else if (rows == longHistory && l.scroll.turns != 0)
            problem << what << "the list ended within 270 frames of 150 px, so it did not hold the rows; ";

        // Away to the workspace and back, as a user switching tabs.
        if (page.run (toWorkspace, 60).ok)
        {
            const auto again = page.run (showRows, 300);
            l.returnMs = numberOf (again.value, "shownAt") - numberOf (again.value, "clickedAt");
        }

        l.memory = settled ([&] { return footprintOf (*view, ownBefore); });
        return l;
    }

    const Measured& measured()
    {
        static const Measured m = []
        {
            Measured r;
            r.problem = editorBenchProblem ("library_shown library_scroll library_idle_24 library_idle_5000 library_memory");

            if (r.problem.isNotEmpty())
                return r;

            StandInSession session ({});
            r.problem = session.problem();

            if (r.problem.isNotEmpty())
                return r;

            const auto driverFolder = session.home().getChildFile ("driver");
            driverFolder.createDirectory();
            setenv ("QUILLARK_TEST_DRIVER_DIR", driverFolder.getFullPathName().toRawUTF8(), 1);

            {
                auto empty = openEmptyPage (r.problem);
                r.emptyPagePercent = settledCorePercent (processTree (empty->getHelperProcessId()));
            }

            AudioPluginAudioProcessor processor;
            r.shortList = showHistory (processor, session, shortHistory, r.problem);
            r.longList = showHistory (processor, session, longHistory, r.problem);

            unsetenv ("QUILLARK_TEST_DRIVER_DIR");
            return r;
        }();
        return m;
    }

    Figure figure (const juce::String& unit, double value, double baseline, const juce::String& baselineName, const juce::String& goal, bool met)
    {
        const auto& m = measured();
        Figure f;
        f.unit = unit;
        f.value = value;
        f.baseline = baseline;
        f.baselineName = baselineName;
        f.goal = goal;
        f.met = met;

        if (m.problem.isNotEmpty())
            f.nothingMeasured = m.problem.trimCharactersAtEnd ("; ");
        else if (value < 0.0 || baseline < 0.0)
            f.nothingMeasured = "the figure or its baseline was not taken";

        return f;
    }

    juce::String ms (double value) { return juce::String (juce::roundToInt (value)) + " ms"; }

    Figure idleFigure (const Library& l, int rows)
    {
        const auto& m = measured();
        auto f = figure ("%", l.idlePercent, m.emptyPagePercent, "an empty page's processes",
                         "within 1 % of a core of the empty page", l.idlePercent < m.emptyPagePercent + 1.0);
        f.note << "the page's processes over " << idleMs / 1000 << " s once steady, with " << rows << " history rows shown whose waveform "
               << "addresses resolved to nothing; waveforms shown as loading then: " << l.loading;
        return f;
    }
} // namespace

Measurement libraryShown()
{
    return { "library_shown", "a history answer of 5,000 rows on screen, ms from the service's answer to the frame holding them (Xvfb)", []
    {
        const auto& m = measured();
        const auto& l = m.longList;
        auto f = figure ("ms", l.shownMs, m.shortList.shownMs, "a history answer of 24 rows", "under 1000 ms", l.shownMs < 1000.0);
        f.note << "from the page's taking the answer " << ms (l.answerMs) << ", from the click on the tab " << ms (l.clickMs) << ", "
               << l.drawn << " rows drawn; back from the workspace " << ms (l.returnMs) << " (24 rows: " << ms (m.shortList.answerMs) << ", "
               << ms (m.shortList.clickMs) << ", " << ms (m.shortList.returnMs) << ")";
        return f;
    } };
}

Measurement libraryScroll()
{
    return { "library_scroll", "a frame on average while 5,000 history rows scroll by 150 px a frame, to and fro for 270 frames, ms (Xvfb)", []
    {
        const auto& m = measured();
        const auto& l = m.longList.scroll;
        const auto& s = m.shortList.scroll;
        auto f = figure ("ms", l.meanFrameMs, s.meanFrameMs, "24 rows scrolled to and fro alike", "within 1.2 times the 24 rows' frame",
                         l.meanFrameMs <= 1.2 * s.meanFrameMs);
        f.note << l.slowFrames << " frames over 50 ms (24 rows: " << s.slowFrames << "), the longest " << ms (l.longestFrameMs) << " (24 rows: "
               << ms (s.longestFrameMs) << "), the page's scripts " << juce::String (l.scriptMs, 1) << " ms a frame (24 rows: "
               << juce::String (s.scriptMs, 1) << " ms); the middle of " << scrollPasses << " passes by their average frame";
        return f;
    } };
}

Measurement libraryIdleShort()
{
    return { "library_idle_24", "the page's processes while the library shows 24 history rows and nothing happens, % of a core", []
    {
        return idleFigure (measured().shortList, shortHistory);
    } };
}

Measurement libraryIdleLong()
{
    return { "library_idle_5000", "the page's processes while the library shows 5,000 history rows and nothing happens, % of a core", []
    {
        return idleFigure (measured().longList, longHistory);
    } };
}

Measurement libraryMemory()
{
    return { "library_memory", "the page's processes (RSS) once 5,000 history rows were shown and scrolled, MB", []
    {
        const auto& m = measured();
        const auto value = (double) m.longList.memory.page / megabyte;
        const auto baseline = (double) m.shortList.memory.page / megabyte;
        auto f = figure ("MB", value, baseline, "the same with 24 rows", "under 100 MB more than with 24 rows", value - baseline < 100.0);
        f.note << "5,000 rows " << describe (m.longList.memory) << "; 24 rows " << describe (m.shortList.memory);

        if (f.nothingMeasured.isEmpty() && (m.shortList.memory.page <= 0 || m.longList.memory.page <= 0))
            f.nothingMeasured = "the page's processes were not found, so their memory was not read";
        return f;
    } };
}

} // namespace quill_ark::bench
