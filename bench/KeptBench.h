#pragma once

#include "Benchmark.h"

#include "services/KeptDownloads.h"
#include "support/TemporaryFolder.h"

#include <juce_events/juce_events.h>

/** What the kept-downloads figures share: a heavy user's home of 100,000
    kept stems, made once per run of the program, and the ways they time
    and wait. */
namespace quill_ark::bench::kept
{

constexpr int keptStems = KeptIndex::maxEntries;
constexpr double goalMs = 50.0;

/** The uri of kept stem i. */
juce::String uriOf (int i);

double millisecondsSince (double start);

/** A heavy user's home: every kept stem a file of its own, in folders of a
    thousand, all in the index. */
struct HeavyUser
{
    ScratchFolder scratch;

    HeavyUser();

    juce::File indexFile() const;
    juce::File keptFileOf (int i) const;

    static HeavyUser& get();
};

/** The heavy user's home as the process's, with the message loop. */
struct InHeavyUsersHome
{
    HeavyUser& user = HeavyUser::get();
    testing::ScopedEnvironmentVariable home { "HOME", user.scratch.folder.getFullPathName().toRawUTF8() };
    testing::ScopedEnvironmentVariable config { "XDG_CONFIG_HOME", nullptr };
    testing::ScopedEnvironmentVariable cache { "XDG_CACHE_HOME", nullptr };
    const juce::ScopedJuceInitialiser_GUI gui;
};

/** Runs the reader with the current index, pumping the message loop while
    a worker reads it; false when it did not run in time. */
bool runWhenCurrent (const KeptDownloads::Reader& reader);

/** Pumps the message loop until the condition holds; false when it did
    not within ten minutes. */
bool pumpUntil (const std::function<bool()>& condition);

} // namespace quill_ark::bench::kept
