// The outside text that the process, service and web-server control of a
// VE read: lines of the process lister (of the node and of a VE, whose
// processes name their own commands), the lister's "vpid pid" map, a
// process's stat line, the control program's version output, a chkconfig
// listing, an update-rc.d dry run, the first line of a status script and a
// Debian pid file. Byte 0 picks the reader, the rest is its text.
// Invariants: nothing crashes or leaks; at most one process or service per
// line, each with its listing's columns; only run levels 0 to 6 (an xinetd
// service only level 0); the version word holds no blank and lies in the
// text; a pid read is positive or -1.
#include "FuzzSupport.h"
#include "lib/clients-monitor/KRAProcessRecords.h"
#include "sys/services/HTTPCLinux.h"
#include "sys/services/KRAProcSystem.h"
#include "sys/services/internal/ProcLines.h"
#include "sys/services/internal/ServiceLines.h"

#include "lib/clients-ve/KRAService.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using kfuzz::check;
using kfuzz::linesOf;

namespace {

void readListing(const std::string& text, bool node)
{
    std::vector<std::string> lines = linesOf(text);
    KRAProcessInfo info;
    KRAProcSystem::parseListing(lines, node, &info);
    check(info.processes.size() <= lines.size(), "more processes than lines");
    for (const KRAProcess& process : info.processes)
        check(process.params.size() == (node ? 10u : 9u), "a process without its columns");
    KRAProcSystem().sortPsList(&info, node ? "%cpu" : "command", 3, true, node);
}

void readChkconfig(const std::string& text, bool named)
{
    std::vector<std::string> lines = linesOf(text);
    bool section = false;
    size_t entries = 0;
    for (const std::string& line : lines) {
        KRAService entry;
        if (!krasys_services::readChkconfigLine(line, named, section, entry))
            continue;
        ++entries;
        check(!entry.name.empty(), "a service without a name");
        if (entry.xinetd)
            for (int level = 1; level < KRAService::kRunLevels; ++level)
                check(!entry.levels[level], "an xinetd service on a run level");
    }
    check(entries <= lines.size(), "more services than lines");
}

void readDryRun(const std::string& text)
{
    for (const std::string& line : linesOf(text)) {
        int level = -1;
        char letter = 0;
        if (krasys_services::readLevelLink(line, level, letter))
            check(level >= 0 && level < KRAService::kRunLevels, "a run level beyond 0 to 6");
        int number = 0;
        krasys_services::readNumberLink(line, letter, number);
    }
}

void readFirstLine(const std::string& text)
{
    std::set<int> pids;
    krasys_services::StatusLine said = krasys_services::readStatusLine(text, pids);
    check(pids.empty() || said == krasys_services::StatusLine::Running,
          "pids of a line not running");
    if (krasys_services::validServiceName(text))
        check(text.find('/') == std::string::npos && text[0] != '-' && text[0] != '.',
              "a service name that is a path or an option");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 8) {
    case 0:
    case 1: readListing(text, data[0] % 4 == 0); break;
    case 2: {
        int veid = 0;
        krasys_services::readStatVEField(text, veid);
        int inside = 0, onNode = 0;
        for (const std::string& line : linesOf(text))
            krasys_services::readIdPair(line, inside, onNode);
        break;
    }
    case 3: {
        std::string word;
        if (HTTPCLinux::versionWord(text, word)) {
            check(!word.empty() && word.find_first_of(" \t\n") == std::string::npos,
                  "a version word with a blank");
            check(text.find(word) != std::string::npos, "a version word not in the text");
        }
        break;
    }
    case 4:
    case 5: readChkconfig(text, data[0] % 8 == 5); break;
    case 6: readDryRun(text); break;
    case 7: {
        readFirstLine(text);
        int pid = krasys_services::readPidText(text);
        check(pid == -1 || pid > 0, "a pid file read as a non-positive id");
        break;
    }
    }
    return 0;
}
