// A string type whose searches and comparisons ignore letter case while the
// characters keep their case; the SOAP side searches request text with it.
#pragma once

#include <cctype>
#include <cstddef>
#include <string>

#include "common/Compiler.h"

// Character traits of ordinary characters, except that equality, ordering,
// comparison and search compare the upper-case forms of the characters.
struct ignorecase_traits : public std::char_traits<char> {
    // The upper-case form of c, ordered as a signed char like the plain type.
    static int fold(char c)
    {
        return static_cast<signed char>(toupper(static_cast<unsigned char>(c)));
    }
    static bool eq(char a, char b) { return fold(a) == fold(b); }
    static bool lt(char a, char b) { return fold(a) < fold(b); }
    static int compare(const char* s1, const char* s2, size_t n)
    {
        for (size_t i = 0; i < n; ++i) {
            if (!eq(s1[i], s2[i]))
                return lt(s1[i], s2[i]) ? -1 : 1;
        }
        return 0;
    }
    static const char* find(const char* s, size_t n, char c)
    {
        for (size_t i = 0; i < n; ++i) {
            if (eq(s[i], c))
                return s + i;
        }
        return nullptr;
    }
};

typedef std::basic_string<char, ignorecase_traits> ci_string;

// Copies between the case-insensitive and the ordinary string type.
inline ci_string toCiString(const std::string& text)
{
    return ci_string(text.data(), text.size());
}
inline std::string toStdString(const ci_string& text)
{
    return std::string(text.data(), text.size());
}

// A copy with every character passed through tolower or toupper.
KRA_EXPORT ci_string toLower(const ci_string& text);
KRA_EXPORT ci_string toUpper(const ci_string& text);

// Replaces every occurrence of pattern (non-empty) by replacement; the search
// resumes behind the inserted text, so a replacement that holds the pattern is
// not replaced again. On the case-insensitive type the pattern ignores case.
KRA_EXPORT void srch_repl(ci_string& text, const ci_string& pattern, const ci_string& replacement);
KRA_EXPORT void srch_repl(std::string& text, const std::string& pattern,
                          const std::string& replacement);
