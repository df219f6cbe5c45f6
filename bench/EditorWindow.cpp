/*
 * Checks for a display, then puts the processor's editor on the desktop and later takes it down;
 * editorBenchProblem belongs before the first window because it also sets the helper's environment
 * variable.
 */
#include "EditorWindow.h"

#include "plugin/PluginEditor.h"

#include <cstdlib>

namespace quill_ark::bench
{

juce::String editorBenchProblem (const juce::String& measurements)
{
    const auto* display = std::getenv ("DISPLAY");

    if (display == nullptr || *display == '\0')
        return "no X display: run it as scripts/test-session build/bench/bench/quillark_bench " + measurements;

   #ifdef QUILLARK_BENCH_WEBVIEW_HELPER
    // The final 0 keeps a value already set in the environment.
    setenv ("QUILLARK_WEBVIEW_HELPER", QUILLARK_BENCH_WEBVIEW_HELPER, 0);
   #endif

    return {};
}

// One window per processor at a time: createEditorIfNeeded returns an editor that is already
// active, and this object owns it.
EditorWindow::EditorWindow (AudioPluginAudioProcessor& p)
    : processor (p), editor (p.createEditorIfNeeded())
{
    editor->setTopLeftPosition (40, 40);
    editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    editor->setVisible (true);

    if (auto* own = dynamic_cast<AudioPluginAudioProcessorEditor*> (editor.get()))
        pageView = dynamic_cast<WebPageView*> (&own->getPageView());
}

EditorWindow::~EditorWindow()
{
    // The processor must drop its pointer while the editor still exists, so this precedes the
    // reset.
    processor.editorBeingDeleted (editor.get());
    editor.reset();

    // Lets the helper's end and the editor's last messages go through before
    // the next window.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
}

} // namespace quill_ark::bench
