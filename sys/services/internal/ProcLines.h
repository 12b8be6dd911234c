// The lines of the process lister and of a process's stat file as records.
// Both are outside input (a VE's processes choose their command lines and
// names), so every item is read into a string of its own length.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace krasys_services {

// Splits a lister line into words - 1 white-space separated words and the
// rest of the line (after the white space that follows them) as the last
// item. False when the line does not give exactly that many items.
bool splitPsLine(const std::string& line, size_t words, std::vector<std::string>& items);
// The same items as views into line, so a caller that copies them once into
// its own record makes no string of its own on the way.
bool splitPsLineViews(std::string_view line, size_t words, std::vector<std::string_view>& items);

// A "%d %d" line of the lister's "vpid,pid" listing; false for any other.
bool readIdPair(const std::string& line, int& first, int& second);

// The 40th field of a stat line as an integer. Fields are counted after the
// last ")", so a command name holding blanks or ")" shifts nothing.
bool readStatVEField(const std::string& stat, int& veid);

} // namespace krasys_services
