// Lines of the kernel's mount table as the kernel writes them, for the
// fixtures and fuzz targets that stand in for it: a blank, tab, line feed
// or backslash in a field is written as its octal escape, so a path below a
// temporary folder whose name holds a blank reads back whole.
#pragma once

#include <string>

namespace krasystest {

inline std::string kernelMountField(const std::string& field)
{
    std::string escaped;
    for (char c : field) {
        switch (c) {
        case ' ': escaped += "\\040"; break;
        case '\t': escaped += "\\011"; break;
        case '\n': escaped += "\\012"; break;
        case '\\': escaped += "\\134"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

// One line of the table, options and the two numbers included.
inline std::string kernelMountLine(const std::string& device, const std::string& point,
                                   const std::string& type)
{
    return kernelMountField(device) + " " + kernelMountField(point) + " " + kernelMountField(type) +
           " rw 0 0\n";
}

} // namespace krasystest
