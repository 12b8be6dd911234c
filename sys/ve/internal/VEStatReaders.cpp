/*
 * Parses single text lines of VE statistics: network transfer counters, quota tool output, uptime,
 * host name, and the owner of an address in a listing. Each reader takes one line and leaves its
 * output untouched when the line does not parse, so a caller can feed lines in turn and keep
 * earlier values. readQuotaToolLine dispatches by line index: 0 is disk space, 1 is inodes, and 2
 * to 6 are the per-user and per-group summary, read only when asked.
 */
#include "sys/ve/internal/VEStatReaders.h"

#include "common/internal/CLocale.h"
#include "sys/ve/VEInfo.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

// A host name longer than this is no name the kernel keeps.
constexpr size_t kMaxHostname = 255;

// The flag words of the per-user and per-group summary.
constexpr int32_t kUgidOn = 2;
// These are bits of ugidFlags: index 2 sets kUgidOn and index 4 sets kUgidToolFlag.
constexpr int32_t kUgidToolFlag = 1;

bool blank(char c)
{
    return isspace(static_cast<unsigned char>(c)) != 0;
}

void readSpaceLine(const char* line, VEQuotaInfo& info)
{
    unsigned long long used, soft, hard;
    unsigned time, expire;
    // All five fields must parse or none is stored, so a short line keeps the earlier space
    // values.
    if (sscanf(line, " %llu %llu %llu %u %u", &used, &soft, &hard, &time, &expire) != 5)
        return;
    info.spaceUsed = used;
    info.spaceSoft = soft;
    info.spaceHard = hard;
    info.spaceTime = time;
    info.spaceExpire = expire;
}

void readInodeLine(const char* line, VEQuotaInfo& info)
{
    unsigned used, soft, hard, time, expire;
    if (sscanf(line, " %u %u %u %u %u", &used, &soft, &hard, &time, &expire) != 5)
        return;
    info.inodesUsed = used;
    info.inodesSoft = soft;
    info.inodesHard = hard;
    info.inodesTime = time;
    info.inodesExpire = expire;
}

// The grace line of users or of groups: its two numbers.
void readGraceLine(const char* line, int32_t& space, int32_t& inodes)
{
    long first, second;
    // The first word is skipped and two numbers are read. The trailing conversion assigns nothing,
    // so only the count of two decides success.
    if (sscanf(line, "%*s%ld%ld%*Xh", &first, &second) != 2)
        return;
    space = static_cast<int32_t>(first);
    inodes = static_cast<int32_t>(second);
}

void readUgidLine(int index, const char* line, ugidinfo& ugid)
{
    int first = 0, second = 0;
    switch (index) {
    case 2:
        // Index 2 clears the flags before setting kUgidOn, so it must come before index 4, or the
        // tool flag would be lost.
        ugid.ugidFlags = 0;
        if (sscanf(line, "%*d%d", &first) == 1 && first > 0)
            ugid.ugidFlags |= kUgidOn;
        break;
    case 3:
        if (sscanf(line, "%*d%d%d", &first, &second) == 2) {
            ugid.ugidCount = first;
            ugid.ugidLimit = second;
        }
        break;
    case 4:
        if (sscanf(line, "%d", &first) == 1 && first > 0)
            ugid.ugidFlags |= kUgidToolFlag;
        break;
    case 5: readGraceLine(line, ugid.userSpaceGrace, ugid.userInodesGrace); break;
    case 6: readGraceLine(line, ugid.groupSpaceGrace, ugid.groupInodesGrace); break;
    default: break;
    }
}

// Whether the occurrence of length bytes at match stands as a field of its own.
bool wholeField(const char* text, const char* match, size_t length)
{
    bool before = match == text || blank(match[-1]);
    char after = match[length];
    return before && (after == '\0' || blank(after));
}

} // namespace

namespace krasys_vestat {

bool readNetTransferLine(const char* line, NetTransferLine& out)
{
    NetTransferLine read;
    unsigned long long inBytes, inPackets, outBytes, outPackets;
    // The line is parsed into a local, so out changes only when all six numbers are read.
    if (sscanf(line, "%d%d%llu%llu%llu%llu", &read.veid, &read.trafficClass, &inBytes, &inPackets,
               &outBytes, &outPackets) != 6)
        return false;
    read.inBytes = inBytes;
    read.inPackets = inPackets;
    read.outBytes = outBytes;
    read.outPackets = outPackets;
    out = read;
    return true;
}

void readQuotaToolLine(int index, const char* line, VEQuotaInfo& info, bool withUgid)
{
    if (index == 0)
        readSpaceLine(line, info);
    else if (index == 1)
        readInodeLine(line, info);
    else if (withUgid)
        readUgidLine(index, line, info.ugid);
}

bool readUptime(const char* line, double& seconds)
{
    // The VE's kernel writes a point before the fraction, whatever the locale.
    const kracommon_locale::CLocaleScope cText;
    return sscanf(line, "%lf", &seconds) == 1;
}

bool readHostname(const char* line, std::string& name)
{
    while (blank(*line))
        ++line;
    size_t length = 0;
    while (line[length] && !blank(line[length]))
        ++length;
    if (length == 0)
        return false;
    // Only the first word counts, and a longer one is cut to 255 characters.
    name.assign(line, length < kMaxHostname ? length : kMaxHostname);
    return true;
}

int findAddressOwner(const char* text, const char* address, int* veid)
{
    size_t length = strlen(address);
    if (length == 0)
        return 0;
    for (const char* match = strstr(text, address); match; match = strstr(match + 1, address)) {
        if (!wholeField(text, match, length))
            continue;
        const char* line = match;
        while (line > text && line[-1] != '\n')
            --line;
        int owner;
        if (sscanf(line, "%d", &owner) == 1)
            *veid = owner;
        // The first whole match returns 1 even when its line starts with no number; in that case
        // *veid stays unchanged.
        return 1;
    }
    return 0;
}

} // namespace krasys_vestat
