// How long the editor window takes from being asked for to showing the page:
// the processor makes its editor, as the Standalone's window does, until the
// page reports its first frame drawn after mounting. The placeholder the
// editor shows meanwhile ("Loading the page...") is timed too, by reading the
// screen, and the steps in between are printed. Needs an X display (run it
// under scripts/test-session, which starts Xvfb).

#include "Benchmark.h"

#include "EditorWindow.h"

#include "plugin/XErrorTrap.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>


namespace quill_ark::bench
{
namespace
{
    constexpr int timeoutMs = 30000;

    /** Reads the screen under the window from the X server, as any client
        can: with no compositor that is what the user sees. */
    class ScreenReader
    {
    public:
        ScreenReader() : display (XOpenDisplay (nullptr)) {}
        ~ScreenReader() { if (display != nullptr) XCloseDisplay (display); }

        bool isOpen() const { return display != nullptr; }

        /** Whether the area shows more than one flat colour: before the page
            draws, the window is only its background. */
        bool showsContent (juce::Rectangle<int> area)
        {
            auto* image = XGetImage (display, DefaultRootWindow (display), area.getX(), area.getY(),
                                     (unsigned) area.getWidth(), (unsigned) area.getHeight(), AllPlanes, ZPixmap);
            if (image == nullptr)
                return false;

            const auto first = XGetPixel (image, 0, 0);
            int differing = 0;

            // Every fourth pixel of every fourth row is plenty for a page's text.
            for (int y = 0; y < area.getHeight(); y += 4)
                for (int x = 0; x < area.getWidth(); x += 4)
                    if (XGetPixel (image, x, y) != first)
                        ++differing;

            XDestroyImage (image);
            return differing > 20;
        }

    private:
        Display* display;
    };

    /** One opening, in milliseconds from asking the processor for its
        editor; negative for what never came. */
    struct Opening
    {
        double placeholder = -1.0;
        double page = -1.0;
        juce::String steps;
    };

    juce::String describeSteps (const WebPageView::OpeningSteps& steps, double start)
    {
        const std::pair<const char*, double> named[] = {
            { "helper started", steps.helperStarted },
            { "helper window ready", steps.windowReady },
            { "web process asked for the page", steps.documentRequested },
            { "document loaded", steps.documentLoaded },
            { "app mounted", steps.appMounted },
            { "first paint", steps.firstPaint },
        };
        juce::StringArray parts;

        for (const auto& [name, at] : named)
            parts.add (juce::String (name) + " " + (at > 0.0 ? juce::String (juce::roundToInt (at - start)) : juce::String ("-")));

        return parts.joinIntoString (", ");
    }

    Opening openOnce (AudioPluginAudioProcessor& processor, ScreenReader& screen)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        const EditorWindow editor (processor);
        auto* view = editor.view();
        Opening o;

        while (view != nullptr && juce::Time::getMillisecondCounterHiRes() - start < timeoutMs)
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (2);

            // Before the page's window maps, anything drawn is the placeholder.
            if (o.placeholder < 0.0 && screen.showsContent (editor.get().getScreenBounds()))
                o.placeholder = juce::Time::getMillisecondCounterHiRes() - start;

            if (view->getOpeningSteps().firstPaint > 0.0)
            {
                o.page = view->getOpeningSteps().firstPaint - start;
                break;
            }
        }

        if (view != nullptr)
            o.steps = describeSteps (view->getOpeningSteps(), start);

        return o;
    }

    struct Opens
    {
        Opening cold, warm;
        juce::String problem;
    };

    const Opens& measured()
    {
        static const Opens opens = []
        {
            Opens o;
            o.problem = editorBenchProblem ("editor_cold editor_warm");

            if (o.problem.isNotEmpty())
                return o;

            const juce::ScopedJuceInitialiser_GUI gui;

            // A bare X server lacks the window manager's atoms JUCE asks
            // about; hosts keep a handler that lets those errors pass.
            juce::Desktop::getInstance().getDisplays();
            const ScopedXErrorTrap hostErrorHandler;
            ScreenReader screen;

            if (! screen.isOpen())
            {
                o.problem = "the X display could not be opened";
                return o;
            }

            AudioPluginAudioProcessor processor;
            o.cold = openOnce (processor, screen);
            o.warm = openOnce (processor, screen);

            if (o.cold.page < 0.0 || o.warm.page < 0.0)
                o.problem = "the page did not show within " + juce::String (timeoutMs / 1000) + " s";

            return o;
        }();
        return opens;
    }

    Figure openFigure (const Opening& opening, const Opening& other, const juce::String& otherName, double goal)
    {
        const auto& o = measured();
        Figure f;
        f.unit = "ms";
        f.value = opening.page;
        f.baseline = other.page;
        f.baselineName = otherName;
        f.goal = "under " + juce::String (goal, 0) + " ms";
        f.met = opening.page < goal;
        f.note = "placeholder shown " + juce::String (juce::roundToInt (opening.placeholder)) + " ms; " + opening.steps;

        if (o.problem.isNotEmpty() || opening.page < 0.0)
            f.nothingMeasured = o.problem.isNotEmpty() ? o.problem : juce::String ("the page did not show");

        return f;
    }
} // namespace

Measurement editorOpenCold()
{
    return { "editor_cold", "the first editor window of the process, from asking for it to the page's first frame after mounting (Xvfb)", []
    {
        const auto& o = measured();
        return openFigure (o.cold, o.warm, "the second opening", 300.0);
    } };
}

Measurement editorOpenWarm()
{
    return { "editor_warm", "a reopened editor window, from asking for it to the page's first frame after mounting (Xvfb)", []
    {
        const auto& o = measured();
        return openFigure (o.warm, o.cold, "the first opening", 200.0);
    } };
}

} // namespace quill_ark::bench
