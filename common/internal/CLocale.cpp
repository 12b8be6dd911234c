// Numbers in the C locale whatever the program's locale (see the header).
#include "common/internal/CLocale.h"

#include <charconv>
#include <cstdlib>

namespace kracommon_locale {

namespace {

// The longest "%lf" text: a sign, 309 integral digits, the point and six
// decimals.
constexpr size_t kFixedRoom = 1 + 309 + 1 + 6;

} // namespace

locale_t cLocale()
{
    // newlocale gives the C library's own static C locale object for "C":
    // nothing to free, the same for every caller.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
    return c;
}

void appendFixed(std::string& text, double value)
{
    // to_chars with a precision is printf's "%.*f" in the C locale, digit
    // for digit, and works without a locale or a format to parse.
    char buffer[kFixedRoom];
    const std::to_chars_result made =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    text.append(buffer, made.ptr);
}

std::string fixedText(double value)
{
    std::string text;
    appendFixed(text, value);
    return text;
}

double readDouble(const char* text, char** end)
{
    return strtod_l(text, end, cLocale());
}

float readFloat(const char* text, char** end)
{
    return strtof_l(text, end, cLocale());
}

} // namespace kracommon_locale
