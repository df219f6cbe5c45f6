/*
 * Checks the text lines that describe the system, locale and machine for the log. The functions
 * that build a line take file contents, variable values or hardware names as arguments, so tables
 * of inputs can test them without depending on the machine. The last two tests call the summary,
 * which gathers the real values itself, and compare its lines with those functions' results.
 */
#include "foundation/ApiSettings.h"
#include "foundation/Environment.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

namespace quill_ark
{

TEST (Environment, TheSystemLineComesFromOsRelease)
{
    // PRETTY_NAME is used alone when present; otherwise NAME and VERSION_ID are joined, as in
    // "Fedora Linux 39". Values may be in double, single or no quotes, and \" is unescaped.
    // PRETTY_NAME_X is a different key, so that case falls back to "Linux".
    const struct { const char* osRelease; const char* expected; } cases[] = {
        { "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nVERSION_ID=\"12\"\n",
          "Debian GNU/Linux 12 (bookworm) (64-bit)" },
        { "NAME='Fedora Linux'\nVERSION_ID=39\n", "Fedora Linux 39 (64-bit)" },
        { "PRETTY_NAME=\"Say \\\"hi\\\" OS\"", "Say \"hi\" OS (64-bit)" },
        { "# comment\nPRETTY_NAME_X=no\n", "Linux (64-bit)" },
        { "", "Linux (64-bit)" },
    };

    static_assert (sizeof (void*) == 8, "the expectations are for a 64-bit build");

    for (const auto& c : cases)
        EXPECT_EQ (log::osDescription (c.osRelease), c.expected) << c.osRelease;
}

TEST (Environment, TheLocaleLineTakesTheFirstSetVariableOfThree)
{
    // An empty string counts as unset. The part after a dot or @ is cut off and the underscore
    // becomes a hyphen, so de_DE@euro gives de-DE.
    const struct { const char* all; const char* messages; const char* lang; const char* expected; } cases[] = {
        { "de_AT.UTF-8", "fr_FR.UTF-8", "en_US.UTF-8", "locale de-AT" },
        { "", "fr_CA.UTF-8", "en_US.UTF-8", "locale fr-CA" },
        { "", "", "en_GB.ISO-8859-1", "locale en-GB" },
        { "", "", "de_DE@euro", "locale de-DE" },
        { "", "", "C.UTF-8", "locale C" },
        { "", "", "POSIX", "locale POSIX" },
        { "", "", "eo.UTF-8", "locale eo" },
        { "", "", "", "locale C" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (log::localeDescription (c.all, c.messages, c.lang), c.expected);
}

TEST (Environment, TheMachineLineLeavesOutWhatIsNotKnown)
{
    // An empty or blank part goes together with its comma, so a processor of two spaces and no
    // model leaves just "8 cores".
    const struct { const char* model; const char* processor; int cores; const char* expected; } cases[] = {
        { "ThinkPad T14", "AMD Ryzen 7 PRO 4750U", 16, "ThinkPad T14, AMD Ryzen 7 PRO 4750U, 16 cores" },
        { "", "AMD EPYC", 8, "AMD EPYC, 8 cores" },
        { "Standard PC (Q35)", "", 2, "Standard PC (Q35), 2 cores" },
        { "", "  ", 8, "8 cores" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (log::machineDescription (c.model, c.processor, c.cores), c.expected);
}

TEST (Environment, TheSummaryHasSixLinesInOrder)
{
    // LC_ALL comes first of the three variables, so setting it alone fixes the locale line
    // whatever LANG is.
    testing::ScopedEnvironmentVariable all ("LC_ALL", "pt_BR.UTF-8");

    const auto lines = log::getEnvironmentSummary();
    ASSERT_EQ (lines.size(), 6);

    EXPECT_TRUE (lines[0].startsWith ("Quillark " + api::getClientVersion() + " (")) << lines[0];
    EXPECT_TRUE (lines[0].endsWith (" x86_64)")) << lines[0];
    EXPECT_EQ (lines[1], "JUCE v7.0.5");
    EXPECT_TRUE (lines[2].endsWith (" (64-bit)")) << lines[2];
    EXPECT_TRUE (lines[3].endsWith (juce::String (juce::SystemStats::getNumCpus()) + " cores")) << lines[3];
    EXPECT_FALSE (lines[3].startsWith (",")) << lines[3];
    EXPECT_EQ (lines[4], "locale pt-BR");
    EXPECT_EQ (lines[5], "api " + api::getBaseUrl());
}

TEST (Environment, TheSummaryReadsTheSystemsFilesAsTheyAre)
{
    const auto lines = log::getEnvironmentSummary();
    const juce::File productName ("/sys/devices/virtual/dmi/id/product_name");

    // A file that does not exist loads as an empty string, so this also holds on a machine without
    // one.
    EXPECT_EQ (lines[3], log::machineDescription (productName.loadFileAsString(), juce::SystemStats::getCpuModel(),
                                                  juce::SystemStats::getNumCpus()));
    EXPECT_EQ (lines[2], log::osDescription (juce::File ("/etc/os-release").loadFileAsString()));
}

} // namespace quill_ark
