// A page event whose payload object has 40,000 keys (653 KB) once took
// eleven seconds on the message thread: every key was looked up among all
// the keys before it. A text now stops at json::maxKeys different keys. The
// baseline reads as many keys and values as 4,000 objects with the same ten
// keys, the shape real answers have.

#include "Benchmark.h"

#include "foundation/JsonParse.h"

namespace quill_ark::bench
{
namespace
{
    /** A page event whose payload is an array of objects; with
        differentNames each key is named anew, else every object has the
        same keys. */
    juce::String pageEvent (int objects, int keysEach, bool differentNames)
    {
        juce::MemoryOutputStream text;
        text << "{\"name\":\"log\",\"payload\":[";

        for (int o = 0; o < objects; ++o)
        {
            text << (o > 0 ? ",{" : "{");

            for (int k = 0; k < keysEach; ++k)
                text << (k > 0 ? ",\"" : "\"") << (1000000 + (differentNames ? o * keysEach : 0) + k) << "\":\"level\"";

            text << "}";
        }

        text << "]}";
        return text.toUTF8();
    }
} // namespace

Measurement manyKeysJson()
{
    return { "json-keys", "reading a page event whose payload object has 40,000 keys, ms", []
    {
        const auto oneObject = pageEvent (1, 40000, true);
        const auto records = pageEvent (4000, 10, false);
        json::Parsed refused, parsed;

        Figure f;
        f.unit = "ms";
        f.value = worstMs ([&] { refused = json::read (oneObject); }, 3);
        f.baseline = worstMs ([&] { parsed = json::read (records); }, 3);
        f.baselineName = "40,000 keys as 4,000 alike objects";
        f.goal = "under 100 ms, a few frames of the message thread";
        f.met = f.value < 100.0;

        if (refused.outcome != json::Outcome::tooManyKeys || parsed.outcome != json::Outcome::parsed)
        {
            f.met = false;
            f.note = "THE TEXTS WERE NOT READ AS EXPECTED";
        }

        return f;
    } };
}

} // namespace quill_ark::bench
