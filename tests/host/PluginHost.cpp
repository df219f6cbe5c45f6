// Loads the built plug-in through JUCE's own VST3 or LV2 hosting, as a host
// would, and checks what hosts rely on: an instrument with a MIDI input,
// stereo in and out, bit-exact pass-through of a test signal and an empty
// state. Prints one line per check and ends with "N passed, N failed".
//
//   quillark_plugin_host VST3 <path to Quillark.vst3>
//   quillark_plugin_host LV2  <path to Quillark.lv2>
//
// With "--editor-cycles N" (and a display) it then opens and closes the
// plug-in's window N times, as a user does, and checks that each shows its
// page, that no page helper outlives its window and that the host's memory
// comes back.
//
// With "--armed-take" (and a display, and the page helper's test driver) it
// plays the plug-in with a looping transport, arms its captures through the
// page and checks the take (see ArmedTake.h). With "--no-input-take" it does
// the same, then switches the plug-in's input off under the armed take.

#include "ArmedTake.h"
#include "HostSupport.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <iostream>

namespace
{
using namespace host_support;

constexpr auto lv2Uri = "https://quillark.com/plugins/quillark";

std::unique_ptr<juce::AudioPluginFormat> makeFormat (const juce::String& name)
{
    if (name == "VST3")
        return std::make_unique<juce::VST3PluginFormat>();

    if (name == "LV2")
        return std::make_unique<juce::LV2PluginFormat>();

    return {};
}

juce::String identifierFor (juce::AudioPluginFormat& format, const juce::File& bundle)
{
    if (format.getName() == "LV2")
    {
        // JUCE's LV2 hosting knows plug-ins by URI, once their folder is read.
        format.searchPathsForPlugins (juce::FileSearchPath (bundle.getParentDirectory().getFullPathName()), false);
        return lv2Uri;
    }

    return bundle.getFullPathName();
}

// A signal no plug-in would make by accident: a different sine on each
// channel plus deterministic noise, with values that stress exact copying.
void fillTestSignal (juce::AudioBuffer<float>& buffer, int channels, int offset)
{
    juce::Random random (1234 + offset);

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (c, i, 0.5f * std::sin (0.01f * (float) (c + 1) * (float) (i + offset))
                                        + 0.25f * (random.nextFloat() - 0.5f));
}

void checkPassThrough (Checks& checks, juce::AudioPluginInstance& plugin)
{
    constexpr int blockSize = 512;
    plugin.setPlayConfigDetails (2, 2, 48000.0, blockSize);
    plugin.prepareToPlay (48000.0, blockSize);

    const auto channels = juce::jmax (plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer (channels, blockSize);
    juce::AudioBuffer<float> expected (2, blockSize);
    juce::MidiBuffer midi;
    bool exact = true;

    for (int block = 0; block < 8; ++block)
    {
        buffer.clear();
        fillTestSignal (buffer, 2, block * blockSize);
        expected.makeCopyOf (buffer, true);
        expected.setSize (2, blockSize, true);

        if (block == 3)
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 10);

        plugin.processBlock (buffer, midi);
        midi.clear();

        for (int c = 0; c < 2; ++c)
            exact = exact && std::memcmp (buffer.getReadPointer (c), expected.getReadPointer (c),
                                          sizeof (float) * (size_t) blockSize) == 0;
    }

    checks.expect (exact, "the test signal passes through bit for bit");
    plugin.releaseResources();
}

bool stateIsEmpty (const juce::String& format, const juce::MemoryBlock& state)
{
    if (format == "LV2")
    {
        // JUCE's LV2 hosting saves a preset in Turtle; the plug-in's part is
        // the StateString property, in JUCE's own base64 form.
        const auto turtle = state.toString();
        const auto value = turtle.fromFirstOccurrenceOf (":StateString> \"", false, false)
                                 .upToFirstOccurrenceOf ("\"", false, false);

        if (! turtle.contains (":StateString> \""))
            return false;

        juce::MemoryBlock pluginState;
        return pluginState.fromBase64Encoding (value) && pluginState.isEmpty();
    }

    // JUCE's VST3 hosting wraps the component and controller states in its
    // own XML; the plug-in's part is the component state, which JUCE's VST3
    // wrapper ends with a private section of its own: [plug-in state]
    // [int64 0][private data][int64 private size]["JUCEPrivateData"].
    auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());

    if (xml == nullptr)
        return state.isEmpty();

    juce::MemoryBlock component;
    component.fromBase64Encoding (xml->getChildElementAllSubText ("IComponent", {}));

    const juce::String magic ("JUCEPrivateData");
    const auto magicSize = (size_t) magic.length();
    const auto size = component.getSize();

    if (size < magicSize + 2 * sizeof (juce::int64))
        return size == 0;

    const auto* bytes = static_cast<const char*> (component.getData());

    if (juce::String (bytes + size - magicSize, magicSize) != magic)
        return false;

    juce::int64 privateSize = 0;
    std::memcpy (&privateSize, bytes + size - magicSize - sizeof (juce::int64), sizeof (juce::int64));

    const auto pluginStateSize = (juce::int64) size - (juce::int64) magicSize - 2 * (juce::int64) sizeof (juce::int64) - privateSize;
    return pluginStateSize == 0;
}
/** Resident memory of this process, in KiB. */
juce::int64 residentKiB()
{
    const auto status = juce::File ("/proc/self/status").loadFileAsString();
    return status.fromFirstOccurrenceOf ("VmRSS:", false, false).trim().getLargeIntValue();
}

void checkEditorCycles (Checks& checks, juce::AudioPluginInstance& plugin, int cycles)
{
    tolerateXErrors();

    int shown = 0, helpersGone = 0;
    juce::int64 warmKiB = 0;

    for (int cycle = 1; cycle <= cycles; ++cycle)
    {
        {
            std::unique_ptr<juce::AudioProcessorEditor> editor (plugin.createEditorIfNeeded());

            if (editor == nullptr)
                break;

            juce::DocumentWindow window ("Quillark host", juce::Colours::black, 0);
            window.setContentNonOwned (editor.get(), true);
            window.setVisible (true);

            if (pumpUntil ([cycle] { return pagesLoaded() >= cycle; }, 90))
                ++shown;

            window.clearContentComponent();
        }

        if (pumpUntil ([] { return helperProcesses().empty(); }, 30))
            ++helpersGone;

        if (cycle == 2)
            warmKiB = residentKiB();
    }

    const auto endKiB = residentKiB();
    checks.expect (shown == cycles, "the window showed its page " + juce::String (shown) + " of " + juce::String (cycles) + " times");
    checks.expect (helpersGone == cycles, "no page helper outlived its window (" + juce::String (helpersGone) + " of " + juce::String (cycles) + ")");
    checks.expect (endKiB - warmKiB < 16 * 1024,
                   "the host's memory came back: " + juce::String (warmKiB / 1024) + " MiB after the second window, "
                       + juce::String (endKiB / 1024) + " MiB after the last");
}
} // namespace

int main (int argc, char* argv[])
{
    const auto editorCycles = argc == 5 && juce::String (argv[3]) == "--editor-cycles" ? juce::String (argv[4]).getIntValue() : 0;
    const auto armedTake = argc == 4 && juce::String (argv[3]) == "--armed-take";
    const auto noInputTake = argc == 4 && juce::String (argv[3]) == "--no-input-take";

    if (argc != 3 && editorCycles <= 0 && ! armedTake && ! noInputTake)
    {
        std::cerr << "usage: quillark_plugin_host VST3|LV2 <bundle> [--editor-cycles N | --armed-take | --no-input-take]" << std::endl;
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI juce;
    const juce::String formatName (argv[1]);
    const juce::File bundle (juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]));
    Checks checks;

    auto format = makeFormat (formatName);

    if (format == nullptr)
    {
        std::cerr << "unknown format " << formatName << std::endl;
        return 2;
    }

    juce::OwnedArray<juce::PluginDescription> found;
    format->findAllTypesForFile (found, identifierFor (*format, bundle));
    checks.expect (found.size() == 1, "the " + formatName + " bundle holds one plug-in (" + juce::String (found.size()) + ")");

    if (found.isEmpty())
    {
        std::cout << checks.passed << " passed, " << checks.failed << " failed" << std::endl;
        return 1;
    }

    const auto& description = *found.getFirst();
    checks.expect (description.name == "Quillark", "it is named Quillark (" + description.name + ")");
    checks.expect (description.isInstrument, "it is an instrument");

    if (formatName == "VST3")
        checks.expect (description.category.contains ("Instrument"), "its category is an instrument (" + description.category + ")");

    juce::String error;
    auto plugin = format->createInstanceFromDescription (description, 48000.0, 512, error);
    checks.expect (plugin != nullptr, "an instance is created " + error);

    if (plugin != nullptr)
    {
        checks.expect (plugin->acceptsMidi(), "it takes MIDI in");
        checks.expect (! plugin->producesMidi(), "it sends no MIDI");
        checks.expect (plugin->getTotalNumInputChannels() == 2,
                       "it has a stereo input (" + juce::String (plugin->getTotalNumInputChannels()) + ")");
        checks.expect (plugin->getTotalNumOutputChannels() == 2,
                       "it has a stereo output (" + juce::String (plugin->getTotalNumOutputChannels()) + ")");

        checkPassThrough (checks, *plugin);

        juce::MemoryBlock state;
        plugin->getStateInformation (state);
        checks.expect (stateIsEmpty (formatName, state), "its saved state is empty (" + juce::String ((int) state.getSize()) + " bytes)");

        if (editorCycles > 0)
            checkEditorCycles (checks, *plugin, editorCycles);

        // VST3 hands the plug-in the host's loop points; LV2's time position
        // has no loop.
        if (armedTake)
            checkArmedTake (checks, *plugin, formatName == "VST3");

        if (noInputTake)
            checkNoInputTake (checks, *plugin);

        plugin.reset();
    }

    std::cout << checks.passed << " passed, " << checks.failed << " failed" << std::endl;
    return checks.failed == 0 ? 0 : 1;
}
