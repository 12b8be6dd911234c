// Bytes from a director taken as the answer of a check of the support
// operator, with the cursor on the operator element (the first child of
// data), read into a new record and into one already filled. Invariants:
// nothing crashes or leaks, the lists only grow, mask holds only bits of
// the check table, and a list's bit only when the list holds something.
//
// Input: byte 0 chooses which parts of the filled record are held; the
// rest is the reply packet.
#include "FuzzSupport.h"
#include "lib/clients-services/KRATBSAgent.h"
#include "lib/clients-services/KRATBSDataParser.h"
#include "lib/clients-services/KRATBSRecords.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"

#include <cstdint>

namespace {

using kfuzz::check;

struct Sizes {
    size_t services, ipUnique, ping, arp, route, existence, consistency, verify;
};

Sizes sizesOf(const KRATBSData& data)
{
    return {data.services.size(),
            data.ip_unique.size(),
            data.ping.size(),
            data.arp.size(),
            data.route.size(),
            data.template_existence.size(),
            data.template_consistency.size(),
            data.template_verify.size()};
}

// The bit of a list may stand only beside a non-empty list.
void checkBit(const KRATBSData& data, uint32_t bit, size_t size, const char* what)
{
    check(!(data.mask & bit) || size > 0, what);
}

void readInto(KRAMessage* reply, KRATBSData& data)
{
    Sizes before = sizesOf(data);
    uint32_t maskBefore = data.mask;
    kfuzz::parseAtOperator(reply, KRATBSDataParser(data));
    Sizes after = sizesOf(data);
    check(after.services >= before.services && after.ipUnique >= before.ipUnique &&
              after.ping >= before.ping && after.arp >= before.arp && after.route >= before.route &&
              after.existence >= before.existence && after.consistency >= before.consistency &&
              after.verify >= before.verify,
          "a list shrank");
    check((data.mask & ~KRATBSAgent::kCheckBits) == 0, "a bit outside the check table");
    check((data.mask & maskBefore) == maskBefore, "a bit was cleared");
    checkBit(data, 0x2, after.services, "services bit without services");
    checkBit(data, 0x40, after.existence, "existence bit without templates");
    checkBit(data, 0x80, after.consistency, "consistency bit without templates");
    checkBit(data, 0x100, after.verify, "verify bit without packages");
    checkBit(data, 0x200, after.ipUnique, "ip_unique bit without entries");
    checkBit(data, 0x400, after.ping, "ping bit without entries");
    checkBit(data, 0x800, after.arp, "arp bit without entries");
    checkBit(data, 0x1000, after.route, "route bit without entries");
}

void fill(KRATBSData& data, uint8_t seed)
{
    if (seed & 1) {
        data.services.resize(1);
        data.mask |= 0x2;
    }
    if (seed & 2) {
        data.arp.push_back("held");
        data.mask |= 0x800;
    }
    if (seed & 4) {
        data.template_existence.push_back(KRATemplate("held", nullptr));
        data.mask |= 0x40;
    }
    if (seed & 8)
        data.ip_unique.resize(1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return kfuzz::readSeededReply(data, size, [](KRAMessage* reply, uint8_t seed) {
        KRATBSData fresh;
        readInto(reply, fresh);
        KRATBSData filled;
        fill(filled, seed);
        readInto(reply, filled);
    });
}
