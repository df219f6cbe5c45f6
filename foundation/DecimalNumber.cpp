#include "DecimalNumber.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace quill_ark::decimal
{
namespace
{
    bool isDigit (char c) noexcept { return c >= '0' && c <= '9'; }

    const char* skipDigits (const char* p) noexcept
    {
        while (isDigit (*p))
            ++p;

        return p;
    }

    /** Past the number at text, or text itself when it holds no digit. */
    const char* endOfNumber (const char* text) noexcept
    {
        auto p = text;

        if (*p == '+' || *p == '-')
            ++p;

        const auto integerDigits = p;
        p = skipDigits (p);
        bool digits = p != integerDigits;

        if (*p == '.')
        {
            const auto fraction = p + 1;
            const auto afterFraction = skipDigits (fraction);

            if (digits || afterFraction != fraction)
            {
                digits = true;
                p = afterFraction;
            }
        }

        if (! digits)
            return text;

        if (*p == 'e' || *p == 'E')
        {
            auto exponent = p + 1;

            if (*exponent == '+' || *exponent == '-')
                ++exponent;

            if (isDigit (*exponent))
                p = skipDigits (exponent);
        }

        return p;
    }

    /** For a number out of a double's range (digits, an optional '.',
        digits, an optional exponent): whether it is beyond the largest
        double rather than below the smallest, from the sign of its decimal
        exponent. Counts saturate, so digits of any length are safe. */
    bool exceedsOne (const char* p, const char* stop) noexcept
    {
        constexpr long long bound = 1000000000LL;
        long long leadingPlaces = 0; // integer digits from the first non-zero one
        long long zerosAfterPoint = 0;
        bool seenNonZero = false;

        for (; p != stop && isDigit (*p); ++p)
            if (seenNonZero || *p != '0')
            {
                seenNonZero = true;
                leadingPlaces = std::min (leadingPlaces + 1, bound);
            }

        if (p != stop && *p == '.')
            for (++p; p != stop && isDigit (*p) && ! seenNonZero; ++p)
            {
                if (*p != '0')
                    seenNonZero = true;
                else
                    zerosAfterPoint = std::min (zerosAfterPoint + 1, bound);
            }

        while (p != stop && isDigit (*p))
            ++p;

        long long exponent = 0;

        if (p != stop && (*p == 'e' || *p == 'E'))
        {
            const auto negativeExponent = *++p == '-';

            if (*p == '+' || *p == '-')
                ++p;

            for (; p != stop; ++p)
                exponent = std::min (exponent * 10 + (*p - '0'), bound);

            if (negativeExponent)
                exponent = -exponent;
        }

        // The value is 10 to the power of about this.
        return exponent + (leadingPlaces > 0 ? leadingPlaces : -zerosAfterPoint) > 0;
    }
} // namespace

double read (const char* text, const char** end)
{
    const auto stop = endOfNumber (text);

    if (end != nullptr)
        *end = stop;

    if (stop == text)
        return 0.0;

    // from_chars reads the "C" format whatever locale a host has set, and
    // needs no locale object that could fail to be made. It takes no '+'.
    const auto negative = *text == '-';
    const auto magnitude = text + ((*text == '+' || negative) ? 1 : 0);
    double value = 0.0;
    const auto [last, error] = std::from_chars (magnitude, stop, value);

    if (error == std::errc::result_out_of_range)
        value = exceedsOne (magnitude, stop) ? std::numeric_limits<double>::infinity() : 0.0;
    else if (error != std::errc() || last != stop)
        return 0.0;

    return negative ? -value : value;
}

} // namespace quill_ark::decimal
