// How the benchmark program judges and reports its figures: a figure that
// measured nothing is named as such and fails the run whatever it says, and
// a name that is no measurement's runs nothing and fails the run.

#include "bench/Benchmark.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace quill_ark::bench
{
namespace
{
    /** The output and exit status of a run of the program's reporting. */
    struct Run
    {
        juce::String output;
        int status = -1;
    };

    Run runOf (const std::vector<Measurement>& measurements, const juce::StringArray& wanted)
    {
        char* text = nullptr;
        size_t size = 0;
        auto* out = open_memstream (&text, &size);
        Run run;
        run.status = runMeasurements (measurements, wanted, out);
        std::fclose (out);
        run.output = juce::String::fromUTF8 (text, (int) size);
        std::free (text);
        return run;
    }

    Measurement giving (const juce::String& name, Figure figure, int* runs = nullptr)
    {
        return { name, "the figure " + name, [figure, runs]
        {
            if (runs != nullptr)
                ++*runs;

            return figure;
        } };
    }

    Figure metFigure (bool met)
    {
        Figure f;
        f.value = 12.0;
        f.baseline = 40.0;
        f.unit = "ms";
        f.goal = "under 50 ms";
        f.met = met;
        return f;
    }

    Figure measuredNothing (Figure f, const juce::String& why) { return f.measuredOnlyIf (false, why), f; }

    Figure notANumber()
    {
        auto f = metFigure (true);
        f.value = std::nan ("");
        return f;
    }
} // namespace

struct OneFigureCase
{
    const char* what;
    Figure figure;
    int status;
    const char* line;

    friend void PrintTo (const OneFigureCase& c, std::ostream* os) { *os << c.what; }
};

class BenchRunnerOneFigure : public ::testing::TestWithParam<OneFigureCase>
{
};

TEST_P (BenchRunnerOneFigure, IsReportedAndSetsTheExitStatus)
{
    const auto& c = GetParam();
    const auto run = runOf ({ giving ("first", metFigure (true)), giving ("judged", c.figure) }, {});

    EXPECT_EQ (run.status, c.status) << run.output;
    EXPECT_TRUE (run.output.contains (c.line)) << run.output;
    EXPECT_TRUE (run.output.contains ("first")) << run.output;
}

INSTANTIATE_TEST_SUITE_P (
    Figures, BenchRunnerOneFigure,
    ::testing::Values (OneFigureCase { "met", metFigure (true), 0, "(met)" },
                       OneFigureCase { "missed", metFigure (false), 1, "(NOT MET)" },
                       OneFigureCase { "nothing", measuredNothing (metFigure (false), "the page never showed"), 2,
                                       "judged         MEASURED NOTHING: the page never showed" },
                       // A figure that measured nothing fails the run even when it says met.
                       OneFigureCase { "nothingButMet", measuredNothing (metFigure (true), "no clip was ready"), 2,
                                       "judged         MEASURED NOTHING: no clip was ready" },
                       OneFigureCase { "nothingEarly", Figure::nothing ("could not write the source"), 2,
                                       "judged         MEASURED NOTHING: could not write the source" },
                       OneFigureCase { "notANumber", notANumber(), 2,
                                       "judged         MEASURED NOTHING: the figure or its baseline is not a number" }),
    [] (const ::testing::TestParamInfo<OneFigureCase>& named) { return std::string (named.param.what); });

TEST (BenchRunner, AFigureThatMeasuredNothingIsNamedAtTheEndAndOutranksAMissedGoal)
{
    const auto run = runOf ({ giving ("missed", metFigure (false)), giving ("empty", Figure::nothing ("no WAV handed over")) }, {});

    EXPECT_EQ (run.status, 2) << run.output;
    EXPECT_TRUE (run.output.contains ("(NOT MET)")) << run.output;
    EXPECT_TRUE (run.output.contains ("Measured nothing: empty ")) << run.output;
}

TEST (BenchRunner, KeepsEveryReasonAFigureMeasuredNothing)
{
    Figure f;
    EXPECT_TRUE (f.measuredOnlyIf (true, "not shown"));
    EXPECT_FALSE (f.measuredOnlyIf (false, "the source was not written"));
    EXPECT_FALSE (f.measuredOnlyIf (false, "a run lacked its copies"));
    EXPECT_EQ (f.nothingMeasured, "the source was not written; a run lacked its copies");
}

TEST (BenchRunner, RunsOnlyTheNamedMeasurements)
{
    int firstRuns = 0, secondRuns = 0;
    const auto run = runOf ({ giving ("first", metFigure (false), &firstRuns), giving ("second", metFigure (true), &secondRuns) },
                            { "second" });

    EXPECT_EQ (run.status, 0) << run.output;
    EXPECT_EQ (firstRuns, 0);
    EXPECT_EQ (secondRuns, 1);
}

TEST (BenchRunner, AnUnknownNameRunsNothingListsTheNamesAndFails)
{
    int runs = 0;
    const auto run = runOf ({ giving ("first", metFigure (true), &runs), giving ("second", metFigure (true), &runs) },
                            { "first", "no_such_figure" });

    EXPECT_EQ (run.status, 2) << run.output;
    EXPECT_EQ (runs, 0);
    EXPECT_TRUE (run.output.contains ("No measurement is named no_such_figure")) << run.output;
    EXPECT_TRUE (run.output.contains ("the figure first") && run.output.contains ("the figure second")) << run.output;
}

TEST (BenchRunner, ListsTheMeasurementsWithoutRunningThem)
{
    int runs = 0;
    const auto run = runOf ({ giving ("first", metFigure (true), &runs) }, { "--list" });

    EXPECT_EQ (run.status, 0);
    EXPECT_EQ (runs, 0);
    EXPECT_TRUE (run.output.contains ("the figure first")) << run.output;
}

TEST (BenchRunner, AFigureHeldToAGoalTakesTheSlowestRun)
{
    // Runs of at least 0, 30 and 15 ms: however busy the machine, the slowest
    // took 30 ms or more.
    const int pauses[] = { 0, 30, 15 };
    int run = 0;
    const auto pause = [&] { juce::Thread::sleep (pauses[run++ % 3]); };

    const auto times = timesMs (pause, 3);
    ASSERT_EQ (times.size(), 3u);
    EXPECT_TRUE (std::is_sorted (times.begin(), times.end(), std::greater<>()));
    EXPECT_GE (times.front(), 30.0);
    EXPECT_GE (worstMs (pause, 3), 30.0);
}

} // namespace quill_ark::bench
