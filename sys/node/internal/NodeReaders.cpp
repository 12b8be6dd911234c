/*
 * Turns kernel and tool text into the node's statistics records with line-by-line sscanf parsing.
 * Numbers that may hold a decimal point are read inside a C-locale scope object. Float results
 * reach int fields through truncated, so out-of-range or NaN values clamp. Each reader works only
 * on its own stream; computePower uses the cpuMhz that readCpuInfo stores.
 */
#include "sys/node/internal/NodeReaders.h"

#include "common/Conversions.h"
#include "common/internal/CLocale.h"
#include "lib/clients-monitor/KRAStatsValues.h"
#include "lib/clients-ve/KRASystemInfo.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <istream>

namespace {

struct FsTypeRow {
    const char* name;
    uint32_t type;
};

// The kernel's published magic numbers; ext2 and ext3 share 0xEF53.
const FsTypeRow Map_fs_Types_Array[] = {
    {"affs", 0xADFF},        {"ext", 0x137D},         {"ext2", 0xEF51},
    {"ext2", 0xEF53},        {"hpfs", 0xF995E849},    {"isofs", 0x9660},
    {"minix", 0x137F},       {"minix", 0x138F},       {"minix2", 0x2468},
    {"minix2", 0x2478},      {"msdos", 0x4D44},       {"ncp", 0x564C},
    {"nfs", 0x6969},         {"proc", 0x9FA0},        {"smbfs", 0x517B},
    {"xenix", 0x012FF7B4},   {"sysv4", 0x012FF7B5},   {"sysv2", 0x012FF7B6},
    {"coh", 0x012FF7B7},     {"ufs", 0x00011954},     {"xiafs", 0x012FD16D},
    {"ntfs", 0x5346544E},    {"reiserfs", 0x52654973}, {"xfs", 0x58465342},
    {"tmpfs", 0x01021994},
};

bool startsWith(const std::string& line, const char* prefix)
{
    // A line shorter than the prefix compares only its own characters and so never matches.
    return line.compare(0, strlen(prefix), prefix) == 0;
}

// A value that does not read as a number is 0 rather than the last one read.
float numberOf(const std::string& value)
{
    // The kernel writes a point before the fraction, whatever the locale.
    const kracommon_locale::CLocaleScope cText;
    float number = 0;
    if (sscanf(value.c_str(), "%f", &number) != 1)
        return 0;
    return number;
}

// Truncation of a float that may lie outside int: clamped, not undefined.
int truncated(double value)
{
    // The negated comparison lets NaN, for which every comparison is false, reach this branch and
    // give 0. Values at or below -2147483648.0 give INT32_MIN; 3e9 gives INT32_MAX and -7.9 gives
    // -7.
    if (!(value > -2147483648.0))
        return value != value ? 0 : INT32_MIN;
    if (value >= 2147483647.0)
        return INT32_MAX;
    return int(value);
}

} // namespace

namespace krasys_node {

int readMemInfo(std::istream& in, KRAHNSizeStatistics& memory, KRAHNSizeStatistics& swap)
{
    struct Key {
        const char* name;
        int64_t* value;
        bool found;
    } keys[] = {{"MemTotal:", &memory.total, false},
                {"MemFree:", &memory.free, false},
                {"SwapTotal:", &swap.total, false},
                {"SwapFree:", &swap.free, false}};
    int left = 4;
    std::string line;
    while (left > 0 && std::getline(in, line)) {
        for (Key& key : keys) {
            // found keeps each key's first value and skips repeats. left counts the keys still
            // missing, so reading stops once all four are found.
            if (key.found || !startsWith(line, key.name))
                continue;
            unsigned long long kilobytes = 0;
            // This early return leaves both used fields unset.
            if (sscanf(line.c_str(), "%*s %llu", &kilobytes) != 1)
                return -3;
            *key.value = int64_t(kilobytes << 10);
            key.found = true;
            --left;
            break;
        }
    }
    memory.used = memory.total - memory.free;
    swap.used = swap.total - swap.free;
    return left == 0 ? 0 : -3;
}

void readCpuInfo(std::istream& in, KRASystemInfo& info)
{
    float sum = 0;
    std::string line;
    while (std::getline(in, line)) {
        size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string key = line.substr(0, colon);
        std::string value = line.substr(colon + 1);
        strip_spaces(key);
        strip_spaces(value);
        if (strcasecmp(key.c_str(), "bogomips") == 0) {
            float bogomips = numberOf(value);
            sum += bogomips;
            info.bogomips = truncated(bogomips);
        } else if (key == "cpu MHz") {
            info.cpuMhz = truncated(numberOf(value));
        } else if (key == "cpu family") {
            info.cpuFamily = value;
        } else if (key == "model") {
            info.cpuModel = value;
        } else if (key == "model name" || key == "family") {
            info.cpuName = value;
        }
    }
    // Two processors of 4800.00 BogoMIPS sum to 9600, giving 240000 cpu units.
    info.cpuUnits = truncated(sum * 25.0);
}

int countProcessors(std::istream& in)
{
    int count = 0;
    std::string line;
    while (std::getline(in, line))
        if (startsWith(line, "cpu") && (line.size() < 4 || line[3] != '0'))
            ++count;
    return count;
}

void computePower(KRASystemInfo& info)
{
    int product = truncated(double(info.cpuMhz) * info.cpuNumber);
    // Rounds down to a multiple of ten and adds ten, leaving out the ten only where it would pass
    // INT32_MAX. For example, 2399 MHz times 3 is 7197, giving 7190 + 10 = 7200, and an exact 7200
    // gives 7210.
    info.cpuPower = product / 10 * 10 + (product > INT32_MAX - 10 ? 0 : 10);
}

int readCpuUsage(std::istream& in, KRAHWCPULoadStats& stats)
{
    int result = -1;
    std::string line;
    while (std::getline(in, line)) {
        if (!startsWith(line, "cpu "))
            continue;
        unsigned long long user = 0, nice = 0, system = 0, idle = 0;
        // Offset 4 skips "cpu ". Every such line is parsed and the last one sets result and stats.
        // A line with fewer numbers still stores those read and leaves the rest 0.
        result = sscanf(line.c_str() + 4, "%llu %llu %llu %llu", &user, &nice, &system, &idle) == 4
                     ? 0
                     : -1;
        stats.user = int64_t(user);
        stats.nice = int64_t(nice);
        stats.system = int64_t(system);
        stats.idle = int64_t(idle);
    }
    return result;
}

int readLoadAvg(std::istream& in, KRASystemLoadAvg& avg)
{
    std::string line;
    if (!std::getline(in, line))
        return -1;
    // The kernel's point before the fraction, whatever the locale.
    const kracommon_locale::CLocaleScope cText;
    return sscanf(line.c_str(), "%lf %lf %lf", &avg.l1, &avg.l2, &avg.l3) == 3 ? 0 : -2;
}

int readNetDevStats(std::istream& in, const std::string& name, user_net_device_stats& stats)
{
    std::string line;
    for (int header = 0; header < 2; ++header)
        if (!std::getline(in, line))
            return -1;
    while (std::getline(in, line)) {
        // Sized to the whole line so the unbounded %[^:] conversion cannot overrun it.
        std::string found(line.size() + 1, '\0');
        unsigned long long rxBytes = 0, rxPackets = 0, txBytes = 0, txPackets = 0;
        // Suppressed %*d fields do not count in the return. The name, received bytes and packets,
        // then sent bytes and packets after six skipped fields make 5.
        if (sscanf(line.c_str(),
                   "%[^:]:%llu %llu %*d %*d %*d %*d %*d %*d %llu %llu %*d %*d %*d %*d %*d %*d",
                   &found[0], &rxBytes, &rxPackets, &txBytes, &txPackets) < 5)
            continue;
        const char* start = found.c_str() + strspn(found.c_str(), " \t");
        if (name != start)
            continue;
        stats.rx_bytes = rxBytes;
        stats.rx_packets = rxPackets;
        stats.tx_bytes = txBytes;
        stats.tx_packets = txPackets;
        return 0;
    }
    return 0;
}

bool readGateway(const std::string& line, std::string* gateway)
{
    char address[16] = {};
    char flags[4] = {};
    // Skips the first field, takes the gateway up to 15 characters, skips the third and reads the
    // flags up to 3 characters. "UGH", or a longer word cut to three, fails the exact "UG" test.
    if (sscanf(line.c_str(), "%*s%15s%*s%3s", address, flags) != 2 || strcmp(flags, "UG") != 0)
        return false;
    *gateway = address;
    return true;
}

std::vector<std::string> splitOptions(const std::string& options)
{
    std::vector<std::string> list;
    size_t start = 0;
    // The loop ends once start reaches the end, so "a," gives only "a", ",a" gives "" and "a",
    // "a,,b" keeps the empty middle item, and an empty string gives no items.
    while (start < options.size()) {
        size_t comma = options.find(',', start);
        if (comma == std::string::npos)
            comma = options.size();
        list.push_back(options.substr(start, comma - start));
        start = comma + 1;
    }
    return list;
}

std::string fsTypeName(long type, const std::string& mountType)
{
    for (const FsTypeRow& row : Map_fs_Types_Array) {
        // statfs reports a 32-bit word on 32-bit nodes, sign-extended there.
        if (long(row.type) != type && long(int32_t(row.type)) != type)
            continue;
        if (strcmp(row.name, "ext2") == 0 && mountType == "ext3")
            return "ext3";
        return row.name;
    }
    // Unmatched numbers appear in decimal, e.g. "unknown fs [42]".
    return "unknown fs [" + std::to_string(type) + "]";
}

} // namespace krasys_node
