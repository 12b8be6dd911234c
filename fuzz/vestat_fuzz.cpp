// Bytes taken as each text the VE statistics read: the traffic tool's
// output, the quota tool's "show" output, a process lister's state column,
// /proc/uptime, the host name's line, and the kernel's VE list searched for
// the address on the bytes' first line. Invariants: nothing crashes; each
// lister line adds exactly one to total and at most one to any state, and
// taking the lister out never leaves a counter below 0; a host name is one
// word of at most 255 characters; an address owner is found exactly when a
// line holds the address as a whole field.
#include "FuzzSupport.h"
#include "sys/ve/VEInfo.h"
#include "sys/ve/internal/VEStatReaders.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

using kfuzz::check;
using kfuzz::linesOf;

namespace {

void readToolOutputs(const std::vector<std::string>& lines)
{
    for (size_t i = 1; i < lines.size(); ++i) {
        krasys_vestat::NetTransferLine line;
        krasys_vestat::readNetTransferLine(lines[i].c_str(), line);
    }
    for (int withUgid = 0; withUgid < 2; ++withUgid) {
        VEQuotaInfo info;
        for (size_t i = 0; i < lines.size(); ++i)
            krasys_vestat::readQuotaToolLine(int(i), lines[i].c_str(), info, withUgid != 0);
        check(info.ugid.items.empty(), "the quota tool fills no entries");
    }
    double seconds = 0;
    if (!lines.empty())
        krasys_vestat::readUptime(lines[0].c_str(), seconds);
    std::string name;
    if (!lines.empty() && krasys_vestat::readHostname(lines[0].c_str(), name)) {
        check(!name.empty() && name.size() <= 255, "host name length");
        for (char c : name)
            check(!isspace(static_cast<unsigned char>(c)), "host name is one word");
    }
}

void countProcesses(const std::vector<std::string>& lines)
{
    VEProcessCountInfo counts = {};
    for (const std::string& line : lines) {
        VEProcessCountInfo before = counts;
        krasys_vestat::countProcessLine(line.c_str(), counts);
        int grown = (counts.run - before.run) + (counts.zombie - before.zombie) +
                    (counts.sleep - before.sleep) + (counts.idle - before.idle) +
                    (counts.uninterrupt - before.uninterrupt) + (counts.stopped - before.stopped);
        check(counts.total == before.total + 1, "total grows by one per line");
        check(grown == 0 || grown == 1, "one state per line at most");
    }
    krasys_vestat::subtractLister(counts);
    check(counts.total >= 0 && counts.run >= 0, "the lister never drives a counter below 0");
    check(counts.run <= counts.total, "running within the total");
}

bool blank(char c)
{
    return isspace(static_cast<unsigned char>(c)) != 0;
}

// Whether some line of text holds address as a whole field, by brute force.
bool holdsField(const std::string& text, const std::string& address)
{
    if (address.empty())
        return false;
    for (size_t at = text.find(address); at != std::string::npos; at = text.find(address, at + 1)) {
        size_t end = at + address.size();
        if ((at == 0 || blank(text[at - 1])) && (end == text.size() || blank(text[end])))
            return true;
    }
    return false;
}

void findOwner(const std::string& bytes)
{
    // C strings: the reader sees each up to its first NUL.
    size_t newline = bytes.find('\n');
    std::string address = bytes.substr(0, newline);
    std::string text = newline == std::string::npos ? std::string() : bytes.substr(newline + 1);
    address = address.substr(0, address.find('\0'));
    text = text.substr(0, text.find('\0'));
    int veid = -1;
    int found = krasys_vestat::findAddressOwner(text.c_str(), address.c_str(), &veid);
    check(found == 0 || found == 1, "owner result");
    check((found == 1) == holdsField(text, address), "found exactly on a whole field");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1 << 16))
        return 0;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> lines = linesOf(bytes);
    readToolOutputs(lines);
    countProcesses(lines);
    findOwner(bytes);
    return 0;
}
