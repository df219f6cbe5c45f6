#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace quill_ark
{

/** The largest magnitude among the samples (0 for none): the input meter
    reads every block on the audio thread.

    Four lanes at a time, in four independent running maxima, so the pass
    goes at the speed of the loads rather than at the latency of one chain
    of maxima; the sign is masked off the bits, which costs no more than a
    copy would. Loads need no alignment. Any thread; never allocates. */
inline float blockPeak (const float* samples, int numSamples) noexcept
{
    using Lanes = float __attribute__ ((vector_size (16)));
    using Bits = std::uint32_t __attribute__ ((vector_size (16)));
    constexpr int width = 4;
    constexpr int chains = 4;

    const Bits magnitudeBits = Bits {} + 0x7fffffffu;
    Lanes highest[chains] {};
    int i = 0;

    for (; i + width * chains <= numSamples; i += width * chains)
    {
        for (int k = 0; k < chains; ++k)
        {
            Bits bits;
            std::memcpy (&bits, samples + i + width * k, sizeof bits);
            const auto magnitude = (Lanes) (bits & magnitudeBits);
            highest[k] = highest[k] > magnitude ? highest[k] : magnitude;
        }
    }

    for (int k = 1; k < chains; ++k)
        highest[0] = highest[0] > highest[k] ? highest[0] : highest[k];

    float peak = 0.0f;

    for (int lane = 0; lane < width; ++lane)
        peak = std::max (peak, highest[0][lane]);

    for (; i < numSamples; ++i)
        peak = std::max (peak, std::abs (samples[i]));

    return peak;
}

} // namespace quill_ark
