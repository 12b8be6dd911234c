// Text functions of the case-insensitive string type.

#include "msg/CaseInsensitiveString.h"

namespace {

// Each character goes to conversion as unsigned char, as the ctype functions need for values above
// 127.
template <class Str>
Str mapChars(const Str& text, int (*conversion)(int))
{
    Str result(text);
    for (char& c : result)
        c = static_cast<char>(conversion(static_cast<unsigned char>(c)));
    return result;
}

template <class Str>
void replaceAll(Str& text, const Str& pattern, const Str& replacement)
{
    // An empty pattern would match at every position without advancing, so text is returned
    // unchanged.
    if (pattern.empty())
        return;
    typename Str::size_type pos = 0;
    while ((pos = text.find(pattern, pos)) != Str::npos) {
        text.replace(pos, pattern.size(), replacement);
        pos += replacement.size();
    }
}

} // namespace

ci_string toLower(const ci_string& text)
{
    return mapChars(text, tolower);
}

ci_string toUpper(const ci_string& text)
{
    return mapChars(text, toupper);
}

void srch_repl(ci_string& text, const ci_string& pattern, const ci_string& replacement)
{
    replaceAll(text, pattern, replacement);
}

void srch_repl(std::string& text, const std::string& pattern, const std::string& replacement)
{
    replaceAll(text, pattern, replacement);
}
