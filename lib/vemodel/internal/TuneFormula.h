// The formula language of the parameter checker: the operator table, the
// tokenizer and the arithmetic of one operator on signed 64-bit values.
#pragma once

#include <cstdint>
#include <string>

struct term_t;

namespace kralib_tune {

enum TermType { TermParameter = 1, TermOperator = 2, TermConstant = 3, TermPseudo = 4 };

enum OperatorRow { RowEnd = 0, RowOpen = 1, RowClose = 2, RowCount = 17 };

struct OperatorInfo {
    const char* symbol;
    int precedence;
};

// The operator table in row order; a term's value names its row. Longer
// symbols stand before their prefixes, escaped signs before plain ones.
extern const OperatorInfo Operators[RowCount];

// The next token of the text at position: an identifier (type 1) or number
// (type 3) with its text in token, an operator (type 2, its row), or the end
// (operator row 0). -1 for a character that starts no token.
int get_token(const char*& position, term_t& term, std::string& token);

// The constant of a number token: digits, optionally a fraction, and an
// optional unit "kb" or "mb" in any case. Digits alone are read exactly; a
// fraction is read in single precision. -1 when the text is no such number
// or the value lies outside the signed 32-bit range.
int parseConstant(const std::string& token, int32_t* value);

// a <op> b for an operator row above the parentheses. Sums, differences and
// products wrap; a zero divisor sets *divideByZero and gives 0.
int64_t applyOperator(int row, int64_t a, int64_t b, bool* divideByZero);

} // namespace kralib_tune
