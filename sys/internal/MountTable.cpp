#include "sys/internal/MountTable.h"

namespace krasys_files {

namespace {

const char kFieldSeparators[] = " \t";

// The octal escapes the kernel writes, each four characters long, and the
// character each stands for.
struct Escape {
    std::string_view text;
    char character;
};
const Escape kEscapes[] = {{"\\040", ' '}, {"\\011", '\t'}, {"\\012", '\n'}, {"\\134", '\\'}};

// Appends field to out with its escapes taken back.
void appendDecoded(std::string_view field, std::string& out)
{
    for (size_t at = 0; at < field.size();) {
        size_t backslash = field.find('\\', at);
        out.append(field.substr(at, backslash - at));
        if (backslash == std::string_view::npos)
            return;
        at = backslash + 1;
        char taken = '\\';
        for (const Escape& escape : kEscapes)
            if (field.compare(backslash, escape.text.size(), escape.text) == 0) {
                taken = escape.character;
                at = backslash + escape.text.size();
                break;
            }
        out += taken;
    }
}

// The next field from position on, decoded into out; false at the line's end.
bool nextField(std::string_view line, size_t& position, std::string& out)
{
    size_t start = line.find_first_not_of(kFieldSeparators, position);
    if (start == std::string_view::npos)
        return false;
    size_t end = line.find_first_of(kFieldSeparators, start);
    if (end == std::string_view::npos)
        end = line.size();
    out.clear();
    appendDecoded(line.substr(start, end - start), out);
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
