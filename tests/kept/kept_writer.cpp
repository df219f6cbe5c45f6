// Another process of the user using the same kept-downloads index as the
// tests (the index of $HOME).
//
//     quillark_kept_writer <uri prefix> <count> <kept file>
//         keeps stems as drags keep them, each one folded into the index
//         before the next.
//     quillark_kept_writer --hold-lock <uri> <kept file> <locked> <go>
//         a writer caught midway: takes the index's lock, reads the index,
//         makes the file <locked>, waits for the file <go> (stop it
//         meanwhile, as a debugger would), then writes what it read with
//         its own stem added.
//     quillark_kept_writer --exit-holding <uri> <kept file>
//         a host that keeps a stem in an instance and exits with the
//         instance still there.
//     quillark_kept_writer --editor <uri prefix> <count> <kept file> <every ms>
//         an editor of another host keeping stems: it holds the index as
//         an open window does and keeps one stem every <every ms>, each
//         folded into the index by its worker in the background.
//
// Exits 0 once done, 2 on wrong arguments, 3 when the lock or the wait for
// <go> could not be had.

#include "services/KeptDownloads.h"
#include "services/KeptIndexFile.h"

#include <cstdlib>
#include <vector>

namespace
{
using namespace quill_ark;

int keepMany (const juce::String& prefix, int count, const juce::File& kept)
{
    if (prefix.isEmpty() || count <= 0)
        return 2;

    for (int i = 0; i < count; ++i)
        KeptDownloads::remember (prefix + juce::String (i), kept);

    return 0;
}

int holdLock (const juce::String& uri, const juce::File& kept, const juce::File& locked, const juce::File& go)
{
    const auto index = KeptDownloads::indexFile();
    const kept_index_file::WriteLock exclusive (index);

    if (! exclusive.isHeld())
        return 3;

    auto read = kept_index_file::read (index).index.value_or (KeptIndex());

    if (! locked.create().wasOk())
        return 3;

    // Resumed by a test that may be slow: generous.
    for (const auto end = juce::Time::getMillisecondCounter() + 600000; ! go.exists(); juce::Thread::sleep (5))
        if (juce::Time::getMillisecondCounter() > end)
            return 3;

    read.set (uri, kept.getFullPathName());
    return kept_index_file::write (index, read).has_value() ? 0 : 3;
}

int keepAsAnEditor (const juce::String& prefix, int count, const juce::File& kept, int everyMs)
{
    if (prefix.isEmpty() || count <= 0 || everyMs < 0)
        return 2;

    const KeptDownloads::Holder holder;

    for (int i = 0; i < count; ++i)
    {
        KeptDownloads::remember (prefix + juce::String (i), kept);
        juce::Thread::sleep (everyMs);
    }

    return 0;
}

int exitHolding (const juce::String& uri, const juce::File& kept)
{
    // Never destroyed: the process ends around it.
    auto* instance = new KeptDownloads::Holder();
    juce::ignoreUnused (instance);
    KeptDownloads::remember (uri, kept);
    std::exit (0);
}
} // namespace

int main (int argc, char** argv)
{
    // Not a juce::StringArray: exitHolding ends the process around it.
    std::vector<juce::String> arguments;

    for (int i = 1; i < argc; ++i)
        arguments.push_back (juce::String::fromUTF8 (argv[i]));

    const auto fileAt = [&] (size_t i) { return juce::File (arguments[i]); };

    if (arguments.size() == 5 && arguments[0] == "--hold-lock" && fileAt (2).existsAsFile())
        return holdLock (arguments[1], fileAt (2), fileAt (3), fileAt (4));

    if (arguments.size() == 3 && arguments[0] == "--exit-holding" && fileAt (2).existsAsFile())
        return exitHolding (arguments[1], fileAt (2));

    if (arguments.size() == 5 && arguments[0] == "--editor" && fileAt (3).existsAsFile())
        return keepAsAnEditor (arguments[1], arguments[2].getIntValue(), fileAt (3), arguments[4].getIntValue());

    if (arguments.size() == 3 && fileAt (2).existsAsFile())
        return keepMany (arguments[0], arguments[1].getIntValue(), fileAt (2));

    return 2;
}
