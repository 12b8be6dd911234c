// Bytes taken as each kernel text the local hardware node reads
// (/proc/meminfo, /proc/cpuinfo, /proc/stat, /proc/loadavg, /proc/net/dev,
// the "route -n" table, a mount's option string) and as a node log, whose
// range and count come from the first nine bytes. Invariants: nothing
// crashes; each reader answers one of its codes; every excerpt line is a
// line of the log; each line's time is str2time's of the line alone; the
// count falls by the lines written; at most count lines when it is positive;
// the excerpt is the one a line-by-line str2time filter gives.
#include "FuzzSupport.h"
#include "common/Conversions.h"
#include "lib/clients-monitor/KRAStatsValues.h"
#include "lib/clients-ve/KRAHNPartition.h"
#include "lib/clients-ve/KRASystemInfo.h"
#include "sys/node/KRAHWMSystem.h"
#include "sys/node/internal/LogExcerpt.h"
#include "sys/node/internal/NodeReaders.h"
#include "sys/support/LogReference.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using kfuzz::check;

namespace {

void readKernelTexts(const std::string& text)
{
    {
        std::istringstream in(text);
        KRAHNSizeStatistics memory, swap;
        int result = krasys_node::readMemInfo(in, memory, swap);
        check(result == 0 || result == -3, "meminfo result");
    }
    {
        std::istringstream in(text);
        KRASystemInfo info;
        krasys_node::readCpuInfo(in, info);
        std::istringstream stat(text);
        info.cpuNumber = krasys_node::countProcessors(stat);
        krasys_node::computePower(info);
        check(info.cpuNumber >= 0, "processor count");
    }
    {
        std::istringstream in(text);
        KRAHWCPULoadStats stats;
        int result = krasys_node::readCpuUsage(in, stats);
        check(result == 0 || result == -1, "cpu usage result");
    }
    {
        std::istringstream in(text);
        KRASystemLoadAvg avg;
        int result = krasys_node::readLoadAvg(in, avg);
        check(result == 0 || result == -1 || result == -2, "load result");
    }
    for (const char* name : {"lo", "eth0"}) {
        std::istringstream in(text);
        user_net_device_stats stats;
        int result = krasys_node::readNetDevStats(in, name, stats);
        check(result == 0 || result == -1, "net dev result");
    }
    std::istringstream routes(text);
    std::string line, gateway;
    while (std::getline(routes, line))
        if (krasys_node::readGateway(line, &gateway))
            check(gateway.size() <= 15, "gateway longer than 15");
    for (const std::string& option : krasys_node::splitOptions(text))
        check(option.find(',') == std::string::npos, "an option holds a comma");
}

const std::string& logPath()
{
    static char name[] = "/tmp/nodeinfo_fuzz.XXXXXX";
    static const std::string path = [] {
        int fd = mkstemp(name);
        if (fd < 0)
            return std::string();
        close(fd);
        atexit([] { unlink(name); });
        return std::string(name);
    }();
    return path;
}

void readLog(const uint8_t* data, size_t size)
{
    if (size < 9)
        return;
    int32_t from, to;
    memcpy(&from, data, 4);
    memcpy(&to, data + 4, 4);
    int count = int8_t(data[8]);
    const std::string log(reinterpret_cast<const char*>(data + 9), size - 9);
    {
        std::ofstream out(logPath(), std::ios::binary | std::ios::trunc);
        out << log;
    }
    std::ostringstream out;
    int left = count;
    int result = KRAHWMSystem::processLogFromFile(logPath(), out, from, to, count > 0, &left);
    check(result == 0, "the log could not be read");
    std::vector<std::string> inOrder = krasystest::logLines(log);
    std::set<std::string> lines(inOrder.begin(), inOrder.end());
    LogParser parser;
    for (const std::string& each : lines) {
        long time = 0;
        parser.parse(each.data(), each.data() + each.size() - 1, &time);
        check(time == str2time(each.c_str()), "a line's time differs from str2time's");
    }
    std::istringstream excerpt(out.str());
    std::string line;
    int written = 0;
    while (std::getline(excerpt, line)) {
        check(lines.count(line) == 1, "an excerpt line that is not a log line");
        ++written;
    }
    check(count - left == written, "the count does not match the lines written");
    if (count > 0)
        check(written <= count, "more lines than count");
    check(out.str() == krasystest::plainExcerpt(inOrder, from, to, count),
          "the excerpt differs from a line-by-line str2time filter");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    check(!logPath().empty(), "fuzz log file made");
    if (size > (1 << 16))
        return 0;
    readKernelTexts(std::string(reinterpret_cast<const char*>(data), size));
    readLog(data, size);
    return 0;
}
