// Bytes as a template configuration file. Invariants: nothing crashes or
// leaks; reading gives 0 or -53; a valid record of an application template
// written and read again is the same record. The file form cannot carry a
// basedir, compatible set, enabled package or parameter name that begins a
// line with "%" or "#" (it would read as a section or a comment) or with
// white space (which the reader skips; a disabled line keeps what follows
// its marker), an empty set name, nor an action text whose braces do not balance (a body that a
// section line or the end cut short): records holding one are read back
// differently by design and are left out of the last check.
#include "FuzzSupport.h"
#include "sys/content/TEMConfig.h"
#include "sys/content/internal/TemplateTools.h"
#include "sys/support/TemplateConfigTestSupport.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>

namespace {

using kfuzz::check;

bool beginsALine(const std::string& text)
{
    return !text.empty() &&
           (text[0] == '%' || text[0] == '#' || isspace(static_cast<unsigned char>(text[0])));
}

bool writable(const KRATemplateConfigInfo& config)
{
    if (!krasys_content::isWholeAction(config.preinstall) ||
        !krasys_content::isWholeAction(config.postinstall))
        return false;
    if (beginsALine(config.basedir))
        return false;
    for (auto set = config.compatibleSets.begin(); set != config.compatibleSets.end(); ++set)
        if (!set->name || !*set->name || beginsALine(set->name))
            return false;
    for (const auto& entry : config.packages)
        if (entry.second.active && beginsALine(entry.first))
            return false;
    for (const auto& parameter : config.packageManager)
        if (beginsALine(parameter.first))
            return false;
    return true;
}

// Control bytes as octal escapes, so a report shows every byte.
std::string printable(const std::string& text)
{
    std::string shown;
    for (unsigned char c : text) {
        char escaped[8];
        snprintf(escaped, sizeof(escaped), c < 32 || c > 126 ? "\\%03o" : "%c", c);
        shown += escaped;
    }
    return shown;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1 << 20))
        return 0;
    TEMConfig config;
    int result = config.readFromStr(std::string(reinterpret_cast<const char*>(data), size));
    check(result == 0 || result == -53, "the result is 0 or -53");
    if (result != 0 || config.getConfigInfo().cached || !writable(config.getConfigInfo()))
        return 0;
    std::ostringstream text;
    config.construct(text);
    TEMConfig again;
    check(again.readFromStr(text.str()) == 0, "a written record reads back");
    std::string first = krasystest::describe(config.getConfigInfo());
    std::string second = krasystest::describe(again.getConfigInfo());
    if (first != second)
        fprintf(stderr, "read:  %s\nagain: %s\n", printable(first).c_str(),
                printable(second).c_str());
    check(first == second, "a written record reads back the same");
    return 0;
}
