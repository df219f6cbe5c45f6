/*
 * Runs a WebPageView with a real helper process and a small test page, the test playing the host.
 * The fixture answers the page's requests from memory and appends the page's events to one list. A
 * typical test emits an event, pumps the message loop until the page's answer is in that list, and
 * checks the payload there. makeView has to come before the view is put on the desktop, because
 * the helper starts only once the view is shown and takes its environment and first address from
 * what was set up by then.
 */
#include <plugin/WebPageView.h>
#include <plugin/XErrorTrap.h>
#include <page/PageAddress.h>

#include <foundation/AudioFormats.h>
#include <plugin/PageAudio.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/types.h>

using namespace quill_ark;

namespace
{
    /** Skips without a display, but fails where the run promised one. */
#define QUILLARK_NEEDS_DISPLAY()                                                          \
    if (const auto* display = std::getenv ("DISPLAY"); display == nullptr || *display == 0) \
    {                                                                                    \
        if (std::getenv ("QUILLARK_REQUIRE_DISPLAY") != nullptr)                          \
            FAIL() << "QUILLARK_REQUIRE_DISPLAY is set but there is no DISPLAY";          \
        GTEST_SKIP() << "no display";                                                    \
    }

    // Generous: on a loaded machine the helper and its web process take many
    // seconds to start, and a wait that succeeds ends as soon as it does.
    bool pumpUntil (const std::function<bool()>& done, int timeoutMs = 45000)
    {
        return quill_ark::testing::pumpUntil (done, timeoutMs);
    }

    /** Sets an environment variable for one test. */
    struct ScopedEnvironment
    {
        ScopedEnvironment (const char* nameToSet, const std::string& value) : name (nameToSet)
        {
            if (const auto* old = std::getenv (name))
                previous = old;

            setenv (name, value.c_str(), 1);
        }

        ~ScopedEnvironment()
        {
            if (previous.has_value())
                setenv (name, previous->c_str(), 1);
            else
                unsetenv (name);
        }

        // Only the pointer is kept, so the name must outlive this object; the tests pass string
        // literals.
        const char* name;
        // Stays empty if the variable was not set before, and the destructor then removes it
        // again. A variable that was set to an empty string is put back as such.
        std::optional<std::string> previous;
    };

    /** Our helper processes still alive (zombies included) among our children. */
    std::vector<int> helperChildren()
    {
        std::vector<int> found;

        for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
        {
            // The stat line reads like "4711 (name) S 4242 ...", with the state and then the
            // parent's process id after the name. A name may itself contain parentheses or spaces,
            // so the split is made at the last closing parenthesis.
            const auto stat = entry.getFile().getChildFile ("stat").loadFileAsString();
            const auto afterName = stat.fromLastOccurrenceOf (")", false, false).trim();
            // From "S 4242 4711" the first step leaves "4242 4711" and the second "4242", the
            // parent's id.
            const auto parent = afterName.fromFirstOccurrenceOf (" ", false, false).upToFirstOccurrenceOf (" ", false, false);

            // Linux cuts the name in stat to 15 characters, which is why it ends in "webvie" and
            // no closing parenthesis is searched for. A process that vanishes during the scan
            // gives an empty text and does not match.
            if (stat.contains ("(quillark-webvie") && parent.getIntValue() == (int) getpid())
                found.push_back (entry.getFile().getFileName().getIntValue());
        }

        return found;
    }

    // Makes a stereo sine at half of full scale, 48 kHz and 24 bits. Each frame takes 2 x 3 = 6
    // bytes, so 4800 frames are 28800 bytes plus the header.
    juce::MemoryBlock makeWav (int frames)
    {
        juce::MemoryBlock block;
        juce::AudioBuffer<float> audio (2, frames);

        for (int i = 0; i < frames; ++i)
            for (int c = 0; c < 2; ++c)
                audio.setSample (c, i, 0.5f * std::sin ((float) i * 0.05f));

        {
            // The writer owns the stream and completes the header when it is destroyed. The inner
            // scope makes that happen before block is returned; without it the caller could get an
            // unfinished WAV.
            juce::WavAudioFormat format;
            std::unique_ptr<juce::AudioFormatWriter> writer (
                format.createWriterFor (new juce::MemoryOutputStream (block, false), 48000.0, 2, 24, {}, 0));
            writer->writeFromAudioSampleBuffer (audio, 0, frames);
        }

        return block;
    }

    /** The WAV as the editor makes a clip's audio too long for a WAV answer. */
    juce::MemoryBlock makeCompact (const juce::MemoryBlock& wavBytes)
    {
        // encodeForPage is given a file, so the bytes take a detour through a temporary one, which
        // is deleted when this function returns.
        juce::TemporaryFile file (".wav");
        file.getFile().replaceWithData (wavBytes.getData(), wavBytes.getSize());
        juce::AudioFormatManager formats;
        registerAudioFormats (formats);
        // The last argument is half of what the WAV takes, which puts this short clip in the place
        // of one that is too long to be sent as a WAV.
        const auto bytes = encodeForPage (formats, file.getFile(), 0, -1, wavBytes.getSize() / 2);
        return juce::MemoryBlock (bytes.data(), bytes.size());
    }

    PageResource resourceOf (const juce::String& text, const juce::String& type)
    {
        // The byte count leaves out the terminating zero, so the answer holds just the text. The
        // bytes are copied because the pointer is valid only as long as the string is.
        const auto* bytes = reinterpret_cast<const std::byte*> (text.toRawUTF8());
        return { std::vector<std::byte> (bytes, bytes + text.getNumBytesAsUTF8()), type };
    }

    // The test page answers the test's events with its own, so every check
    // is made on the native side.
    const char* testPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"></head>
<body style="margin:0;background:#d03a1a;color:#fff;font:32px sans-serif">
<input id="field" style="position:absolute;left:0;top:0;width:300px;height:80px;font:32px sans-serif">
<script>
const backend = window.__JUCE__.backend;
backend.emitEvent ("hello", { initialisationData: window.__JUCE__.initialisationData, href: location.href,
                              dark: matchMedia ("(prefers-color-scheme: dark)").matches });
document.getElementById ("field").addEventListener ("input", (e) => backend.emitEvent ("typed", { value: e.target.value }));
backend.addEventListener ("clearField", () => { document.getElementById ("field").value = ""; });
backend.addEventListener ("measure", () => backend.emitEvent ("measured", { width: innerWidth, height: innerHeight }));
backend.addEventListener ("echo", (payload) => backend.emitEvent ("echoed", payload));
backend.addEventListener ("reportPaint", () => backend.emitEvent ("firstPaint", { mountedAt: 10, paintedAt: 35.5 }));
const token = backend.addEventListener ("echo", () => backend.emitEvent ("removedListenerRan", {}));
backend.removeEventListener (token);
backend.addEventListener ("fetchWav", async (payload) => {
  const response = await fetch (payload && payload.path ? payload.path : "/clip-audio/7.wav?range=0-4800");
  const bytes = await response.arrayBuffer ();
  let frames = -1, channels = -1, error = "";
  try {
    const audio = await new OfflineAudioContext (2, 1, 48000).decodeAudioData (bytes);
    frames = audio.length; channels = audio.numberOfChannels;
  } catch (e) { error = String (e); }
  backend.emitEvent ("fetchedWav", { status: response.status, type: response.headers.get ("Content-Type"),
                                     size: bytes.byteLength, frames, channels, error });
});
backend.addEventListener ("fetchLarge", async () => {
  const response = await fetch ("/clip-audio/large.wav");
  const bytes = new Uint8Array (await response.arrayBuffer ());
  let sum = 0;
  for (const b of bytes) sum = (sum + b) % 1000000007;
  backend.emitEvent ("fetchedLarge", { status: response.status, size: bytes.byteLength, sum });
});
backend.addEventListener ("download", () => {
  const link = document.createElement ("a");
  link.href = "/saved.bin";
  link.download = "saved.bin";
  document.body.appendChild (link);
  link.click ();
  setTimeout (() => { location.href = "/binary"; }, 300);
  setTimeout (() => backend.emitEvent ("downloadTried", { href: location.href }), 1500);
});
backend.addEventListener ("fetchMissing", async () => {
  const response = await fetch ("/no-such-route");
  backend.emitEvent ("fetchedMissing", { status: response.status });
});
backend.addEventListener ("leave", () => {
  location.href = "https://example.com/";
  setTimeout (() => backend.emitEvent ("stillHere", { href: location.href }), 1000);
});
backend.addEventListener ("openWindow", () => {
  const opened = window.open ("juce://juce.backend/", "_blank");
  backend.emitEvent ("windowOpened", { opened: opened !== null });
});
backend.addEventListener ("reload", () => location.reload ());
backend.addEventListener ("postDeep", (deep) => {
  window.webkit.messageHandlers.quillarkBridge.postMessage (deep.prefix + "[".repeat (deep.levels) + "]".repeat (deep.closers));
  backend.emitEvent ("echoed", "after the deep one " + deep.levels);
});
</script></body></html>)HTML";

    // GoogleTest builds a new fixture for each test, so the event list, the counters and the
    // recorded paths start out empty.
    class WebPageViewTest : public ::testing::Test
    {
    protected:
        // Points the view at the helper built for the tests. Being the first member it is
        // destroyed last, so the variable keeps its value until the view is gone.
        std::unique_ptr<ScopedEnvironment> helperPath;
        // Used only by the test that needs the view as a child of another window; elsewhere the
        // view is on the desktop itself.
        std::unique_ptr<juce::Component> container;
        std::unique_ptr<WebPageView> view;
        // Name and payload in order of arrival. count and last read this list, so clearing it
        // restarts the counting for waitFor.
        std::vector<std::pair<juce::String, juce::var>> events;
        juce::StringArray requestedPaths, refused;
        int loads = 0;
        juce::MemoryBlock wav = makeWav (4800);
        // 700000 frames of 6 bytes are 4200000 bytes, just over the 4 << 20 = 4194304 that the
        // test of the large answer asks for, so there is little room to shorten it.
        juce::MemoryBlock largeWav = makeWav (700000); // about 4 MB
        // Must stay declared after wav: members are initialised in the order of their declaration,
        // and this one is encoded from it.
        juce::MemoryBlock compact = makeCompact (wav);

        std::unique_ptr<ScopedXErrorTrap> hostErrorHandler;

        void SetUp() override
        {
            helperPath = std::make_unique<ScopedEnvironment> ("QUILLARK_WEBVIEW_HELPER", QUILLARK_TEST_WEBVIEW_HELPER);
        }

        void TearDown() override
        {
            // The view has to go before the container that may be its parent. Resetting it here
            // also matters for the other members: events, requestedPaths and the audio blocks are
            // declared after it and would otherwise be destroyed first, while the view still holds
            // callbacks that use them.
            view.reset();
            container.reset();
            hostErrorHandler.reset();
        }

        void makeView()
        {
            view = std::make_unique<WebPageView>();

            // Set before the page loads, because its script reads the initialisation data as soon
            // as it runs and sends it back in "hello".
            view->setInitialisationData ("pluginVersion", "1.4.0");
            view->setInitialisationData ("layout", "stacked");
            view->setInitialisationData ("pluginEnv", "prod");
            view->setInitialisationData ("platform", "linux");

            // Only events named here are recorded. A new event of the test page has to be added,
            // or waitFor will run into its timeout. "firstPaint" is left out because it should
            // reach no listener, which its own test checks.
            for (const auto* name : { "hello", "echoed", "removedListenerRan", "fetchedWav", "fetchedMissing", "stillHere", "windowOpened",
                                      "typed", "measured", "fetchedLarge", "downloadTried" })
                view->addListener (name, [this, name] (const juce::var& payload)
                {
                    EXPECT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());
                    events.emplace_back (name, payload);
                });

            view->setResourceProvider ([this] (const juce::String& path) -> std::optional<PageResource>
            {
                EXPECT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());
                // Noted before the path is looked up, so that requests without an answer show up
                // in the list and in progress() too.
                requestedPaths.add (path);

                if (path == "/")
                    return resourceOf (testPage, "text/html");

                // The path is compared together with its query. If the view dropped
                // "?range=0-4800" on the way, no case would match and the page would get no audio.
                if (path == "/clip-audio/7.wav?range=0-4800")
                {
                    const auto* bytes = static_cast<const std::byte*> (wav.getData());
                    return PageResource { std::vector<std::byte> (bytes, bytes + wav.getSize()), "audio/wav" };
                }

                if (path == "/clip-audio/8.wav")
                {
                    const auto* bytes = static_cast<const std::byte*> (compact.getData());
                    return PageResource { std::vector<std::byte> (bytes, bytes + compact.getSize()), "audio/ogg" };
                }

                // A type the view cannot show as a page, which a browser would normally offer to
                // save. ThePageCannotSaveFiles relies on that.
                if (path == "/saved.bin" || path == "/binary")
                    return resourceOf ("not for the disk", "application/octet-stream");

                if (path == "/clip-audio/large.wav")
                {
                    const auto* bytes = static_cast<const std::byte*> (largeWav.getData());
                    return PageResource { std::vector<std::byte> (bytes, bytes + largeWav.getSize()), "audio/wav" };
                }

                // No resource for this path; the page sees it as status 404, as the "fetchMissing"
                // check expects.
                return std::nullopt;
            });

            view->onPageLoaded = [this] { ++loads; };
            view->onNavigationRefused = [this] (const juce::String& address) { refused.add (address); };
            // Comes last, so that the provider and both callbacks are in place before the view has
            // an address to open or refuse.
            view->goToURL (page_address::root);
        }

        void show()
        {
            // Every host installs an X error handler that survives JUCE's
            // questions about window-manager atoms a bare X server lacks (a
            // JUCE Standalone installs its own); so does this "host".
            if (hostErrorHandler == nullptr)
            {
                juce::Desktop::getInstance().getDisplays();
                hostErrorHandler = std::make_unique<ScopedXErrorTrap>();
            }

            // AResizeWhileTheHelperIsBusyReachesThePage expects the page to measure this 900 by
            // 640 first, so the two have to change together.
            view->setBounds (40, 40, 900, 640);
            view->addToDesktop (0);
            view->setVisible (true);
        }

        int count (const juce::String& name) const
        {
            return (int) std::count_if (events.begin(), events.end(), [&] (const auto& e) { return e.first == name; });
        }

        juce::var last (const juce::String& name) const
        {
            // Searches from the end, so the latest payload wins. Without a match the result is a
            // void var, whose getProperty gives the default, so a check on a missing event fails
            // instead of crashing.
            for (auto it = events.rbegin(); it != events.rend(); ++it)
                if (it->first == name)
                    return it->second;

            return {};
        }

        bool waitFor (const juce::String& name, int howMany = 1)
        {
            // Counts what has already arrived as well. To await another event of the same name,
            // pass the new total, as in waitFor ("fetchedWav", 2), or clear the events first.
            return pumpUntil ([&] { return count (name) >= howMany; });
        }

        /** For a failure's message: how far the page got. */
        std::string progress() const
        {
            juce::StringArray names;
            for (const auto& event : events)
                names.add (event.first);

            return ("status \"" + view->getStatusMessage() + "\", helper " + juce::String (view->getHelperProcessId())
                    + ", loads " + juce::String (loads) + ", requested [" + requestedPaths.joinIntoString (" ")
                    + "], events [" + names.joinIntoString (" ") + "]").toStdString();
        }

        /** For a failure's message: what the page measured last, and the X
            windows under the view's window with their sizes (the embedding
            window and the helper's), so it shows which step kept the old
            size. */
        std::string windowTree() const
        {
            // Callers stream this into a check, and GoogleTest evaluates such messages only when
            // the check fails, so xwininfo runs only then.
            juce::ChildProcess process;
            const auto window = juce::String ((juce::pointer_sized_uint) view->getPeer()->getNativeHandle());
            const auto page = "the page measured " + juce::JSON::toString (last ("measured"), true) + "\n";

            // xwininfo may not be installed; the message then says so and still gives the page's
            // last measurement.
            if (! process.start (juce::StringArray { "xwininfo", "-tree", "-id", window }))
                return (page + "(no xwininfo)").toStdString();

            return (page + process.readAllProcessOutput().fromFirstOccurrenceOf ("child", true, false)).toStdString();
        }

        /** Whether the page comes to measure the given size (CSS pixels): a
            new size reaches it a little after the view has it. */
        bool measured (int expectedWidth, int expectedHeight)
        {
            return pumpUntil ([&]
            {
                // Taken before the question is sent, so that only a new answer ends the wait
                // below, not one left from an earlier round.
                const auto before = count ("measured");
                view->emit ("measure", {});

                // No answer within 15 seconds fails just this round; the outer pumpUntil asks
                // again until its own time is up.
                if (! pumpUntil ([&] { return count ("measured") > before; }, 15000))
                    return false;

                const auto size = last ("measured");
                return (int) size.getProperty ("width", {}) == expectedWidth
                    && (int) size.getProperty ("height", {}) == expectedHeight;
            });
        }
    };
}

TEST_F (WebPageViewTest, NoHelperStartsBeforeTheViewIsShown)
{
    makeView();
    // Gives a helper that was wrongly started time to appear. The view is never put on the
    // desktop, so this test needs no display.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (600);

    EXPECT_EQ (view->getHelperProcessId(), -1);
    EXPECT_FALSE (view->isPageVisible());
}

TEST_F (WebPageViewTest, AnAddressOutsideTheRootIsNeverOpened)
{
    makeView();
    view->goToURL ("https://example.com/");
    // Begins like the root but goes on to another host, so a comparison that only looked at how
    // the address starts would let it through.
    view->goToURL ("juce://juce.backend.example.com/");

    // Nothing is pumped in between, so refusals have to be reported from within goToURL. The exact
    // list also shows that the root address from makeView was not refused.
    EXPECT_EQ (refused, (juce::StringArray { "https://example.com/", "juce://juce.backend.example.com/" }));
}

TEST_F (WebPageViewTest, ThePageTalksToTheNativeSideBothWays)
{
    QUILLARK_NEEDS_DISPLAY();
    makeView();
    show();

    ASSERT_TRUE (waitFor ("hello")) << progress();
    EXPECT_GT (view->getHelperProcessId(), 0);
    EXPECT_TRUE (view->getStatusMessage().isEmpty());
    // The page sends "hello" while its script runs, which can be before the load is reported,
    // hence the separate wait.
    EXPECT_TRUE (pumpUntil ([&] { return loads == 1; }));

    // Initialisation data: each value a one-element list.
    const auto data = last ("hello").getProperty ("initialisationData", {});
    for (const auto& [name, value] : std::vector<std::pair<const char*, const char*>> {
             { "pluginVersion", "1.4.0" }, { "layout", "stacked" }, { "pluginEnv", "prod" }, { "platform", "linux" } })
    {
        const auto* list = data.getProperty (name, {}).getArray();
        ASSERT_NE (list, nullptr) << name;
        ASSERT_EQ (list->size(), 1) << name;
        EXPECT_EQ ((*list)[0].toString(), value) << name;
    }

    EXPECT_EQ (last ("hello").getProperty ("href", {}).toString(), "juce://juce.backend/");
    EXPECT_TRUE ((bool) last ("hello").getProperty ("dark", {}));
    EXPECT_TRUE (requestedPaths.contains ("/"));

    // A hostile payload travels to the page and back unchanged; the removed
    // listener never runs.
    auto* deep = new juce::DynamicObject();
    // Backticks and ${x} would be evaluated if the payload were pasted into a JavaScript template
    // string.
    deep->setProperty ("deep", "`${x}`");
    auto* object = new juce::DynamicObject();
    // Each part breaks some careless way of putting text into a script: both kinds of quotes, a
    // closing script tag, a backslash and line breaks. \xe2\x80\xa8 and \xe2\x80\xa9 are U+2028
    // and U+2029, which older JavaScript treats as line ends inside a string literal. The rest
    // needs two and four bytes in UTF-8.
    object->setProperty ("text", juce::String::fromUTF8 ("\"');alert(1);//</script><script>alert(2)</script>\\\n\r\t"
                                                       "\xe2\x80\xa8\xe2\x80\xa9 caf\xc3\xa9 \xf0\x9f\x8e\xb5"));
    object->setProperty ("list", juce::Array<juce::var> { 1, 2.5, true, juce::var(), juce::var (deep) });
    // An empty object has to come back as an object, not as null or a list.
    object->setProperty ("empty", juce::var (new juce::DynamicObject()));
    const juce::var hostile (object);
    view->emit ("echo", hostile);

    ASSERT_TRUE (waitFor ("echoed"));
    // Compared as JSON text, so the order of the properties has to survive the round trip too.
    EXPECT_EQ (juce::JSON::toString (last ("echoed"), true), juce::JSON::toString (hostile, true));
    EXPECT_EQ (count ("removedListenerRan"), 0);

    // An event name with quotes reaches no listener and breaks nothing.
    view->emit ("echo\");backend.emitEvent(\"echoed\",1);//", juce::var (1));
    // Had the name above been run as script, it would have sent an "echoed" of its own with the
    // payload 1. The second "echoed" would then be that one, and the check for "second" is there
    // to notice it.
    view->emit ("echo", juce::var ("second"));
    ASSERT_TRUE (waitFor ("echoed", 2));
    EXPECT_EQ (last ("echoed").toString(), "second");
}

TEST_F (WebPageViewTest, ThePagesFirstPaintIsTimedAndReachesNoListener)
{
    QUILLARK_NEEDS_DISPLAY();
    makeView();
    bool dispatched = false;
    // The view keeps this event for its own timing, so even a listener registered under its name
    // must not be called.
    view->addListener ("firstPaint", [&] (const juce::var&) { dispatched = true; });
    show();

    ASSERT_TRUE (waitFor ("hello")) << progress();
    ASSERT_TRUE (pumpUntil ([&] { return loads == 1; }));
    // Zero stands for a step not reached yet. The test page reports its paint only when asked, so
    // the value is still zero after the load.
    EXPECT_EQ (view->getOpeningSteps().firstPaint, 0.0);

    view->emit ("reportPaint", {});
    ASSERT_TRUE (pumpUntil ([&] { return view->getOpeningSteps().firstPaint > 0.0; }));

    // The page reports its mount at 10 and its paint at 35.5 on its own clock, so the mount has to
    // lie 35.5 - 10 = 25.5 before the paint here. The steps before that may fall on the same time,
    // hence the comparisons that allow equality.
    const auto& steps = view->getOpeningSteps();
    EXPECT_GT (steps.helperStarted, 0.0);
    EXPECT_LE (steps.helperStarted, steps.windowReady);
    EXPECT_LE (steps.windowReady, steps.documentRequested);
    EXPECT_LE (steps.documentRequested, steps.documentLoaded);
    EXPECT_LE (steps.documentLoaded, steps.firstPaint);
    // The mount lies as far before the paint as the page measured.
    EXPECT_DOUBLE_EQ (steps.firstPaint - steps.appMounted, 25.5);
    EXPECT_FALSE (dispatched);
}

TEST_F (WebPageViewTest, ThePageFetchesAudioThroughTheProviderWithItsQuery)
{
    QUILLARK_NEEDS_DISPLAY();
    makeView();
    show();
    ASSERT_TRUE (waitFor ("hello")) << progress();

    // Without a path in the payload the page falls back to "/clip-audio/7.wav?range=0-4800".
    view->emit ("fetchWav", {});
    ASSERT_TRUE (waitFor ("fetchedWav"));

    const auto answer = last ("fetchedWav");
    EXPECT_TRUE (requestedPaths.contains ("/clip-audio/7.wav?range=0-4800"));
    EXPECT_EQ ((int) answer.getProperty ("status", {}), 200);
    EXPECT_EQ (answer.getProperty ("type", {}).toString(), "audio/wav");
    EXPECT_EQ ((int) answer.getProperty ("size", {}), (int) wav.getSize());
    // The page decodes at 48000 Hz, the rate of the WAV, so no resampling changes the 4800 frames.
    // If decoding fails it reports -1 frames, and the error text ends up in the message.
    EXPECT_EQ ((int) answer.getProperty ("frames", {}), 4800) << answer.getProperty ("error", {}).toString();
    EXPECT_EQ ((int) answer.getProperty ("channels", {}), 2);

    // A clip too long for a WAV answer comes compact, and the page decodes it.
    ASSERT_GT (compact.getSize(), 0u);
    view->emit ("fetchWav", juce::JSON::parse (R"({"path": "/clip-audio/8.wav"})"));
    ASSERT_TRUE (waitFor ("fetchedWav", 2));
    const auto compactAnswer = last ("fetchedWav");
    EXPECT_EQ (compactAnswer.getProperty ("type", {}).toString(), "audio/ogg");
    EXPECT_EQ ((int) compactAnswer.getProperty ("size", {}), (int) compact.getSize());
    // The compact form need not keep the exact length: anything from 3776 to 5824 frames passes.
    EXPECT_NEAR ((int) compactAnswer.getProperty ("frames", {}), 4800, 1024)
        << compactAnswer.getProperty ("error", {}).toString();
    EXPECT_EQ ((int) compactAnswer.getProperty ("channels", {}), 2);

    view->emit ("fetchMissing", {});
    ASSERT_TRUE (waitFor ("fetchedMissing"));
    EXPECT_EQ ((int) last ("fetchedMissing").getProperty ("status", {}), 404);
}

TEST_F (WebPageViewTest, AnAnswerFarLargerThanTheSocketReachesThePageWhole)
{
    QUILLARK_NEEDS_DISPLAY();
    makeView();
    show();
    ASSERT_TRUE (waitFor ("hello")) << progress();

    view->emit ("fetchLarge", {});
    ASSERT_TRUE (waitFor ("fetchedLarge")) << view->getStatusMessage();

    // Has to follow the same rule as the page's "fetchLarge" listener. Together with the size it
    // shows that bytes were not lost or altered on the way. 4.2 million bytes of up to 255 can add
    // up to about 1.07 billion, so the modulus can take effect and must be the same on both sides.
    std::int64_t sum = 0;
    for (size_t i = 0; i < largeWav.getSize(); ++i)
        sum = (sum + static_cast<const std::uint8_t*> (largeWav.getData())[i]) % 1000000007;

    const auto answer = last ("fetchedLarge");
    EXPECT_GT (largeWav.getSize(), (size_t) (4 << 20));
    EXPECT_EQ ((int) answer.getProperty ("status", {}), 200);
    EXPECT_EQ ((juce::int64) answer.getProperty ("size", {}), (juce::int64) largeWav.getSize());
    EXPECT_EQ ((juce::int64) answer.getProperty ("sum", {}), sum);
}

TEST_F (WebPageViewTest, ThePageCannotLeaveTheRootNorOpenWindows)
{
    QUILLARK_NEEDS_DISPLAY();
    makeView();
    show();
    ASSERT_TRUE (waitFor ("hello")) << progress();
    // Waiting for the first load here keeps it from arriving later, where it would blur the check
    // that loads is still 1 at the end.
    ASSERT_TRUE (pumpUntil ([&] { return loads == 1; }));

    // The page reports on a timer of its own, which a loaded machine can
    // run before the helper has sent its refusal: await the refusal.
    view->emit ("leave", {});
    EXPECT_TRUE (pumpUntil ([&] { return refused.contains ("https://example.com/"); })) << refused.joinIntoString (" ");
    ASSERT_TRUE (waitFor ("stillHere"));
    EXPECT_EQ (last ("stillHere").getProperty ("href", {}).toString(), "juce://juce.backend/");

    view->emit ("openWindow", {});
    ASSERT_TRUE (waitFor ("windowOpened"));
    // window.open gives null when no window was opened, and the page turns that into false.
    EXPECT_FALSE ((bool) last ("windowOpened").getProperty ("opened", {}));

    // A page that had left the root and come back, or had been reloaded, would have raised one of
    // these counts.
    EXPECT_EQ (loads, 1);
    EXPECT_EQ (count ("hello"), 1);
}

TEST_F (WebPageViewTest, ThePageCannotSaveFiles)
{
    QUILLARK_NEEDS_DISPLAY();
    // createTempFile only picks an unused name; the folder itself is made by the next line.
    const auto home = juce::File::createTempFile ("home");
    ASSERT_TRUE (home.createDirectory());
    // Set before the view is shown, because the helper takes its environment when it starts.
    // Whatever it saved relative to the home folder would then land where the test can search for
    // it.
    ScopedEnvironment homeForTheHelper ("HOME", home.getFullPathName().toStdString());
    // Keeps the helper from finding the user's own settings, which could name a download folder
    // outside the temporary home.
    ScopedEnvironment noDownloadFolder ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toStdString());

    makeView();
    show();
    ASSERT_TRUE (waitFor ("hello")) << progress();

    // A link with a download attribute, then an address the view cannot show.
    view->emit ("download", {});
    // The page clicks the link at once, goes to "/binary" after 300 ms and reports after 1500 ms,
    // so both attempts lie behind it when this event arrives.
    ASSERT_TRUE (waitFor ("downloadTried")) << view->getStatusMessage();
    EXPECT_TRUE (pumpUntil ([&] { return requestedPaths.contains ("/binary"); })) << requestedPaths.joinIntoString (" ");
    // One more second for a download that had started after all to write its file.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (1000);

    juce::StringArray saved;
    // Searches all subfolders but skips paths with a hidden folder or file in them, such as
    // .config or .cache, where a web engine may keep files of its own.
    for (const auto& entry : juce::RangedDirectoryIterator (home, true, "*", juce::File::findFiles))
        if (! entry.getFile().getFullPathName().contains ("/."))
            saved.add (entry.getFile().getFullPathName());

    EXPECT_TRUE (saved.isEmpty()) << saved.joinIntoString (" ");
    EXPECT_EQ (last ("downloadTried").getProperty ("href", {}).toString(), "juce://juce.backend/");
    EXPECT_TRUE (view->isPageVisible());
    home.deleteRecursively();
}

TEST_F (WebPageViewTest, AReloadReportsThePageLoadedAgain)
{
    QUILLARK_NEEDS_DISPLAY();
    makeView();
    show();
    // The first load must be over before the reload is asked for, otherwise the two could not be
    // told apart in loads.
    ASSERT_TRUE (pumpUntil ([&] { return loads == 1; })) << progress();

    view->emit ("reload", {});
    EXPECT_TRUE (pumpUntil ([&] { return loads == 2; }));
    EXPECT_TRUE (waitFor ("hello", 2));
}

TEST_F (WebPageViewTest, ADeeplyNestedPageEventIsDroppedAndTheNextOneArrives)
{
    QUILLARK_NEEDS_DISPLAY();
    makeView();
    show();
    ASSERT_TRUE (waitFor ("hello")) << progress();

    struct Case
    {
        const char* what;
        // What comes before the brackets. In two of the cases it holds a double quote that opens
        // no string: a depth check that took it for one would skip all the brackets behind it as
        // text.
        const char* prefix;
        // How many "[" and "]" the page appends to the prefix. With closers at 0 the text never
        // becomes complete JSON, so the depth has to be noticed before the end is reached.
        int levels, closers;
    };

    // Each would crash the host if the parse followed it all the way down.
    const Case cases[] = {
        { "closed brackets",                        "",         100000, 100000 },
        { "after a single-quoted string",           "['\"',",  1000000, 0 },
        { "after a minus sign before a quote",      "[-\",",   1000000, 0 },
        { "inside an object",                       "{\"a\":",  1000000, 0 },
    };

    for (const auto& c : cases)
    {
        auto* deep = new juce::DynamicObject();
        deep->setProperty ("prefix", c.prefix);
        deep->setProperty ("levels", c.levels);
        deep->setProperty ("closers", c.closers);
        // Lets waitFor ("echoed") wait for this round's answer and not find the one before.
        events.clear();

        view->emit ("postDeep", juce::var (deep));
        // The page sends this event right after the deep one, so its arrival shows that the
        // connection goes on working once the deep one is dropped.
        ASSERT_TRUE (waitFor ("echoed")) << c.what << ": " << view->getStatusMessage();
        EXPECT_EQ (last ("echoed").toString(), "after the deep one " + juce::String (c.levels)) << c.what;
        EXPECT_TRUE (view->isPageVisible()) << c.what;
        EXPECT_TRUE (view->getStatusMessage().isEmpty()) << c.what;
    }
}

TEST_F (WebPageViewTest, NoHelperOutlivesTheView)
{
    QUILLARK_NEEDS_DISPLAY();
    makeView();
    show();
    ASSERT_TRUE (waitFor ("hello")) << progress();

    const auto pid = view->getHelperProcessId();
    ASSERT_GT (pid, 0);
    // Exactly one helper, and it is the one the view reports; this also shows that helperChildren
    // can find it, which the check for none below depends on.
    EXPECT_EQ (helperChildren(), std::vector<int> { pid });

    view.reset();

    // Nothing is pumped after the reset, so the destructor itself has to end the helper and wait
    // for it. A process that had died but was not waited for would still be listed as a zombie.
    EXPECT_TRUE (helperChildren().empty());
    // Signal 0 sends nothing and only asks whether the process exists. A zombie still counts as
    // existing, so failure here means that it was reaped.
    EXPECT_NE (kill (pid, 0), 0);
}

TEST_F (WebPageViewTest, AHelperThatDiesLeavesAMessageAndIsReaped)
{
    QUILLARK_NEEDS_DISPLAY();
    makeView();
    show();
    ASSERT_TRUE (waitFor ("hello")) << progress();

    const auto pid = view->getHelperProcessId();
    // SIGKILL cannot be caught, so the helper has no chance to announce its end; the view has to
    // notice it by itself.
    kill (pid, SIGKILL);

    ASSERT_TRUE (pumpUntil ([&] { return view->getStatusMessage().isNotEmpty(); }));
    EXPECT_EQ (view->getHelperProcessId(), -1);
    EXPECT_FALSE (view->isPageVisible());
    EXPECT_TRUE (helperChildren().empty());

    // Emitting into a dead page is a no-op, not a crash.
    view->emit ("echo", juce::var (1));
}

TEST_F (WebPageViewTest, AMissingHelperLeavesAMessage)
{
    QUILLARK_NEEDS_DISPLAY();
    // Replaces the fixture's value until the test body ends, then puts it back. It has to be set
    // before the view is shown, as the helper is launched then.
    ScopedEnvironment missing ("QUILLARK_WEBVIEW_HELPER", "/nonexistent/quillark-webview");
    makeView();
    show();

    ASSERT_TRUE (pumpUntil ([&] { return view->getStatusMessage().isNotEmpty(); }));
    EXPECT_TRUE (view->getStatusMessage().contains ("not found"));
    EXPECT_EQ (view->getHelperProcessId(), -1);
}

TEST_F (WebPageViewTest, AHelperSpeakingGarbageIsStoppedWithoutHarm)
{
    QUILLARK_NEEDS_DISPLAY();
    const auto fake = juce::File::createTempFile (".sh");
    // Writes text that is no message to descriptor 3, on which the view listens to its helper, and
    // then stays alive for 30 seconds. The failure therefore has to come from the view rejecting
    // the data and not from the helper ending. With exec the sleep keeps the shell's process id,
    // so stopping that process leaves no child behind.
    fake.replaceWithText ("#!/bin/sh\nprintf 'this is not a frame at all' >&3\nexec sleep 30\n", false, false, "\n");
    // A file written as text is not executable by itself, and the view could not launch it.
    fake.setExecutePermission (true);
    ScopedEnvironment garbage ("QUILLARK_WEBVIEW_HELPER", fake.getFullPathName().toStdString());

    makeView();
    show();

    ASSERT_TRUE (pumpUntil ([&] { return view->getStatusMessage().contains ("unreadable"); }))
        << view->getStatusMessage();
    EXPECT_EQ (view->getHelperProcessId(), -1);
    EXPECT_TRUE (helperChildren().empty());
    fake.deleteFile();
}

TEST_F (WebPageViewTest, ThePageFollowsTheViewsSizeAndScale)
{
    QUILLARK_NEEDS_DISPLAY();
    makeView();

    // A host's scale reaches the editor as a transform, as JUCE's wrappers
    // apply it.
    juce::Desktop::getInstance().getDisplays();
    hostErrorHandler = std::make_unique<ScopedXErrorTrap>();
    // Plays the host's editor window. The view is only a child of it here, so its size and
    // transform can change while the window stays as it is.
    container = std::make_unique<juce::Component>();
    container->setBounds (40, 40, 1000, 760);
    container->addAndMakeVisible (*view);
    view->setBounds (0, 0, 600, 400);
    container->addToDesktop (0);
    container->setVisible (true);

    ASSERT_TRUE (waitFor ("hello")) << progress();

    EXPECT_TRUE (measured (600, 400)) << windowTree();

    view->setSize (500, 300);
    EXPECT_TRUE (measured (500, 300)) << windowTree();

    // At 150 % the window has half as many pixels again; the page keeps its
    // layout size by zooming.
    view->setTransform (juce::AffineTransform::scale (1.5f));
    EXPECT_TRUE (measured (500, 300));
    // The other half of the check: the page still measures 500 units, while in the window's
    // coordinates the view covers 500 x 1.5 = 750.
    EXPECT_EQ (view->getPeer()->getComponent().getLocalArea (view.get(), view->getLocalBounds()).getWidth(), 750);

    // An empty transform is the identity, so this also checks the way back to 100 %.
    view->setTransform ({});
    EXPECT_TRUE (measured (500, 300));
}

TEST_F (WebPageViewTest, AResizeWhileTheHelperIsBusyReachesThePage)
{
    QUILLARK_NEEDS_DISPLAY();
    makeView();
    show();
    ASSERT_TRUE (waitFor ("hello")) << progress();
    ASSERT_TRUE (measured (900, 640));

    // A helper that is not scheduled for a while (a loaded machine) sees the
    // resizes late, all at once.
    const auto pid = view->getHelperProcessId();
    // Only the last size of a round has to win. The third round returns to the size it began with,
    // so the 500 by 300 in between must not be what remains.
    const std::vector<std::vector<std::pair<int, int>>> rounds {
        { { 500, 300 } },
        { { 700, 500 }, { 640, 420 } },
        { { 820, 600 }, { 500, 300 }, { 820, 600 } },
    };

    for (const auto& sizes : rounds)
    {
        // SIGSTOP cannot be caught or ignored, so the helper stands still for certain while the
        // sizes change.
        kill (pid, SIGSTOP);

        for (const auto& [width, height] : sizes)
        {
            view->setSize (width, height);
            // Lets the view pass on each size while the helper is stopped, so that the changes
            // pile up instead of being merged before they are sent.
            juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
        }

        // Must come before measured, because the page's answers reach the test through the helper.
        kill (pid, SIGCONT);
        EXPECT_TRUE (measured (sizes.back().first, sizes.back().second))
            << sizes.back().first << "x" << sizes.back().second << "\n" << windowTree();
    }

    // A drag of the window's corner: many sizes in quick succession, while
    // the helper is still catching up with the previous ones.
    for (int step = 0; step <= 40; ++step)
    {
        // The last step, 40, gives 500 + 320 = 820 by 300 + 200 = 500, the size expected after the
        // loop.
        view->setSize (500 + step * 8, 300 + step * 5);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    EXPECT_TRUE (measured (820, 500)) << windowTree();
}

TEST_F (WebPageViewTest, ClickingIntoThePageGivesItTheKeyboard)
{
    QUILLARK_NEEDS_DISPLAY();
    makeView();
    show();
    ASSERT_TRUE (waitFor ("hello")) << progress();
    ASSERT_TRUE (pumpUntil ([&] { return loads == 1; }));

    // xdotool takes the X window's id as a decimal number.
    const auto window = juce::String ((juce::pointer_sized_uint) view->getPeer()->getNativeHandle());
    // Runs a command to its end but keeps the message loop going meanwhile, since the view has to
    // handle the focus changes and clicks that the command causes. The ASSERT leaves only this
    // lambda, so the test goes on after a command that could not be started.
    const auto run = [] (const juce::StringArray& command)
    {
        juce::ChildProcess process;
        ASSERT_TRUE (process.start (command)) << command.joinIntoString (" ");

        while (process.isRunning())
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    };

    // CTest gives this test a display of its own. Run by hand on a shared
    // one, other windows may cover ours or hold the keyboard for a while (a
    // keyring prompt): bring ours to the top and try again until they are
    // done.
    const auto typedHey = [&] { return last ("typed").getProperty ("value", {}).toString() == "hey"; };
    const auto giveUpAt = juce::Time::getMillisecondCounter() + 60000;

    while (! typedHey() && juce::Time::getMillisecondCounter() < giveUpAt)
    {
        // Removes what an earlier attempt may have typed; otherwise a second one could give
        // "heyhey", which never equals "hey".
        view->emit ("clearField", {});
        view->toFront (false);
        run ({ "xdotool", "windowraise", window });

        // The host window has the focus, as it would after the user clicked it.
        run ({ "xdotool", "windowfocus", "--sync", window });
        // The point 100, 40 lies inside the page's input field, which covers 300 by 80 pixels from
        // the top left corner.
        run ({ "xdotool", "mousemove", "--window", window, "100", "40", "click", "1" });
        // Gives the click time to move the keyboard focus into the page before the first key is
        // sent.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
        run ({ "xdotool", "type", "--delay", "50", "hey" });
        // The letters arrive one by one after xdotool has ended. The result is not needed here,
        // because the loop's condition looks again.
        pumpUntil (typedHey, 10000);
    }

    EXPECT_TRUE (typedHey()) << "typed: " << last ("typed").getProperty ("value", {}).toString();
}

TEST_F (WebPageViewTest, TheHelperKeepsNoneOfTheHostsDescriptors)
{
    QUILLARK_NEEDS_DISPLAY();

    // A descriptor a careless host leaves inheritable.
    int leaked[2] {};
    // A plain pipe has no close-on-exec flag, so a child inherits both ends unless the code that
    // starts it closes them. It is opened before the view is shown, so it exists when the helper
    // starts.
    ASSERT_EQ (pipe (leaked), 0);
    const auto linkTarget = [] (const juce::String& path)
    {
        char target[256] {};
        // readlink writes no terminating zero and returns the length, or -1 on failure, which
        // becomes an empty string here.
        const auto length = readlink (path.toRawUTF8(), target, sizeof (target) - 1);
        return length > 0 ? juce::String (target, (size_t) length) : juce::String();
    };
    // The link reads like "pipe:[12345]", where the number identifies the pipe in every process.
    // Descriptor numbers would prove nothing, since the helper may use the same ones for files of
    // its own. Both ends of a pipe have the same link text, so looking at one covers both.
    const auto leakedTarget = linkTarget ("/proc/self/fd/" + juce::String (leaked[0]));
    ASSERT_TRUE (leakedTarget.startsWith ("pipe:"));

    makeView();
    show();
    ASSERT_TRUE (waitFor ("hello")) << progress();

    juce::StringArray targets;
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc/" + juce::String (view->getHelperProcessId()) + "/fd"),
                                                           false, "*", juce::File::findFiles))
        targets.add (linkTarget (entry.getFile().getFullPathName()));

    // Guards the next check, which would pass without having tested anything if the helper's
    // descriptors could not be listed.
    EXPECT_FALSE (targets.isEmpty());
    EXPECT_FALSE (targets.contains (leakedTarget)) << leakedTarget;

    close (leaked[0]);
    close (leaked[1]);
}
