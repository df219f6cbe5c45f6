/*
 * Runs the measurements named in `wanted`, or all of them when it is empty, and prints a table row
 * for each. Names are checked before anything runs, so a mistyped one costs no measuring time.
 * Each figure passes through nothingMeasured first, and only a valid one counts towards the goals.
 * The result is 0 when the goals are met, 1 when one is missed and 2 when a name is unknown or a
 * measurement measured nothing.
 */
#include "Benchmark.h"

#include <cmath>

namespace quill_ark::bench
{
namespace
{
    juce::String number (double value) { return value < 100.0 ? juce::String (value, 1) : juce::String (juce::roundToInt (value)); }

    void list (const std::vector<Measurement>& measurements, std::FILE* out)
    {
        for (const auto& m : measurements)
            std::fprintf (out, "%-18s %s\n", m.name.toRawUTF8(), m.description.toRawUTF8());
    }

    /** Why the figure is no result, or "". */
    juce::String nothingMeasured (const Figure& f)
    {
        if (f.nothingMeasured.isNotEmpty())
            return f.nothingMeasured;

        // A ratio over a zero baseline arrives here as infinity or NaN.
        if (! std::isfinite (f.value) || ! std::isfinite (f.baseline))
            return "the figure or its baseline is not a number";

        return {};
    }
} // namespace

int runMeasurements (const std::vector<Measurement>& measurements, const juce::StringArray& wanted, std::FILE* out)
{
    // Checked before the names, so "--list" wins over whatever else is given, unknown names
    // included.
    if (wanted.contains ("--list"))
    {
        list (measurements, out);
        return 0;
    }

    juce::StringArray unknown;

    for (const auto& name : wanted)
        if (std::none_of (measurements.begin(), measurements.end(), [&] (const Measurement& m) { return m.name == name; }))
            unknown.add (name);

    if (! unknown.isEmpty())
    {
        std::fprintf (out, "No measurement is named %s; nothing was measured. The measurements:\n",
                      unknown.joinIntoString (", ").toRawUTF8());
        list (measurements, out);
        return 2;
    }

    std::fprintf (out, "%-14s %12s %12s  %-36s %s\n", "measurement", "figure", "baseline", "baseline is", "goal");
    auto allMet = true;
    juce::StringArray measuredNothing;

    for (const auto& m : measurements)
    {
        if (! wanted.isEmpty() && ! wanted.contains (m.name))
            continue;

        const auto f = m.run();

        if (const auto why = nothingMeasured (f); why.isNotEmpty())
        {
            measuredNothing.add (m.name);
            std::fprintf (out, "%-14s MEASURED NOTHING: %s\n", m.name.toRawUTF8(), why.toRawUTF8());
        }
        else
        {
            // Stays false after the first miss, but the remaining measurements still run.
            allMet = allMet && f.met;
            std::fprintf (out, "%-14s %12s %12s  %-36s %s%s\n", m.name.toRawUTF8(), (number (f.value) + " " + f.unit).toRawUTF8(),
                          (number (f.baseline) + " " + f.unit).toRawUTF8(), f.baselineName.toRawUTF8(), f.goal.toRawUTF8(),
                          f.met ? " (met)" : " (NOT MET)");
        }

        if (f.note.isNotEmpty())
            std::fprintf (out, "%-14s %s\n", "", f.note.toRawUTF8());

        // Shows each row as soon as its measurement ends and keeps it if a later one crashes.
        std::fflush (out);
    }

    // Takes precedence over a missed goal: one missed goal and one empty measurement give 2, not
    // 1.
    if (! measuredNothing.isEmpty())
    {
        std::fprintf (out, "Measured nothing: %s (their figures are not results).\n", measuredNothing.joinIntoString (", ").toRawUTF8());
        return 2;
    }

    return allMet ? 0 : 1;
}

} // namespace quill_ark::bench
