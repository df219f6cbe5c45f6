// The duplicate checks of the stem addresses the page sends: one streamed
// part of 40,000 stems read by the stem downloader (each stem named twice),
// and 5,000 waveform addresses of a library answer read by the stem
// resolver (each named twice), both on the message thread. Each baseline
// runs the same addresses through a linear search of those kept so far, as
// both checks once did (40,000 stems froze the host for 43.5 s); the
// downloader's baseline stops at its first 5,000 stems, or it would take
// minutes.

#include "Benchmark.h"

#include "services/StemDownloader.h"
#include "services/StemResolver.h"

#include <optional>

namespace quill_ark::bench
{
namespace
{
    constexpr int streamedStems = 40000;
    constexpr int baselineStems = 5000;
    constexpr int waveformAddresses = 5000;

    juce::String addressOf (int i) { return "s3://bucket/runs/run-" + juce::String (i / 4) + "/stems/stem-" + juce::String (i) + ".wav"; }

    /** Every address of 0 .. count - 1, then each again. */
    juce::StringArray twice (int count)
    {
        juce::StringArray addresses;

        for (int round = 0; round < 2; ++round)
            for (int i = 0; i < count; ++i)
                addresses.add (addressOf (i));

        return addresses;
    }
} // namespace

Measurement streamedStemDuplicates()
{
    return { "stem-dupes", "one streamed part of 40,000 stems, each named twice, read by the stem downloader, ms", []
    {
        juce::Array<juce::var> stems;

        for (const auto& address : twice (streamedStems))
        {
            auto* stem = new juce::DynamicObject();
            stem->setProperty ("uri", address);
            stems.add (juce::var (stem));
        }

        auto* object = new juce::DynamicObject();
        object->setProperty ("stems", stems);
        const juce::var payload (object);
        juce::Array<StemDownloader::Stem> batch;

        Figure f;
        f.unit = "ms";
        f.value = worstMs ([&] { batch = StemDownloader::batchFromPayload (payload, {}, {}); }, 3);

        const auto firstOnes = twice (baselineStems);
        f.baseline = worstMs ([&]
        {
            juce::StringArray kept;

            for (const auto& address : firstOnes)
                kept.addIfNotAlreadyThere (address);
        }, 1);

        f.baselineName = "linear search, first 5,000 stems only";
        f.goal = "under 100 ms for all 40,000";
        f.met = f.value < 100.0 && batch.size() == streamedStems;
        f.note = juce::String (batch.size()) + " of " + juce::String (streamedStems * 2) + " stems kept";

        if (batch.isEmpty())
            f.nothingMeasured = "the part gave no stems";

        return f;
    } };
}

Measurement waveformAddressDuplicates()
{
    return { "waveform-uris", "5,000 waveform addresses of a library answer, each named twice, read by the stem resolver, ms", []
    {
        const auto addresses = twice (waveformAddresses);
        juce::Array<juce::var> uris;

        for (const auto& address : addresses)
            uris.add (address);

        auto* object = new juce::DynamicObject();
        object->setProperty ("uris", uris);
        const juce::var payload (object);
        std::optional<StemResolver::Batch> batch;

        Figure f;
        f.unit = "ms";
        f.value = worstMs ([&] { batch = StemResolver::batchFromPayload (payload); }, 3);

        juce::StringArray linear;
        f.baseline = worstMs ([&]
        {
            linear.clear();

            for (const auto& address : addresses)
                linear.addIfNotAlreadyThere (address);
        }, 1);

        f.baselineName = "the same addresses by linear search";
        f.goal = "under 10 ms, within a frame";
        const auto same = batch.has_value() && batch->uris == linear;
        f.met = f.value < 10.0 && same;
        f.note = juce::String (batch.has_value() ? batch->uris.size() : 0) + " distinct addresses"
                 + (same ? juce::String() : juce::String (": THEY DIFFER FROM THE BASELINE'S"));

        if (! batch.has_value() || batch->uris.isEmpty())
            f.nothingMeasured = "the answer gave no addresses";

        return f;
    } };
}

} // namespace quill_ark::bench
