/*
 * Exercises the window layouts through LayoutEvents, WindowSettings and a blank editor window. A
 * "setLayout" event played into the recording view, or a direct applyLayout() call, sizes the
 * window and sets its minimum, and the tests read the result from the window, from the "layout"
 * events sent to the view and from the settings file. The fixture holds one file path, window and
 * view per test. Settings and LayoutEvents are built in the test bodies instead, because some
 * tests must first put a file in place, or destroy the pair and then look at what is on disk.
 */
#include "plugin/LayoutEvents.h"
#include "plugin/PluginProcessor.h"
#include "plugin/RecordingPageView.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

namespace quill_ark
{
namespace
{
using testing::TemporaryFolder;

struct Window final : public juce::AudioProcessorEditor
{
    explicit Window (juce::AudioProcessor& p) : juce::AudioProcessorEditor (&p) {}
    void paint (juce::Graphics&) override {}
};

// A void name leaves the property out altogether, so the handler also meets a payload without
// "layout". The returned var holds a counted reference to the new object, which is why nothing
// deletes it here.
juce::var layoutPayload (const juce::var& name)
{
    auto* object = new juce::DynamicObject();
    if (! name.isVoid())
        object->setProperty ("layout", name);
    return juce::var (object);
}

// The processor is declared before the window because the window is built from it. Members are
// destroyed in reverse order, so the editor also goes first.
struct Layout : ::testing::Test
{
    TemporaryFolder folder;
    juce::File file = folder / "Quillark/window.xml";
    AudioPluginAudioProcessor processor;
    Window window { processor };
    RecordingPageView view;

    // The file lies in a subfolder, so that directory has to be created before the write. A failed
    // ASSERT_TRUE returns from this helper only: the test is marked as failed, but its body
    // carries on.
    void store (const char* xml) { ASSERT_TRUE (file.getParentDirectory().createDirectory() && file.replaceWithText (xml)); }
};

TEST_F (Layout, AFirstStartIsStackedAt760By800AndWritesNothing)
{
    {
        // The inner block destroys both objects before the file is looked for, so a write made on
        // destruction would be caught as well.
        WindowSettings settings (file);
        LayoutEvents layout (view, window, settings);
        EXPECT_EQ (layout.storedLayout(), "stacked");
        layout.applyLayout (layout.storedLayout());
        layout.setReady();

        EXPECT_EQ (window.getWidth(), 760);
        EXPECT_EQ (window.getHeight(), 800);
        ASSERT_NE (window.getConstrainer(), nullptr);
        EXPECT_EQ (window.getConstrainer()->getMinimumWidth(), 760);
        EXPECT_EQ (window.getConstrainer()->getMinimumHeight(), 800);
        EXPECT_EQ (view.sentNamed ("layout").back()["layout"].toString(), "stacked");
    }

    // The default needs no file: an editor built and never changed (as
    // hosts and a project's build make them) leaves none behind.
    EXPECT_FALSE (file.exists());
    EXPECT_FALSE (file.getSiblingFile (".window.xml.part").exists());
}

TEST_F (Layout, SideBySideTakesItsDefaultSizeAndRemembersItsOwn)
{
    WindowSettings settings (file);
    LayoutEvents layout (view, window, settings);
    layout.registerHandlers();
    layout.applyLayout ({});
    layout.setReady();

    view.dispatch ("setLayout", layoutPayload ("sideBySide"));
    EXPECT_EQ (window.getWidth(), 1360);
    EXPECT_EQ (window.getHeight(), 800);
    EXPECT_EQ (window.getConstrainer()->getMinimumWidth(), 1280);
    EXPECT_EQ (window.getConstrainer()->getMinimumHeight(), 715);
    EXPECT_EQ (view.sentNamed ("layout").back()["layout"].toString(), "sideBySide");

    // This Window does not forward resized(), so each change of size is reported by hand. 1500 x
    // 900 is reported while side by side is active and has to come back after the detour through
    // stacked, which keeps its own width of 760.
    window.setSize (1500, 900);
    layout.windowResized(); // the editor calls this from resized()
    view.dispatch ("setLayout", layoutPayload ("stacked"));
    layout.windowResized();
    EXPECT_EQ (window.getWidth(), 760);
    view.dispatch ("setLayout", layoutPayload ("sideBySide"));
    EXPECT_EQ (window.getWidth(), 1500);
    EXPECT_EQ (window.getHeight(), 900);

    ASSERT_TRUE (settings.save());
    const auto stored = WindowSettings::read (file);
    EXPECT_EQ (stored["layout"], "sideBySide");
    EXPECT_EQ (stored["sideBySideWidth"], "1500");
    EXPECT_EQ (stored["stackedWidth"], "760");
}

TEST_F (Layout, AnyOtherNameMeansStacked)
{
    WindowSettings settings (file);
    LayoutEvents layout (view, window, settings);
    layout.registerHandlers();

    for (const auto& name : { juce::var ("SideBySide"), juce::var ("grid"), juce::var (""), juce::var() })
    {
        // Each round starts from side by side; otherwise the window would already be stacked and
        // an ignored event would look like a correct one.
        layout.applyLayout ("sideBySide");
        view.dispatch ("setLayout", layoutPayload (name));
        EXPECT_EQ (layout.getLayout(), "stacked") << name.toString();
        EXPECT_EQ (window.getWidth(), 760) << name.toString();
    }
}

TEST_F (Layout, StoredSizesAreRaisedToTheMinimumAndNonsenseFallsBack)
{
    struct Case { const char* value; const char* layout; int width; int height; };
    // One value serves as both width and height. 600 is raised to the side by side minimum of 1280
    // x 715, while 1400 exceeds both limits and gives 1400 x 1400. Unusable text and an enormous
    // number give the default of 1360 x 800 instead of the minimum. For stacked the default and
    // the minimum are the same size.
    const Case cases[] = {
        { "500", "stacked", 760, 800 },
        { "600", "sideBySide", 1280, 715 },
        { "1400", "sideBySide", 1400, 1400 },
        { "abc", "sideBySide", 1360, 800 },
        { "99999999", "sideBySide", 1360, 800 },
        { "12px", "stacked", 760, 800 },
    };

    for (const auto& c : cases)
    {
        const juce::String name (c.layout);
        store (("<?xml version=\"1.0\"?><PROPERTIES><VALUE name=\"layout\" val=\"" + name + "\"/><VALUE name=\""
                + name + "Width\" val=\"" + c.value + "\"/><VALUE name=\"" + name + "Height\" val=\"" + c.value
                + "\"/></PROPERTIES>").toRawUTF8());
        WindowSettings settings (file);
        LayoutEvents layout (view, window, settings);
        layout.applyLayout (layout.storedLayout());
        EXPECT_EQ (layout.getLayout(), name) << c.value;
        EXPECT_EQ (window.getWidth(), c.width) << c.value;
        EXPECT_EQ (window.getHeight(), c.height) << c.value;
    }
}

TEST_F (Layout, AnUnusableFileReadsAsEmpty)
{
    // In order: a document type with an entity, elements nested too deeply, a tag cut off, a
    // foreign root element and plain text. Four of the five carry the sideBySide value in some
    // form, so a lenient reader would return an entry.
    const char* files[] = {
        "<?xml version=\"1.0\"?><!DOCTYPE PROPERTIES [<!ENTITY a \"sideBySide\">]>"
        "<PROPERTIES><VALUE name=\"layout\" val=\"&a;\"/></PROPERTIES>",
        "<PROPERTIES><VALUE name=\"layout\" val=\"sideBySide\"><a><b><c><d>x</d></c></b></a></VALUE></PROPERTIES>",
        "<PROPERTIES><VALUE name=\"layout\" val=\"sideBySide\"",
        "<OTHER><VALUE name=\"layout\" val=\"sideBySide\"/></OTHER>",
        "not xml at all",
    };

    for (const auto* text : files)
    {
        store (text);
        EXPECT_EQ (WindowSettings::read (file).size(), 0) << text;
    }

    // The element itself is well formed and is accepted below without the padding; here 100000
    // spaces stand ahead of it.
    store (std::string (100000, ' ').append ("<PROPERTIES><VALUE name=\"layout\" val=\"sideBySide\"/></PROPERTIES>").c_str());
    EXPECT_EQ (WindowSettings::read (file).size(), 0);

    store ("<PROPERTIES><!-- kept --><VALUE name=\"layout\" val=\"sideBySide\"/></PROPERTIES>");
    EXPECT_EQ (WindowSettings::read (file)["layout"], "sideBySide");
}

TEST_F (Layout, ALayoutSwitchedInOneInstanceStartsTheNext)
{
    {
        // Nothing in this block calls save(). Its end destroys the layout and then the settings,
        // and only after that does the second pair open the same file.
        WindowSettings settings (file);
        LayoutEvents layout (view, window, settings);
        layout.applyLayout (layout.storedLayout());
        layout.setReady();
        layout.applyLayout ("sideBySide"); // as the page's "setLayout" does
    }

    AudioPluginAudioProcessor other;
    Window otherWindow { other };
    WindowSettings settings (file);
    LayoutEvents layout (view, otherWindow, settings);
    EXPECT_EQ (layout.storedLayout(), "sideBySide");
}

} // namespace
} // namespace quill_ark
