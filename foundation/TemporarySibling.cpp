#include "TemporarySibling.h"

#include <unistd.h>

namespace quill_ark::temporary_sibling
{

juce::File of (const juce::File& target, const juce::String& suffix)
{
    return target.getSiblingFile (target.getFileName() + "." + randomTag() + suffix);
}

juce::String randomTag()
{
    // juce::Random::getSystemRandom() is shared without a lock: each thread
    // draws from a generator of its own, seeded apart from other processes'
    // that start in the same instant.
    thread_local juce::Random random = []
    {
        juce::Random seeded;
        seeded.setSeedRandomly();
        seeded.combineSeed ((juce::int64) ::getpid());
        return seeded;
    }();

    return juce::String::toHexString (random.nextInt64()).paddedLeft ('0', 16);
}

} // namespace quill_ark::temporary_sibling
