#pragma once

namespace quill_ark
{

/** The largest magnitude among the samples (0 for none): the input meter
    reads every block on the audio thread, so this is most of what an idle
    block costs. It uses the widest vectors the processor offers, chosen
    once when the library loads. Any thread; never allocates. */
float blockPeak (const float* samples, int numSamples) noexcept;

namespace block_peak
{
    /** The pass for any processor: 128-bit vectors, which every x86-64 and
        ARM64 processor has. */
    float portable (const float* samples, int numSamples) noexcept;

    /** Whether this processor has the 256-bit vectors `wide` needs. */
    bool hasWide() noexcept;

    /** The same pass in 256-bit vectors; only where `hasWide()`. */
    float wide (const float* samples, int numSamples) noexcept;
} // namespace block_peak

} // namespace quill_ark
