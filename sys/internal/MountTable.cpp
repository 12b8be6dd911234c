#include "sys/internal/MountTable.h"

#include <cstring>

namespace krasys_files {

namespace {

// The octal escapes the kernel writes, each four characters long, and the
// character each stands for.
struct Escape {
    char text[5];
    char character;
};
const Escape kEscapes[] = {{"\\040", ' '}, {"\\011", '\t'}, {"\\012", '\n'}, {"\\134", '\\'}};
const size_t kEscapeLength = 4;

bool isSeparator(char c)
{
    return c == ' ' || c == '\t';
}

// Appends field to out with its escapes taken back.
void appendDecoded(const char* field, size_t length, std::string& out)
{
    const char* end = field + length;
    for (const char* at = field; at < end;) {
        const char* backslash = static_cast<const char*>(memchr(at, '\\', size_t(end - at)));
        if (!backslash) {
            out.append(at, size_t(end - at));
            return;
        }
        out.append(at, size_t(backslash - at));
        at = backslash + 1;
        char taken = '\\';
        if (size_t(end - backslash) >= kEscapeLength)
            for (const Escape& escape : kEscapes)
                if (memcmp(backslash, escape.text, kEscapeLength) == 0) {
                    taken = escape.character;
                    at = backslash + kEscapeLength;
                    break;
                }
        out += taken;
    }
}

// The next field from position on, decoded into out; false at the line's end.
bool nextField(std::string_view line, size_t& position, std::string& out)
{
    size_t start = position;
    while (start < line.size() && isSeparator(line[start]))
        ++start;
    if (start == line.size())
        return false;
    size_t end = start;
    while (end < line.size() && !isSeparator(line[end]))
        ++end;
    out.clear();
    appendDecoded(line.data() + start, end - start, out);
    position = end;
    return true;
}

} // namespace

bool readMountTableLine(std::string_view line, std::string& device, std::string& point,
                        std::string& type)
{
    size_t position = 0;
    return nextField(line, position, device) && nextField(line, position, point) &&
           nextField(line, position, type);
}

} // namespace krasys_files
