// Bytes from a director taken as the answer of the package manager or the
// snapshot operator, or as a request an operator built on their clients
// reads, with the cursor on the operator element (the first child of
// data): one package with and without a record of each type, package
// lists, options, list options, the tools' configuration, snapshots and
// snapshot identifiers. Invariants: nothing crashes or leaks, and the
// output lists only grow.
//
// Input: byte 0 seeds the records the readers start from (bit 0: allow an
// empty list); the rest is the reply packet.
#include "FuzzSupport.h"
#include "lib/clients-content/DRAPackage.h"
#include "lib/clients-content/DRAPackageManagerListOptions.h"
#include "lib/clients-content/DRAPackageRpm.h"
#include "lib/clients-content/DRASnapshotInfo.h"
#include "lib/clients-content/KRAEzConfig.h"
#include "lib/clients-content/KRAPackageManagerAgent.h"
#include "lib/clients-content/KRASnapshotAgent.h"
#include "lib/clients-content/KRASnapshotParser.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using kfuzz::check;
using kfuzz::operatorElement;

const int kOptions = 1260;

void readPackages(KRAMessage* reply, uint8_t seed)
{
    DRAPackageRpm rpm;
    DRAPackageKRTemplate krtemplate;
    DRAPackage other("deb");
    for (DRAPackage* given : {static_cast<DRAPackage*>(&rpm), static_cast<DRAPackage*>(&krtemplate),
                              &other, static_cast<DRAPackage*>(nullptr)}) {
        KRAMessageIteratorPtr at(operatorElement(reply));
        DRAPackage* record = given;
        KRAPackageManagerAgent::readPackage(at.get(), record, false);
        check(!given || record == given, "a given record was replaced");
        if (!given)
            delete record;
    }
    vptr_vector<DRAPackage> list;
    if (seed & 2)
        list.push_back(new DRAPackageRpm);
    size_t before = list.size();
    KRAMessageIteratorPtr many(operatorElement(reply));
    KRAPackageManagerAgent::readPackages(many.get(), list, (seed & 1) != 0);
    check(list.size() >= before, "the package list shrank");
}

void readOptions(KRAMessage* reply, uint8_t seed)
{
    DRAPackageManagerOptions options(seed);
    DRAPackageManagerListOptions listOptions(seed);
    listOptions.types.assign(seed % 2, "kept");
    size_t before = listOptions.types.size();
    for (int element : {kOptions, 0}) {
        KRAMessageIteratorPtr at(operatorElement(reply));
        KRAPackageManagerAgent::readOptions(at.get(), options, element);
        check((options.flags & ~31) == 0, "an option bit without an element");
        KRAPackageManagerAgent::readListOptions(at.get(), listOptions, element);
    }
    check(listOptions.types.size() >= before, "the type list shrank");

    KRAEzConfig config;
    if (seed & 4)
        config.servers["base"] = "kept";
    KRAMessageIteratorPtr conf(operatorElement(reply));
    KRAPackageManagerAgent::readEzConf(conf.get(), config);
    check(!(seed & 4) || config.servers["base"] == "kept", "a mapped server was replaced");
}

void readSnapshots(KRAMessage* reply, uint8_t seed)
{
    std::vector<DRASnapshotInfo> snapshots(seed % 2);
    size_t before = snapshots.size();
    KRAMessageIteratorPtr at(operatorElement(reply));
    KRASnapshotAgent::readParams(at.get(), snapshots, (seed & 1) != 0);
    KRAMessageIteratorPtr parsed(operatorElement(reply));
    KRASnapshotParser(&snapshots, (seed & 2) != 0).parse(nullptr, parsed.get());
    check(snapshots.size() >= before, "the snapshot list shrank");
    for (const DRASnapshotInfo& snapshot : snapshots)
        check(snapshot.package.type == "krtemplate", "a snapshot of another type");

    std::vector<std::string> ids(seed % 3);
    before = ids.size();
    KRAMessageIteratorPtr idAt(operatorElement(reply));
    KRASnapshotAgent::readIds(idAt.get(), ids);
    check(ids.size() >= before, "the id list shrank");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return kfuzz::readSeededReply(data, size, [](KRAMessage* reply, uint8_t seed) {
        readPackages(reply, seed);
        readOptions(reply, seed);
        readSnapshots(reply, seed);
    });
}
