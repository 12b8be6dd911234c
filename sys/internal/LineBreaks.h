// The one test every writer of a line-based file or of a tool's line-based
// input puts a caller's text to: a line feed or a carriage return in it
// would end its line early, and whatever follows would be read as a line of
// its own (a rule, a section, an account, a command). Used inside this
// library only.
#pragma once

#include <cstring>
#include <string>

namespace krasys_files {

// A line feed or a carriage return: either ends a line for one reader or another.
inline constexpr char kLineBreaks[] = "\r\n";

inline bool holdsLineBreak(const std::string& text)
{
    return text.find_first_of(kLineBreaks) != std::string::npos;
}

// A null text holds none.
inline bool holdsLineBreak(const char* text)
{
    return text && std::strpbrk(text, kLineBreaks) != nullptr;
}

} // namespace krasys_files
