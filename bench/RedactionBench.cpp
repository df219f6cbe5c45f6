// Masking secrets in a huge line from the page: only the start that is shown
// is masked, so the line costs one count of its characters on the message
// thread. The baseline masks the whole line, which must grow only linearly
// (it once took minutes).

#include "Benchmark.h"

#include "foundation/LogRedaction.h"

namespace quill_ark::bench
{
Measurement pageLineRedaction()
{
    return { "redact", "masking a 4 MiB page log line dense with tokens before it is shortened to 2000 characters, ms", []
    {
        const auto line = juce::String::repeatedString ("Bearer a {\"token\":\"x\"} ", 4 * 1024 * 1024 / 24);
        juce::String shown, whole;

        Figure f;
        f.unit = "ms";
        f.value = worstMs ([&] { shown = log::redactedExcerpt (line, 2000); }, 5);
        f.baseline = worstMs ([&] { whole = log::abbreviate (log::redact (line), 2000); }, 2);
        f.baselineName = "masking the whole line first";
        f.goal = "under 50 ms, a few frames of the message thread";
        f.met = f.value < 50.0;

        if (shown.upToFirstOccurrenceOf (" " + juce::String::charToString (0x2026), false, false)
            != whole.upToFirstOccurrenceOf (" " + juce::String::charToString (0x2026), false, false))
        {
            f.met = false;
            f.note = "THE SHOWN TEXTS DIFFER";
        }

        return f;
    } };
}

} // namespace quill_ark::bench
