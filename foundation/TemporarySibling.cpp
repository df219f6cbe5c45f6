#include "TemporarySibling.h"

#include "NameBudget.h"

#include <unistd.h>

namespace quill_ark::temporary_sibling
{

juce::File of (const juce::File& target, const juce::String& suffix)
{
    return target.getSiblingFile (name_budget::fitted (target.getFileName(), "." + randomTag() + suffix));
}

juce::String randomTag()
{
    // juce::Random::getSystemRandom() is shared without a lock: each thread
    // draws from a generator of its own, seeded apart from other processes'
    // that start in the same instant. Only its seed is kept per thread: a
    // thread-local object with a destructor would keep the plug-in's
    // library loaded after the host unloads it, for as long as the thread
    // lives.
    thread_local juce::int64 seed = []
    {
        juce::Random seeded;
        seeded.setSeedRandomly();
        seeded.combineSeed ((juce::int64) ::getpid());
        return seeded.getSeed();
    }();

    juce::Random random (seed);
    const auto tag = juce::String::toHexString (random.nextInt64()).paddedLeft ('0', 16);
    seed = random.getSeed();
    return tag;
}

} // namespace quill_ark::temporary_sibling
