// The plug-in's code as a library a host loads and unloads (for the
// benchmark's kept-downloads figures): one instance whose window was open,
// a stem kept in it, and the instance removed, as quillark_kept_host drives
// them. The library's unload ends the process's kept-index worker as the
// plug-in's does.

#include "plugin/PluginProcessor.h"
#include "services/KeptDownloads.h"

#include <memory>

namespace
{
std::unique_ptr<juce::ScopedJuceInitialiser_GUI> framework;
std::unique_ptr<quill_ark::AudioPluginAudioProcessor> instance;
} // namespace

/** Makes the instance, holding the kept index as once its window opened,
    and reads the index as its first look-up would; its number of entries. */
extern "C" __attribute__ ((visibility ("default"))) int quillark_kept_open()
{
    framework = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    instance = std::make_unique<quill_ark::AudioPluginAudioProcessor>();
    instance->keptDownloads.emplace();
    return quill_ark::KeptDownloads::load().size();
}

/** Keeps a stem in the instance, as a drag out of its window does. */
extern "C" __attribute__ ((visibility ("default"))) void quillark_kept_remember (const char* uri, const char* path)
{
    quill_ark::KeptDownloads::remember (juce::String::fromUTF8 (uri), juce::File (juce::String::fromUTF8 (path)));
}

/** Removes the instance, as the host does before it unloads the library. */
extern "C" __attribute__ ((visibility ("default"))) void quillark_kept_remove()
{
    instance.reset();
    framework.reset();
}
