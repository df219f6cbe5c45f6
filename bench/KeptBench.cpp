/*
 * Builds the shared index from stem numbers alone, so a figure can name a kept stem's uri or file
 * without a look-up, and waits by pumping the message loop.
 */
#include "KeptBench.h"

#include "services/KeptIndexFile.h"

namespace quill_ark::bench::kept
{

juce::String uriOf (int i)
{
    return "s3://quillark-stems/runs/run-" + juce::String (i / 4) + "/stems/stem-" + juce::String (i) + ".wav";
}

double millisecondsSince (double start)
{
    return juce::Time::getMillisecondCounterHiRes() - start;
}

HeavyUser::HeavyUser()
{
    KeptIndex index;

    // A stem whose file can't be made is left out, so figures that count the index's entries then
    // report nothing measured.
    for (int i = 0; i < keptStems; ++i)
        if (const auto file = keptFileOf (i); file.create().wasOk())
            index.set (uriOf (i), file.getFullPathName());

    kept_index_file::write (indexFile(), index);
}

juce::File HeavyUser::indexFile() const
{
    return scratch.folder.getChildFile (".config/Quillark/kept-downloads.json");
}

juce::File HeavyUser::keptFileOf (int i) const
{
    return scratch.folder.getChildFile ("Music/Quillark/Set " + juce::String (i / 1000) + "/Stem " + juce::String (i) + ".wav");
}

HeavyUser& HeavyUser::get()
{
    static HeavyUser user;
    return user;
}

bool runWhenCurrent (const KeptDownloads::Reader& reader)
{
    // Set by the reader, perhaps before pumpUntil starts, which then returns true without pumping.
    bool ran = false;
    KeptDownloads::whenCurrent ([&] (const KeptIndexSnapshot& index) { reader (index); ran = true; });
    return pumpUntil ([&] { return ran; });
}

bool pumpUntil (const std::function<bool()>& condition)
{
    for (const auto start = juce::Time::getMillisecondCounterHiRes(); ! condition();)
    {
        if (millisecondsSince (start) > 600000.0)
            return false;

        // The condition is tested again only after this slice, so a wait timed around it can read
        // about 5 ms long.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    return true;
}

} // namespace quill_ark::bench::kept
