// The Service VE's range file: one line "name:ranges" per agent user, read
// leniently and rewritten whole through a temporary file and two renames,
// so that a reader sees either the old or the new version.
#include "sys/users/UGM.h"

#include "sys/internal/PlatformPaths.h"
#include "sys/platform/VEFm.h"
#include "sys/users/internal/AccountText.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

using krasys_accounts::File;
using krasys_accounts::readLine;

namespace {

// One number of a list: decimal, "0x" hexadecimal or leading-0 octal. False
// (nothing taken) unless a digit starts it and it fits in 32 bits.
bool takeNumber(const char*& text, unsigned& value)
{
    if (!isdigit(static_cast<unsigned char>(*text)))
        return false;
    char* after = nullptr;
    errno = 0;
    unsigned long long parsed = strtoull(text, &after, 0);
    if (errno == ERANGE || parsed > 0xffffffffULL)
        return false;
    value = static_cast<unsigned>(parsed);
    text = after;
    return true;
}

// The list after "name:" added to ranges: numbers and "a-b" ranges, each
// maybe followed by ","; anything else ends the list. A range written
// backwards names nothing.
void addList(const char* text, IDRangeArray& ranges)
{
    unsigned first = 0;
    while (takeNumber(text, first)) {
        unsigned last = first;
        if (*text == '-') {
            const char* second = text + 1;
            if (!takeNumber(second, last))
                return;
            text = second;
        }
        if (first <= last)
            ranges.insert(first, last);
        if (*text == ',')
            ++text;
    }
}

// The name of a range line (the text before its first ':'); false for a
// line without one.
bool lineName(const std::string& line, std::string& name)
{
    size_t colon = line.find(':');
    if (colon == std::string::npos)
        return false;
    name = line.substr(0, colon);
    return true;
}

bool writeText(FILE* file, const std::string& text)
{
    return fwrite(text.data(), 1, text.size(), file) == text.size();
}

// Copies the range file's lines but those of the dropped names, then
// appends user's line when ranges is not empty: 0, or -1.
int writeNewVersion(FILE* out, FILE* in, const std::string& drop1, const std::string& drop2,
                    const std::string& user, const IDRangeArray& ranges)
{
    std::string line;
    std::string name;
    bool written = true;
    while (in && readLine(in, line)) {
        if (lineName(line, name) && (name == drop1 || name == drop2))
            continue;
        if (line.back() != '\n')
            line += '\n';
        written = written && writeText(out, line);
    }
    if (!ranges.empty())
        written = written && writeText(out, user + ":" + std::string(ranges) + "\n");
    return written && !ferror(out) ? 0 : -1;
}

} // namespace

int UGM::getAllVeIDs(const KRAVECore& ve, std::unordered_map<std::string, IDRangeArray*>& wanted)
{
    File file = krasys_accounts::openInVE(ve, krasys_paths::kVERangeFile);
    if (!file)
        return errno == ENOENT ? 0 : -7;
    std::string line;
    std::string name;
    while (readLine(file.get(), line)) {
        if (!lineName(line, name))
            continue;
        auto set = wanted.find(name);
        if (set != wanted.end() && set->second)
            addList(line.c_str() + name.size() + 1, *set->second);
    }
    return 0;
}

int UGM::getVeIDs(const KRAVECore& ve, const char* user, IDRangeArray& ranges)
{
    std::unordered_map<std::string, IDRangeArray*> wanted = {{user ? user : "", &ranges}};
    return getAllVeIDs(ve, wanted);
}

int UGM::getAllVeIDs(const KRAVECore& ve, std::vector<KRAUser>& users)
{
    std::unordered_map<std::string, IDRangeArray*> wanted;
    for (KRAUser& user : users)
        wanted[user.name] = &user.veList;
    return getAllVeIDs(ve, wanted);
}

namespace krasys_accounts {

int rewriteVeIDs(const KRAVECore& ve, const std::string& oldName, const std::string& user,
                 const IDRangeArray& ranges)
{
    if (checkName(oldName) != 0 || checkName(user) != 0)
        return -6;
    File out(VEFm::fopen(ve, krasys_paths::kVERangeFileNew, "we"));
    if (!out)
        return -1;
    File in = openInVE(ve, krasys_paths::kVERangeFile);
    bool existed = in.get() != nullptr;
    if (!in && errno != ENOENT)
        return -1;
    int written = writeNewVersion(out.get(), in.get(), oldName, user, user, ranges);
    in.reset();
    if (fclose(out.release()) != 0 || written != 0)
        return -1;
    if (existed) {
        if (VEFm::rename(ve, krasys_paths::kVERangeFile, krasys_paths::kVERangeFileOld) != 0)
            return -1;
    } else if (VEFm::unlink(ve, krasys_paths::kVERangeFileOld) != 0 && errno != ENOENT) {
        return -1;
    }
    return VEFm::rename(ve, krasys_paths::kVERangeFileNew, krasys_paths::kVERangeFile) == 0 ? 0
                                                                                            : -1;
}

} // namespace krasys_accounts

int UGM::putVeIDs(const KRAVECore& ve, const char* user, const IDRangeArray& ranges)
{
    std::string name = user ? user : "";
    return krasys_accounts::rewriteVeIDs(ve, name, name, ranges);
}

void UGM::revertVeIDs(const KRAVECore& ve)
{
    if (VEFm::fentryExists(ve, krasys_paths::kVERangeFileOld, 0))
        VEFm::rename(ve, krasys_paths::kVERangeFileOld, krasys_paths::kVERangeFile);
    else
        VEFm::unlink(ve, krasys_paths::kVERangeFile);
}
