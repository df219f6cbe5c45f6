#pragma once

namespace quill_ark::decimal
{

/** Reads the decimal number at the start of a NUL-terminated text: an
    optional sign, digits with an optional '.', then an optional exponent
    ('e' or 'E', an optional sign, digits). Nothing else is taken: no white
    space, no hexadecimal, "inf" or "nan"; an 'e' without digits after it is
    left unread. The value is the nearest double (as the C library rounds in
    the "C" locale), whatever locale the host process has set; one beyond the range
    of a double reads as an infinity, one below it as 0, and an exponent or
    mantissa of any length is safe. end, when given, is set past the
    characters read (to text when there was no digit). Pure; any thread. */
double read (const char* text, const char** end = nullptr);

} // namespace quill_ark::decimal
