// The bytes as a network classes file: read into ranges, written, and read
// again. Invariants: nothing crashes; the second reading equals the first;
// every written line is a comment line, a class line or empty.
#include "FuzzSupport.h"
#include "sys/node/KRM.h"
#include "sys/node/internal/NetClasses.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>

using kfuzz::check;

namespace {

bool sameRanges(const std::vector<HWRange>& a, const std::vector<HWRange>& b)
{
    return KRM::compareRanges(a, b) == 0;
}

bool isWrittenLine(const std::string& line)
{
    if (line.empty() || line.compare(0, 10, "#<agent>: ") == 0)
        return true;
    int id = 0, prefix = 0, consumed = 0;
    char address[16] = {};
    return sscanf(line.c_str(), "%d %15[0-9.]/%d%n", &id, address, &prefix, &consumed) == 3 &&
           size_t(consumed) == line.size();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    const std::vector<HWRange> first = krasys_netclasses::readRanges(in);
    std::ostringstream out;
    check(krasys_netclasses::writeRanges(out, first), "write failed");
    std::istringstream again(out.str());
    check(sameRanges(first, krasys_netclasses::readRanges(again)), "second reading differs");
    std::istringstream lines(out.str());
    std::string line;
    while (std::getline(lines, line))
        check(isWrittenLine(line), "a written line of another kind");
    return 0;
}
