#include "TemporarySibling.h"

#include "NameBudget.h"

#include <unistd.h>

namespace quill_ark::temporary_sibling
{

juce::File of (const juce::File& target, const juce::String& suffix)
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

    const auto tag = juce::String::toHexString (random.nextInt64()).paddedLeft ('0', 16);
    return target.getSiblingFile (name_budget::fitted (target.getFileName(), "." + tag + suffix));
}

} // namespace quill_ark::temporary_sibling
