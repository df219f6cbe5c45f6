#pragma once

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

namespace quill_ark
{

/** The largest magnitude among the samples (0 for none), in one pass four
    lanes wide: the input meter reads every block on the audio thread.
    Loads need no alignment. Any thread; never allocates. */
inline float blockPeak (const float* samples, int numSamples) noexcept
{
    int i = 0;
    float peak = 0.0f;

   #if defined(__SSE2__)
    const auto signBit = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    auto a = _mm_setzero_ps(), b = _mm_setzero_ps();

    for (; i + 8 <= numSamples; i += 8)
    {
        a = _mm_max_ps (a, _mm_and_ps (_mm_loadu_ps (samples + i), signBit));
        b = _mm_max_ps (b, _mm_and_ps (_mm_loadu_ps (samples + i + 4), signBit));
    }

    alignas (16) float lanes[4];
    _mm_store_ps (lanes, _mm_max_ps (a, b));
    peak = std::max (std::max (lanes[0], lanes[1]), std::max (lanes[2], lanes[3]));
   #endif

    for (; i < numSamples; ++i)
        peak = std::max (peak, std::abs (samples[i]));

    return peak;
}

} // namespace quill_ark
