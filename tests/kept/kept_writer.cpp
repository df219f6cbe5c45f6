// Another process of the user keeping stems in the same kept-downloads index
// while the tests keep theirs: each stem recorded as a drag records it, the
// index read, merged and written for each one.
//
//     quillark_kept_writer <uri prefix> <count> <kept file>
//
// Exits 0 once every stem is recorded, 2 on wrong arguments.

#include "services/KeptDownloads.h"

int main (int argc, char** argv)
{
    if (argc != 4)
        return 2;

    const auto prefix = juce::String::fromUTF8 (argv[1]);
    const auto count = juce::String (argv[2]).getIntValue();
    const juce::File kept (juce::String::fromUTF8 (argv[3]));

    if (prefix.isEmpty() || count <= 0 || ! kept.existsAsFile())
        return 2;

    for (int i = 0; i < count; ++i)
        quill_ark::KeptDownloads::remember (prefix + juce::String (i), kept);

    return 0;
}
