/*
 * Implements the account helpers shared by the user and group changes: VE lookup and root checks,
 * whole-line reads from files opened inside the VE through VEFm, field splitting by the VE output
 * parser, and the name and text checks that record the last error before returning -6.
 */
#include "sys/users/internal/AccountText.h"

#include "sys/internal/LineBreaks.h"
#include "sys/platform/VEExec.h"
#include "sys/platform/VEFm.h"

#include "common/ErrorMessage.h"
#include "lib/vemodel/KRAVEAccess.h"
#include "lib/vemodel/KRAVECore.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace krasys_accounts {

std::unique_ptr<KRAVECore> findVE(int veid)
{
    return std::unique_ptr<KRAVECore>(veaccess ? veaccess->getVE(veid) : nullptr);
}

const char* rootOf(const KRAVECore* ve)
{
    const char* root = ve ? ve->getVERoot() : nullptr;
    return root && *root ? root : nullptr;
}

File openInVE(const KRAVECore& ve, const char* path)
{
    return File(VEFm::fopen(ve, path, "re"));
}

bool readLine(FILE* file, std::string& line)
{
    line.clear();
    char* buffer = nullptr;
    size_t capacity = 0;
    // getline sizes its own buffer to the line, so a line of any length comes back whole; the
    // buffer is freed on every call, also at end of file.
    ssize_t length = getline(&buffer, &capacity, file);
    if (length > 0)
        line.assign(buffer, static_cast<size_t>(length));
    free(buffer);
    return length > 0;
}

int splitFields(char* line, char** fields, int count)
{
    // One slot beyond count lets the parser report surplus fields, which the result then caps:
    // five found with count 4 returns 4, and only four pointers are copied out.
    std::vector<char*> all(static_cast<size_t>(count) + 1);
    int found = KRAVEExecOutputParser::parseFormatedOutput(line, all.data(), count + 1);
    for (int i = 0; i < count; ++i)
        fields[i] = all[static_cast<size_t>(i)];
    return found > count ? count : found;
}

int decimal(const char* text)
{
    if (!text)
        return 0;
    // strtol saturates at the long limits, then the value is clamped to int; text without digits
    // gives 0.
    long value = strtol(text, nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    return value < INT_MIN ? INT_MIN : static_cast<int>(value);
}

std::vector<std::string> memberEntries(const char* field)
{
    std::vector<std::string> entries;
    // For "a,,b," the entries are "a" and "b": empty pieces between or after commas are skipped.
    for (const char* entry = field; entry;) {
        const char* comma = strchr(entry, ',');
        std::string name = comma ? std::string(entry, comma) : std::string(entry);
        if (!name.empty())
            entries.push_back(name);
        entry = comma ? comma + 1 : nullptr;
    }
    return entries;
}

namespace {

bool forbiddenInName(unsigned char c)
{
    return c <= ' ' || c == 0x7f || c == ':' || c == ',' || c == '/';
}

} // namespace

int checkName(const std::string& name)
{
    bool valid =
        !name.empty() && name.size() <= 256 && name[0] != '-' && name != "." && name != "..";
    // The loop stops at the first forbidden byte.
    for (size_t i = 0; valid && i < name.size(); ++i)
        valid = !forbiddenInName(static_cast<unsigned char>(name[i]));
    if (valid)
        return 0;
    setErrorMessage("invalid name \"%s\"", name.c_str());
    return -6;
}

int checkAccountText(const std::string& text, const char* what)
{
    if (text.find(':') == std::string::npos && text.find('\0') == std::string::npos &&
        !krasys_files::holdsLineBreak(text))
        return 0;
    setErrorMessage("invalid %s", what);
    return -6;
}

void wipe(std::string& text)
{
    if (!text.empty())
        explicit_bzero(&text[0], text.size());
    text.clear();
}

} // namespace krasys_accounts
