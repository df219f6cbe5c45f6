#pragma once

#include "TemporaryFolder.h"

#include "foundation/AudioFormats.h"

#include <gtest/gtest.h>

#include <memory>

namespace quill_ark::testing
{

/** A test that opens files with the registry's readers, in a folder of
    its own. */
struct ReaderTest : ::testing::Test
{
    TemporaryFolder folder;
    juce::AudioFormatManager formats;

    void SetUp() override { registerAudioFormats (formats); }

    std::unique_ptr<juce::AudioFormatReader> open (const juce::File& file)
    {
        return std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (file));
    }
};

} // namespace quill_ark::testing
