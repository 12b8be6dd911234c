// The outside text that the process and web-server control of a VE read:
// lines of the process lister (of the node and of a VE, whose processes
// name their own commands), the lister's "vpid pid" map, a process's stat
// line and the control program's version output. Byte 0 picks the reader,
// the rest is its text. Invariants: nothing crashes or leaks; at most one
// process per line, each with its listing's columns; the version word holds
// no blank and lies in the text.
#include "FuzzSupport.h"
#include "lib/clients-monitor/KRAProcessRecords.h"
#include "sys/services/HTTPCLinux.h"
#include "sys/services/KRAProcSystem.h"
#include "sys/services/internal/ProcLines.h"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

using kfuzz::check;

namespace {

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 4) {
    case 0:
    case 1:
        readListing(text, data[0] % 4 == 0);
        break;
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
    }
    return 0;
}
