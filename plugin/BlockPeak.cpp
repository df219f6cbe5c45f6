#include "BlockPeak.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace quill_ark
{
namespace
{
    // The vector types are spelt out: GCC drops the vector attribute from a
    // type that depends on a template parameter.
    using Lanes4 = float __attribute__ ((vector_size (16)));
    using Bits4 = std::uint32_t __attribute__ ((vector_size (16)));
    using Lanes8 = float __attribute__ ((vector_size (32)));
    using Bits8 = std::uint32_t __attribute__ ((vector_size (32)));

    /** A vector of lanes at a time, in four independent running maxima, so
        the pass goes at the speed of the loads rather than at the latency of
        one chain of maxima. The vectors are no wider than the instruction
        set the variant is built for (wider ones the compiler would split
        lane by lane), and the maxima are named variables, not an array the
        compiler would clear in memory with a slow string store. The sign is
        masked off the bits, which costs no more than a copy would. Loads
        need no alignment.

        Vectors pass only by reference, and the helpers are inlined even in
        an unoptimised build: a call that passed a wide vector by value from
        code built for narrower ones would not agree on where it goes. */
    template <typename Lanes, typename Bits>
    [[gnu::always_inline]] inline float peakOf (const float* samples, int numSamples) noexcept
    {
        constexpr int width = (int) (sizeof (Lanes) / sizeof (float));
        constexpr int chains = 4;
        const Bits magnitudeBits = Bits {} + 0x7fffffffu;

        const auto keepLarger = [] (Lanes& highest, const Lanes& other) __attribute__ ((always_inline))
        {
            highest = highest > other ? highest : other;
        };

        const auto fold = [&] (Lanes& highest, const float* from) __attribute__ ((always_inline))
        {
            Bits bits;
            std::memcpy (&bits, from, sizeof bits);
            keepLarger (highest, (Lanes) (bits & magnitudeBits));
        };

        Lanes a {}, b {}, c {}, d {};
        int i = 0;

        for (; i + width * chains <= numSamples; i += width * chains)
        {
            fold (a, samples + i);
            fold (b, samples + i + width);
            fold (c, samples + i + width * 2);
            fold (d, samples + i + width * 3);
        }

        keepLarger (a, b);
        keepLarger (c, d);
        keepLarger (a, c);
        float peak = 0.0f;

        for (int lane = 0; lane < width; ++lane)
            peak = std::max (peak, a[lane]);

        for (; i < numSamples; ++i)
            peak = std::max (peak, std::abs (samples[i]));

        return peak;
    }

   #if defined(__x86_64__) && defined(__GNUC__)
    bool detectWide() noexcept
    {
        __builtin_cpu_init(); // this runs while the library loads, before the run-time's own check
        return __builtin_cpu_supports ("avx2");
    }
   #else
    bool detectWide() noexcept { return false; }
   #endif

    // Found while the library loads, so the audio thread never runs a
    // first-call check or its lock. Read before that, it is still false,
    // which only means the portable pass.
    const bool wideAvailable = detectWide();
} // namespace

float blockPeak (const float* samples, int numSamples) noexcept
{
    return wideAvailable ? block_peak::wide (samples, numSamples) : block_peak::portable (samples, numSamples);
}

namespace block_peak
{
    float portable (const float* samples, int numSamples) noexcept
    {
        return peakOf<Lanes4, Bits4> (samples, numSamples);
    }

    bool hasWide() noexcept
    {
        return wideAvailable;
    }

   #if defined(__x86_64__) && defined(__GNUC__)
    __attribute__ ((target ("avx2"))) float wide (const float* samples, int numSamples) noexcept
    {
        return peakOf<Lanes8, Bits8> (samples, numSamples);
    }
   #else
    float wide (const float* samples, int numSamples) noexcept
    {
        return peakOf<Lanes4, Bits4> (samples, numSamples);
    }
   #endif
} // namespace block_peak

} // namespace quill_ark
