/*
 * Plain string parsing for mount and device text. Words are split on blanks, tabs, carriage
 * returns and line feeds, and each reader takes whole words, so no field is cut short or overrun.
 * The checks refuse any field or mount point that could carry a meaning beyond its name.
 */
#include "sys/services/internal/MountLines.h"

#include "sys/internal/PlatformPaths.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace krasys_services {

namespace {

const char kBlanks[] = " \t\r\n";
const size_t kMaxFieldLength = 4095;

// The next word from position on, or false at the end; position moves past it.
bool nextWord(const std::string& line, size_t& position, std::string& word)
{
    size_t start = line.find_first_not_of(kBlanks, position);
    if (start == std::string::npos)
        return false;
    size_t end = line.find_first_of(kBlanks, start);
    if (end == std::string::npos)
        end = line.size();
    word = line.substr(start, end - start);
    position = end;
    return true;
}

// A decimal integer word as scanf's "%d" or "%ld" takes it: an optional sign
// and at least one digit, nothing else.
bool isIntegerWord(const std::string& word)
{
    // A sign alone has no digit and fails: "-" and "+" are refused, while "-5" and "12" pass.
    size_t digits = (word[0] == '-' || word[0] == '+') ? 1 : 0;
    if (digits == word.size())
        return false;
    for (size_t index = digits; index < word.size(); ++index)
        if (!isdigit(static_cast<unsigned char>(word[index])))
            return false;
    return true;
}

} // namespace

bool isMountField(const std::string& field)
{
    // A field with a leading "-" could be read as a tool option.
    if (field.empty() || field.size() > kMaxFieldLength || field[0] == '-')
        return false;
    for (char c : field)
        if (!isalnum(static_cast<unsigned char>(c)) && !strchr("._/:@+,=-", c))
            return false;
    return true;
}

bool isPlainMountPoint(const std::string& point)
{
    if (point.empty() || point[0] != '/')
        return false;
    if (point == "/")
        return true;
    size_t start = 1;
    for (;;) {
        size_t end = point.find('/', start);
        // With npos, substr takes the rest of the string. "/mnt/data" passes, while "/mnt//x" and
        // "/mnt/" give an empty component and fail.
        std::string name = point.substr(start, end == std::string::npos ? end : end - start);
        if (name.empty() || name == "." || name == "..")
            return false;
        if (end == std::string::npos)
            return true;
        start = end + 1;
    }
}

bool readFilesystemsLine(const std::string& line, std::string& name)
{
    size_t position = 0;
    return nextWord(line, position, name) && name != "nodev";
}

bool readPartitionLine(const std::string& line, std::string& device)
{
    size_t position = 0;
    std::string major, minor, blocks, name;
    if (!nextWord(line, position, major) || !nextWord(line, position, minor) ||
        !nextWord(line, position, blocks) || !nextWord(line, position, name))
        return false;
    if (!isIntegerWord(major) || !isIntegerWord(minor) || !isIntegerWord(blocks))
        return false;
    // Example: "8 1 1 sda1" fails because it is one block, and "8 0 500 sda" fails on the name's
    // last character. "8 1 500 sda1" gives "/dev/sda1".
    if (strtol(blocks.c_str(), nullptr, 10) == 1 || !isdigit(static_cast<unsigned char>(name.back())))
        return false;
    device = krasys_paths::kDevDir + name;
    return true;
}

bool fstabLineMountsAt(const std::string& line, const std::string& point)
{
    // Only spaces and tabs are skipped before the comment check; nextWord then reads the first two
    // fields.
    size_t position = line.find_first_not_of(" \t");
    if (position == std::string::npos || line[position] == '#')
        return false;
    std::string first, second;
    return nextWord(line, position, first) && nextWord(line, position, second) &&
           second == point;
}

std::string trimmedLine(const std::string& line)
{
    size_t start = line.find_first_not_of(kBlanks);
    if (start == std::string::npos)
        return std::string();
    // Example: "  a b \r\n" gives "a b".
    return line.substr(start, line.find_last_not_of(kBlanks) - start + 1);
}

} // namespace krasys_services
