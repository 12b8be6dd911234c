// Bytes taken as one line of a tool's output run inside a VE, split by
// KRAVEExecOutputParser::parseFormatedOutput with every count from 1 to 10.
// Invariants: nothing crashes; no more fields than asked; the entries past
// the count found are null; every field starts inside the line and ends at
// its terminator inside it; a "#" line gives none.
#include "FuzzSupport.h"
#include "sys/platform/VEExec.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

using kfuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1 << 16))
        return 0;
    for (int count = 1; count <= 10; ++count) {
        // A fresh copy each round: the split writes into the line.
        std::vector<char> line(data, data + size);
        line.push_back('\0');
        char* begin = line.data();
        char* end = begin + line.size();
        std::vector<char*> fields(static_cast<size_t>(count), begin);
        int found = KRAVEExecOutputParser::parseFormatedOutput(begin, fields.data(), count);
        check(found >= 0 && found <= count, "field count outside 0..count");
        check(begin[0] != '#' || found == 0, "a comment line gave fields");
        for (int i = 0; i < count; ++i) {
            char* field = fields[static_cast<size_t>(i)];
            if (i >= found) {
                check(field == nullptr, "an entry past the fields found is not null");
                continue;
            }
            check(field >= begin && field < end, "a field outside the line");
            check(field + strlen(field) < end, "a field runs past the line");
        }
    }
    return 0;
}
