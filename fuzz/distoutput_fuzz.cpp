// The remote shell's output that a distribution step keeps for its error
// text, fed as reads of sizes taken from the input itself: each read is one
// size byte pair (big-endian, 1 to 8192) followed by that many bytes. The
// reads are kept as the pipe keeps them. Invariants: nothing crashes; the
// kept text is one contiguous piece of the bytes read, in order; it stays
// below the first allowance plus one read. (After a cut to the last kilobyte
// the allowance starts again at a kilobyte, so reads that leave it positive
// can join the kept kilobyte before one read overdraws it: the bound is not
// a kilobyte plus one read.)
#include "FuzzSupport.h"
#include "sys/node/internal/DistributionOutput.h"

#include <cstddef>
#include <cstdint>
#include <string>

using kfuzz::check;

namespace {

const size_t kRead = 8192;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    krasys_distribution::OutputKeeper keeper;
    std::string input;
    const size_t limit = size_t(krasys_distribution::OutputKeeper::kFirstAllowance) + kRead;
    size_t at = 0;
    while (at + 2 <= size) {
        size_t wanted = ((size_t(data[at]) << 8) | data[at + 1]) % kRead + 1;
        at += 2;
        size_t length = wanted < size - at ? wanted : size - at;
        if (length == 0)
            break;
        keeper.add(reinterpret_cast<const char*>(data + at), length);
        input.append(reinterpret_cast<const char*>(data + at), length);
        at += length;
        const std::string& kept = keeper.text();
        check(input.find(kept) != std::string::npos, "kept text is not a piece of the input");
        check(kept.size() < limit, "kept text too long");
    }
    return 0;
}
