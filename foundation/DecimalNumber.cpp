#include "DecimalNumber.h"

#include <clocale>
#include <cstdlib>
#include <string>

#include <locale.h>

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
} // namespace

double read (const char* text, const char** end)
{
    // A host may have switched the process to a locale whose decimal point
    // is a comma; this locale object never changes.
    static const locale_t cLocale = newlocale (LC_ALL_MASK, "C", (locale_t) nullptr);

    const auto stop = endOfNumber (text);

    if (end != nullptr)
        *end = stop;

    if (stop == text || cLocale == (locale_t) nullptr)
        return 0.0;

    // Only the characters checked above reach the C library.
    const std::string number (text, stop);
    return strtod_l (number.c_str(), nullptr, cLocale);
}

} // namespace quill_ark::decimal
