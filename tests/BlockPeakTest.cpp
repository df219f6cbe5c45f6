#include "plugin/BlockPeak.h"

#include <gtest/gtest.h>

#include <vector>

namespace quill_ark
{
namespace
{

// The largest magnitude wherever it sits: in any of the four running maxima,
// in the tail past the last full group of four vectors, negative or
// positive, from any start; in every variant this processor can run, and in
// the one the audio thread gets.
TEST (BlockPeak, FindsTheLargestMagnitudeAnywhere)
{
    struct Case { int length; int at; float value; };
    const std::vector<Case> cases {
        { 0, -1, 0.0f }, { 1, 0, -0.25f }, { 7, 6, 0.5f }, { 8, 3, -0.75f }, { 9, 8, 0.8f },
        { 16, 13, -0.3f }, { 31, 30, 0.45f }, { 32, 20, -0.55f }, { 33, 32, 0.65f }, { 64, 47, 0.35f },
        { 512, 0, 0.9f }, { 512, 511, -1.5f }, { 513, 512, 0.7f }, { 515, 100, -0.6f },
    };

    struct Variant { const char* name; float (*peak) (const float*, int) noexcept; };
    std::vector<Variant> variants { { "chosen", blockPeak }, { "portable", block_peak::portable } };

    if (block_peak::hasWide())
        variants.push_back ({ "wide", block_peak::wide });

    for (int offset = 0; offset < 4; ++offset)
    {
        for (const auto& c : cases)
        {
            std::vector<float> samples ((size_t) (c.length + offset), 0.0f);

            for (int i = 0; i < c.length; ++i)
                samples[(size_t) (offset + i)] = 0.1f * ((i % 3) - 1);   // a floor of +-0.1

            if (c.at >= 0)
                samples[(size_t) (offset + c.at)] = c.value;

            const float expected = c.length == 0 ? 0.0f : std::max (std::abs (c.value), c.length > 1 ? 0.1f : 0.0f);

            for (const auto& v : variants)
                EXPECT_EQ (v.peak (samples.data() + offset, c.length), expected)
                    << v.name << ": length " << c.length << " at " << c.at << " offset " << offset;
        }
    }
}

} // namespace
} // namespace quill_ark
