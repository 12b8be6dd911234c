#include "sys/services/internal/ProcLines.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sstream>

namespace krasys_services {

namespace {

// The blanks of the "C" locale: the lister's columns do not depend on the
// locale this process runs in, and a call per byte was most of the split.
bool isBlank(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

size_t skipBlanks(std::string_view text, size_t at)
{
    while (at < text.size() && isBlank(text[at]))
        ++at;
    return at;
}

// A whole decimal int, sign allowed; false for anything else or overflow.
bool readInt(const std::string& word, int& value)
{
    if (word.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    long number = std::strtol(word.c_str(), &end, 10);
    if (*end != '\0' || errno != 0 || number < INT_MIN || number > INT_MAX)
        return false;
    value = static_cast<int>(number);
    return true;
}

} // namespace

bool splitPsLineViews(std::string_view line, size_t words, std::vector<std::string_view>& items)
{
    items.clear();
    size_t at = skipBlanks(line, 0);
    while (items.size() + 1 < words) {
        size_t end = at;
        while (end < line.size() && !isBlank(line[end]))
            ++end;
        if (end == at)
            return false;
        items.push_back(line.substr(at, end - at));
        at = skipBlanks(line, end);
    }
    if (at >= line.size())
        return false;
    items.push_back(line.substr(at));
    return true;
}

bool splitPsLine(const std::string& line, size_t words, std::vector<std::string>& items)
{
    std::vector<std::string_view> views;
    bool split = splitPsLineViews(line, words, views);
    items.assign(views.begin(), views.end());
    return split;
}

bool readIdPair(const std::string& line, int& first, int& second)
{
    std::istringstream words(line);
    std::string a, b;
    if (!(words >> a >> b))
        return false;
    return readInt(a, first) && readInt(b, second);
}

bool readStatVEField(const std::string& stat, int& veid)
{
    size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return false;
    // Field 1 is the pid and field 2 the parenthesised name: the 40th field
    // is the 38th word after the name.
    std::istringstream words(stat.substr(close + 1));
    std::string word;
    for (int field = 3; field <= 40; ++field)
        if (!(words >> word))
            return false;
    return readInt(word, veid);
}

} // namespace krasys_services
