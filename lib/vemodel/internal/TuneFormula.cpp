/*
 * Tokenizes formula text and evaluates single operators for the parameter checker. get_token skips
 * blanks and yields either a word, typed by its first character, or an operator row found by
 * scanning the table in row order. parseConstant then turns a constant word into a 32-bit value
 * scaled by its unit, and applyOperator computes one row on 64-bit operands. All three share the
 * table's row numbers: a token's value is a row, and applyOperator switches on those same rows.
 */
#include "lib/vemodel/internal/TuneFormula.h"

#include "common/internal/CLocale.h"
#include "lib/vemodel/KRTune.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace kralib_tune {

// Row 0 is never matched, since the scan in get_token starts at RowOpen; each escaped comparison
// shares its precedence and its result in applyOperator with the plain sign four rows on (row 4
// with row 8, and so on).
const OperatorInfo Operators[RowCount] = {
    {"dummy", -1}, {"(", 0},    {")", 1},  {"&&", 3}, {"&gt;=", 5}, {"&lt;=", 5},
    {"&gt;", 5},   {"&lt;", 5}, {">=", 5}, {"<=", 5}, {">", 5},     {"<", 5},
    {"==", 5},     {"+", 7},    {"-", 7},  {"*", 9},  {"/", 9},
};

namespace {

bool isWordCharacter(char c)
{
    // The dot keeps a fraction such as 1.5mb in one word, and letters after digits keep 10kb in
    // one word.
    return isalnum(static_cast<unsigned char>(c)) || c == '.';
}

// The factor of a unit: 1 for none, 1024 for kb, 1048576 for mb; 0 otherwise.
int64_t unitFactor(const std::string& unit)
{
    if (unit.empty())
        return 1;
    // Only two-character units ending in b qualify: "kb" and "MB" pass, while "k" or "kbytes" give
    // 0, which parseConstant treats as failure.
    if (unit.size() != 2 || tolower(static_cast<unsigned char>(unit[1])) != 'b')
        return 0;
    switch (tolower(static_cast<unsigned char>(unit[0]))) {
    case 'k': return 1024;
    case 'm': return 1048576;
    default: return 0;
    }
}

bool allDigits(const char* from, const char* to)
{
    // An empty range is not a number, so it is never read as zero.
    if (from == to)
        return false;
    for (; from != to; ++from) {
        if (!isdigit(static_cast<unsigned char>(*from)))
            return false;
    }
    return true;
}

// The digits as an exact number, or -1 once it passes the 32-bit range
// (no factor brings it back).
int64_t exactDigits(const char* from, const char* to)
{
    int64_t value = 0;
    for (; from != to; ++from) {
        // The check after each digit keeps value at most INT32_MAX * 10 + 9, so the int64 never
        // overflows; "2147483648" returns -1 on its last digit.
        value = value * 10 + (*from - '0');
        if (value > INT32_MAX)
            return -1;
    }
    return value;
}

} // namespace

int get_token(const char*& position, term_t& term, std::string& token)
{
    while (isspace(static_cast<unsigned char>(*position)))
        ++position;
    token.clear();
    term.limit = false;
    // The first character picks the type: "x1" is a parameter, and "1x" is a constant whose
    // trailing letters parseConstant later rejects unless they form a unit.
    const char c = *position;
    if (isalpha(static_cast<unsigned char>(c)) || isdigit(static_cast<unsigned char>(c))) {
        term.type = isdigit(static_cast<unsigned char>(c)) ? TermConstant : TermParameter;
        term.value = 0;
        const char* start = position;
        while (isWordCharacter(*position))
            ++position;
        token.assign(start, position);
        return 0;
    }
    term.type = TermOperator;
    // The end is reported without advancing, so further calls keep returning RowEnd.
    if (c == '\0') {
        term.value = RowEnd;
        return 0;
    }
    for (int row = RowOpen; row < RowCount; ++row) {
        size_t length = strlen(Operators[row].symbol);
        if (strncmp(position, Operators[row].symbol, length) == 0) {
            term.value = row;
            position += length;
            return 0;
        }
    }
    // position is left on the character that starts no token.
    return -1;
}

int parseConstant(const std::string& token, int32_t* value)
{
    const char* text = token.c_str();
    char* numberEnd = nullptr;
    float number = kracommon_locale::readFloat(text, &numberEnd);
    if (numberEnd == text)
        return -1;
    int64_t factor = unitFactor(std::string(numberEnd));
    if (factor == 0)
        return -1;
    // For "3kb" the digits 3 are read exactly and times 1024 give 3072; reading digits apart from
    // the float keeps values such as 16777217, which single precision cannot hold, exact.
    if (allDigits(text, numberEnd)) {
        int64_t digits = exactDigits(text, numberEnd);
        if (digits < 0 || digits * factor > INT32_MAX)
            return -1;
        *value = int32_t(digits * factor);
        return 0;
    }
    double product = double(number) * double(factor);
    // The bounds lie one beyond each end, so truncation toward zero keeps -2147483648.5 in range;
    // the negated test also rejects NaN.
    if (!(product > double(INT32_MIN) - 1.0 && product < double(INT32_MAX) + 1.0))
        return -1;
    *value = int32_t(std::trunc(product));
    return 0;
}

int64_t applyOperator(int row, int64_t a, int64_t b, bool* divideByZero)
{
    // The unsigned copies make the sum, difference and product wrap instead of overflowing signed
    // values.
    const uint64_t ua = uint64_t(a), ub = uint64_t(b);
    switch (row) {
    // The logical and comparison rows give 0 or 1.
    case 3: return a != 0 && b != 0;
    case 4:
    case 8: return a >= b;
    case 5:
    case 9: return a <= b;
    case 6:
    case 10: return a > b;
    case 7:
    case 11: return a < b;
    case 12: return a == b;
    case 13: return int64_t(ua + ub);
    case 14: return int64_t(ua - ub);
    case 15: return int64_t(ua * ub);
    case 16:
        if (b == 0) {
            *divideByZero = true;
            return 0;
        }
        // INT64_MIN / -1 does not fit; INT64_MIN is the wrapped quotient, in line with the other
        // wrapping rows.
        if (a == INT64_MIN && b == -1)
            return INT64_MIN;
        return a / b;
    // The parentheses, the end row and any unknown row give 0.
    default: return 0;
    }
}

} // namespace kralib_tune
