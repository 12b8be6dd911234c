// Bytes taken as the node's VE info file, its mount table and the lock file
// of VE 103 (the first two bytes give the first two lengths), on a node of
// VEs 101 and 102, then a VE list brought up to date with the running,
// transition, configuration, mount and existence bits, and then with the
// complete bit too. Invariants: nothing crashes; every stored state is 1 to
// 5, with or without the repairing bit; every transition 0 to 17; the list
// holds no id that neither the node nor the input names.
#include "FuzzSupport.h"
#include "lib/vemodel/KRAVMAccessBufs.h"
#include "sys/support/FakeKernel.h"
#include "sys/support/NodeTree.h"
#include "sys/ve/VEDirectLinux.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

using kfuzz::check;

namespace {

// Every decimal number that one of the input's files spells, as the
// parsers could read it.
void addNamedIds(const std::string& bytes, std::set<long>& ids)
{
    for (size_t i = 0; i < bytes.size();) {
        if (!isdigit(static_cast<unsigned char>(bytes[i]))) {
            ++i;
            continue;
        }
        long value = 0;
        for (; i < bytes.size() && isdigit(static_cast<unsigned char>(bytes[i])); ++i)
            value = value > 100000000000L ? value : value * 10 + (bytes[i] - '0');
        ids.insert(value);
    }
}

void checkList(const KRAVEList& list, const std::set<long>& named)
{
    for (int i = 0; i < static_cast<int>(list.size()); ++i) {
        const KRAVEEntry* entry = list.getByIndex(i);
        check(entry != nullptr, "an entry that does not load");
        const int state = entry->state() & ~0x100;
        check(state >= 1 && state <= 5, "a state outside 1 to 5");
        check((entry->state() & ~0x1ff) == 0, "a state with other bits");
        check(entry->transition() >= 0 && entry->transition() <= 17,
              "a transition outside 0 to 17");
        check(named.count(entry->veid()) != 0, "an entry for an id nothing names");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 8192)
        return 0;
    // VE 101's root is a fixed path (kept as written, since it does not
    // exist), so that inputs can name it in the mount table.
    static krasystest::NodeTree tree;
    static krasystest::NodeTree* node = [] {
        tree.addVE(101, "VE_ROOT=\"/krfuzz/root/101/\"\n");
        tree.addVE(102, "VE_TYPE=\"repaired\"\n");
        return &tree;
    }();
    const std::string bytes(reinterpret_cast<const char*>(data) + 2, size - 2);
    const size_t veinfoLength = std::min<size_t>(data[0], bytes.size());
    const size_t mountsLength = std::min<size_t>(data[1], bytes.size() - veinfoLength);
    const std::string files[] = {bytes.substr(0, veinfoLength),
                                 bytes.substr(veinfoLength, mountsLength),
                                 bytes.substr(veinfoLength + mountsLength)};
    node->write(krasys_paths::kVEInfo, files[0]);
    node->write(krasys_paths::kMounts, files[1]);
    node->write((node->lockDir().substr(node->path().size()) + "/103.lck").c_str(), files[2]);
    std::set<long> named = {101, 102, 103};
    for (const std::string& file : files)
        addNamedIds(file, named);

    krasystest::FakeKernel kernel;
    VEDirectLinux access;
    std::unique_ptr<KRAVMAccessBufs> bufs(access.getAccessBufs());
    std::unique_ptr<KRAKRConfig> config(access.getKRConfig());
    check(bufs && config, "node set up");
    KRAVEList list(bufs.get(), -1, config.get());
    int mask = 0;
    IDRangeArray ids;
    check(access.getVEIDsList(&mask, &ids) == 0, "the configured VEs listed");
    for (int update : {0x1f, 0x3f}) {
        check(access.updateVEInList(list, update | mask, ids) == 0, "an update fails");
        checkList(list, named);
    }
    return 0;
}
