// Bytes from a director taken as the answer of the device, firewall or login
// ticket operator, with the cursor on the operator element (the first child
// of data): mount lists, device information and a new drive's device,
// firewall rule lists and ticket data, each on an empty and on a filled
// output. Invariants: nothing crashes or leaks, every result is 0 or -1,
// lists only grow with the records held before unchanged, and a failed
// new-drive answer leaves the caller's text alone.
//
// Input: byte 0 chooses how much the outputs hold before; the rest is the
// reply packet.
#include "FuzzSupport.h"
#include "lib/clients-services/KRADevAnswers.h"
#include "lib/clients-services/KRADevMountInfo.h"
#include "lib/clients-services/KRADeviceInfo.h"
#include "lib/clients-services/KRAFWRule.h"
#include "lib/clients-services/KRAFWRuleListParser.h"
#include "lib/clients-services/KRATicketDataParser.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

using kfuzz::check;
using kfuzz::operatorElement;

// Runs parser on a fresh cursor at the operator element; its result, which
// must be 0 or -1.
int run(KRAMessage* reply, KRARequestComplexAnswer&& parser, const char* what)
{
    KRAMessageIteratorPtr at(operatorElement(reply));
    int result = parser.parse(nullptr, at.get());
    check(result == 0 || result == -1, what);
    return result;
}

void readMounts(KRAMessage* reply, size_t held)
{
    std::vector<KRADevMountInfo> mounts(held, KRADevMountInfo("kept", "p", "auto", 0, 0, 0));
    run(reply, KRADevMountInfoListParser(mounts), "mount list result");
    check(mounts.size() >= held, "the mount list shrank");
    for (size_t i = 0; i < held; ++i)
        check(mounts[i].device == "kept", "a held mount changed");
}

void readDevices(KRAMessage* reply, size_t held)
{
    KRADeviceInfo info;
    info.filesystems.assign(held, "kept");
    info.devices.assign(held, "kept");
    info.partitions.assign(held, "kept");
    run(reply, KRADeviceInfoParser(info), "device information result");
    check(info.filesystems.size() >= held && info.devices.size() >= held &&
              info.partitions.size() >= held,
          "a device list shrank");

    std::string device = held ? "kept" : "";
    if (run(reply, KRADeviceInfoParser(device), "new drive result") != 0)
        check(device == (held ? "kept" : ""), "a broken new-drive answer changed the text");
}

void readRules(KRAMessage* reply, size_t held)
{
    std::vector<KRAFWRule> rules(held);
    run(reply, KRAFWRuleListParser(rules), "rule list result");
    check(rules.size() >= held, "the rule list shrank");
}

void readTicketData(KRAMessage* reply, size_t held)
{
    std::vector<std::pair<std::string, std::string>> data(held, {"kept", "x"});
    run(reply, KRATicketDataParser(&data), "ticket data result");
    check(data.size() >= held, "the ticket data shrank");
    for (size_t i = 0; i < held; ++i)
        check(data[i].first == "kept", "a held pair changed");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return kfuzz::readSeededReply(data, size, [](KRAMessage* reply, uint8_t seed) {
        for (size_t held : {size_t(0), size_t(1 + seed % 3)}) {
            readMounts(reply, held);
            readDevices(reply, held);
            readRules(reply, held);
            readTicketData(reply, held);
        }
    });
}
