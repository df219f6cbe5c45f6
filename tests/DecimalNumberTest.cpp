/*
 * Pins down which texts decimal::read takes as a number, the value it gives and where it stops.
 * Text that does not begin with a number gives zero and takes no characters, and whatever follows
 * a number is left unread.
 */
#include "foundation/DecimalNumber.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace quill_ark;

TEST (DecimalNumber, TheGrammarTakesWhatItNamesAndNothingElse)
{
    const auto infinity = std::numeric_limits<double>::infinity();
    // A 1 and 400 zeros is 1e400, past the largest double, so it reads as infinity.
    const std::string manyDigits = "1" + std::string (400, '0');
    // This is 1e-401, too small for a double: it reads as zero but is still taken whole.
    const std::string tinyFraction = "0." + std::string (400, '0') + "1";
    // A thousand nines times 1e-1000 is just under 1 and rounds to 1.0, although the digits alone
    // would overflow.
    const std::string longMantissa = std::string (1000, '9') + "e-1000";

    // taken counts the characters used. An exponent without digits is given back, so 1e+ takes one
    // character.
    struct Case { std::string text; double value; size_t taken; };
    const Case cases[] = {
        { "12", 12.0, 2 },
        { "-3.5", -3.5, 4 },
        { "+2", 2.0, 2 },
        { ".5", 0.5, 2 },
        { "5.", 5.0, 2 },
        { "-.5e-1", -0.05, 6 },
        { "1e3", 1000.0, 3 },
        { "1E-2", 0.01, 4 },
        { "2.5e+1x", 25.0, 6 },
        { "1e", 1.0, 1 },
        { "1e+", 1.0, 1 },
        { "7,5", 7.0, 1 },
        { "0x10", 0.0, 1 },
        { "0.1", 0.1, 3 },
        { "123456789012345678901234567890", 1.2345678901234568e29, 30 },
        { "", 0.0, 0 },
        { "abc", 0.0, 0 },
        { " 1", 0.0, 0 },
        { "-", 0.0, 0 },
        { ".", 0.0, 0 },
        { ".e1", 0.0, 0 },
        { "inf", 0.0, 0 },
        { "nan", 0.0, 0 },
        { "1e400", infinity, 5 },
        { "-1e400", -infinity, 6 },
        { manyDigits, infinity, manyDigits.size() },
        { "1e99999999999999999999999", infinity, 25 },
        { "1e-400", 0.0, 6 },
        { tinyFraction, 0.0, tinyFraction.size() },
        { "1e-99999999999999999999999", 0.0, 26 },
        { "0e99999999999999999999999", 0.0, 25 },
        { longMantissa, 1.0, longMantissa.size() },
    };

    for (const auto& c : cases)
    {
        const char* end = nullptr;
        const auto value = decimal::read (c.text.c_str(), &end);

        // Compared exactly, so a value that is one rounding step off fails.
        EXPECT_EQ (value, c.value) << "'" << c.text << "'";
        EXPECT_EQ ((size_t) (end - c.text.c_str()), c.taken) << "'" << c.text << "'";
    }
}
