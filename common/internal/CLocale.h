// Numbers written and read as the C locale writes and reads them, whatever
// locale the program that links the libraries has set. A host program may
// take the user's locale (setlocale(LC_ALL, "") or std::locale::global), and
// printf's %f, strtod and every C++ stream made afterwards follow it: a comma
// for the decimal point, dots between thousands. What the libraries put in a
// message, a stored file or a tool's arguments, and what they read from a
// peer, a file, the kernel or a tool, is C text all the same. The host's
// locale is never changed: each helper here works on the calling thread or
// on one stream alone, so any thread may use them at any time.
// For the project's own libraries only: exported so that they link, never installed.
#pragma once

#include "common/Compiler.h"

#include <locale.h>

#include <ios>
#include <locale>
#include <string>

namespace kracommon_locale {

// The C locale as an object of its own, the same one for the whole process.
KRA_EXPORT locale_t cLocale();

// The calling thread's printf and scanf families (and the character classes)
// work in the C locale while this lives; the thread's own locale comes back
// after. For a format with a fraction (%f, %g, %e) that another thread may
// meet at the same time, or one a caller hands in.
class CLocaleScope {
public:
    CLocaleScope() : m_own(uselocale(cLocale())) {}
    ~CLocaleScope() { uselocale(m_own); }
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    locale_t m_own;
};

// value as "%lf" prints it in the C locale: six decimals, rounded as printf
// rounds, "inf", "-inf", "nan" and "-nan" for the values that are not finite.
KRA_EXPORT std::string fixedText(double value);
// The same text appended to text.
KRA_EXPORT void appendFixed(std::string& text, double value);

// strtod and strtof as they read in the C locale: leading white space, a
// sign, hexadecimal, "inf" and "nan" taken; *end (when end is not null) is
// set as theirs; errno as theirs.
KRA_EXPORT double readDouble(const char* text, char** end);
KRA_EXPORT float readFloat(const char* text, char** end);

// stream formats and parses numbers as the C locale does (no grouping, a
// point before the fraction) while this lives, then has its own locale
// back: for a stream a caller hands in, and for the streams the libraries
// make, which take the global locale as they are made.
class ClassicNumbers {
public:
    explicit ClassicNumbers(std::ios& stream)
        : m_stream(stream), m_own(stream.imbue(std::locale::classic()))
    {
    }
    ~ClassicNumbers() { m_stream.imbue(m_own); }
    ClassicNumbers(const ClassicNumbers&) = delete;
    ClassicNumbers& operator=(const ClassicNumbers&) = delete;

private:
    std::ios& m_stream;
    std::locale m_own;
};

} // namespace kracommon_locale
