#pragma once

#include "services/KeptDownloads.h"
#include "services/KeptIndexFile.h"
#include "services/KeptIndexStore.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

namespace quill_ark::testing
{

/** A test with a home of its own, where the kept-downloads index lives,
    and two kept files to name in it. */
struct KeptHome : ::testing::Test
{
    void SetUp() override
    {
        ASSERT_EQ (index(), home / ".config/Quillark/kept-downloads.json");
        ASSERT_TRUE (kept.replaceWithText ("audio"));
        ASSERT_TRUE (otherKept.replaceWithText ("audio"));
    }

    juce::File index() const { return KeptDownloads::indexFile(); }

    /** The index file alone, as an older version reads it. */
    KeptIndex onDisk() const { return kept_index_file::read (index()).index.value_or (KeptIndex()); }

    /** What a process of its own reads now: the index and its journal. */
    KeptIndexSnapshot readByAnotherProcess() const { return std::make_shared<KeptIndexStore> (index())->current(); }

    TemporaryFolder home;
    ScopedEnvironmentVariable homeVariable { "HOME", home.get().getFullPathName().toRawUTF8() };
    ScopedEnvironmentVariable configHome { "XDG_CONFIG_HOME", nullptr };
    juce::File kept { home / "kept.wav" };
    juce::File otherKept { home / "other.wav" };
};

} // namespace quill_ark::testing
