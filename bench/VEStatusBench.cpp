// Bringing the node's VE list up to date with VEDirectLinux on nodes of 1,000
// and 10,000 VEs: the cache writer's update when no file changed (running,
// transitions, configurations: one stat per file and nothing parsed), beside
// the floor of that path (one listing of the per-VE directory and one stat
// per file) and beside the same update reading every file (configurations
// forced). And the mounted VEs read from a kernel mount table with a line
// per VE (every root holding a blank, so each line is decoded), beside what
// a caller would write with getmntent and beside the floor of reading the
// table.
#include "BenchSupport.h"

#include "lib/vemodel/KRAVMAccessBufs.h"
#include "sys/internal/MountTable.h"
#include "sys/internal/PlatformPaths.h"
#include "sys/support/FakeKernel.h"
#include "sys/support/KernelMountTable.h"
#include "sys/support/NodeTree.h"
#include "sys/ve/VEDirectLinux.h"

#include <fcntl.h>
#include <mntent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

const int kUpdateUnchanged = kVEUpdateRunning | kVEUpdateTransitions | kVEUpdateConfigs;
const int kUpdateParsed = kVEUpdateConfigs | kVEUpdateForce;

// A node of count VEs whose files are a minute old (a file of the current
// second is read again on purpose), with a long-lived list read once.
struct StatusNode {
    explicit StatusNode(int count)
    {
        struct timespec old[2] = {{time(nullptr) - 60, 0}, {time(nullptr) - 60, 0}};
        for (int veid = 101; veid < 101 + count; ++veid) {
            tree.addVE(veid, "ONBOOT=\"yes\"\nNAMESERVER=\"10.0.0.1 10.0.0.2\"\n");
            utimensat(AT_FDCWD, tree.configPath(veid).c_str(), old, 0);
        }
        std::unique_ptr<KRAVMAccessBufs> bufs(access.getAccessBufs());
        std::unique_ptr<KRAKRConfig> config(access.getKRConfig());
        list.reset(new KRAVEList(bufs.get(), -1, config.get()));
        update(kVEUpdateAll);
    }

    void update(int mask)
    {
        access.getVEIDsList(&mask, &ids);
        access.updateVEInList(*list, mask, ids);
    }

    krasystest::NodeTree tree;
    krasystest::FakeKernel kernel;
    VEDirectLinux access;
    IDRangeArray ids;
    std::unique_ptr<KRAVEList> list;
};

// One node on disk at a time, kept while the size stays: building 10,000
// files is slow.
StatusNode& nodeOf(int count)
{
    static std::unique_ptr<StatusNode> node;
    static int built = 0;
    if (!node || built != count) {
        node.reset();
        node.reset(new StatusNode(count));
        built = count;
    }
    return *node;
}

void BM_UnchangedUpdate(benchmark::State& state)
{
    StatusNode& node = nodeOf(static_cast<int>(state.range(0)));
    for (auto _ : state)
        node.update(kUpdateUnchanged);
    benchmark::DoNotOptimize(node.list->mtime);
}
BENCHMARK(BM_UnchangedUpdate)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_FloorListAndStat(benchmark::State& state)
{
    // The floor: what the unchanged update cannot avoid.
    const krasystest::NodeTree& tree = nodeOf(static_cast<int>(state.range(0))).tree;
    for (auto _ : state)
        benchmark::DoNotOptimize(tree.statEveryConfig());
}
BENCHMARK(BM_FloorListAndStat)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_EveryFileParsed(benchmark::State& state)
{
    StatusNode& node = nodeOf(static_cast<int>(state.range(0)));
    for (auto _ : state)
        node.update(kUpdateParsed);
    benchmark::DoNotOptimize(node.list->mtime);
}
BENCHMARK(BM_EveryFileParsed)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// ---- the mount table
// Each VE's root a folder whose name holds a blank, "mnt <veid>".
const int kMountedVEs = 10000;

struct MountedNode {
    MountedNode()
    {
        std::string table = "/dev/sda1 / ext4 rw 0 0\nproc /proc proc rw 0 0\n";
        for (int veid = 101; veid < 101 + kMountedVEs; ++veid) {
            const std::string point = tree.path() + "/vz/mnt " + std::to_string(veid);
            tree.addVE(veid, "VE_ROOT=\"" + point + "\"\n");
            mkdir(point.c_str(), 0755);
            table += krasystest::kernelMountLine("krfs", point, "krfs");
            roots[point] = veid;
        }
        tree.write(krasys_paths::kMounts, table);
        std::unique_ptr<KRAVMAccessBufs> bufs(access.getAccessBufs());
        std::unique_ptr<KRAKRConfig> config(access.getKRConfig());
        list.reset(new KRAVEList(bufs.get(), -1, config.get()));
        int mask = kVEUpdateAll;
        access.getVEIDsList(&mask, &ids);
        access.updateVEInList(*list, mask, ids);
    }
    std::string tablePath() const { return tree.path() + krasys_paths::kMounts; }

    krasystest::NodeTree tree;
    krasystest::FakeKernel kernel;
    VEDirectLinux access;
    IDRangeArray ids;
    std::unique_ptr<KRAVEList> list;
    std::map<std::string, int> roots;
};

MountedNode& mountedNode()
{
    static MountedNode node;
    return node;
}

// The library's reader over the table as the update reads it: the file in
// one read, each line's fields decoded, each point looked up.
int mountedByTheReader(const MountedNode& node, std::vector<char>& buffer)
{
    int fd = open(node.tablePath().c_str(), O_RDONLY | O_CLOEXEC);
    const ssize_t got = read(fd, buffer.data(), buffer.size());
    close(fd);
    std::string device, point, type;
    int mounted = 0;
    for (std::string_view rest(buffer.data(), got > 0 ? size_t(got) : 0); !rest.empty();) {
        const size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (krasys_files::readMountTableLine(line, device, point, type))
            mounted += node.roots.count(point) != 0;
    }
    return mounted;
}

void BM_MountedVEsByTheReader(benchmark::State& state)
{
    const MountedNode& node = mountedNode();
    std::vector<char> buffer(1 << 22);
    for (auto _ : state)
        benchmark::DoNotOptimize(mountedByTheReader(node, buffer));
}
BENCHMARK(BM_MountedVEsByTheReader)->Unit(benchmark::kMillisecond);

void BM_MountedVEsUpdate(benchmark::State& state)
{
    MountedNode& node = mountedNode();
    for (auto _ : state)
        node.access.updateVEInList(*node.list, kVEUpdateMounts, node.ids);
    benchmark::DoNotOptimize(node.list->mtime);
}
BENCHMARK(BM_MountedVEsUpdate)->Unit(benchmark::kMillisecond);

// What a caller would write: getmntent over the table, each point looked up.
int mountedByGetmntent(const MountedNode& node)
{
    FILE* file = setmntent(node.tablePath().c_str(), "re");
    std::vector<char> buffer(4096);
    mntent entry;
    int mounted = 0;
    while (getmntent_r(file, &entry, buffer.data(), static_cast<int>(buffer.size())))
        mounted += node.roots.count(entry.mnt_dir) != 0;
    endmntent(file);
    return mounted;
}

void BM_MountedVEsByGetmntent(benchmark::State& state)
{
    const MountedNode& node = mountedNode();
    for (auto _ : state)
        benchmark::DoNotOptimize(mountedByGetmntent(node));
}
BENCHMARK(BM_MountedVEsByGetmntent)->Unit(benchmark::kMillisecond);

void BM_FloorReadTheTable(benchmark::State& state)
{
    const std::string path = mountedNode().tablePath();
    std::vector<char> buffer(1 << 22);
    for (auto _ : state) {
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ssize_t got = read(fd, buffer.data(), buffer.size());
        close(fd);
        benchmark::DoNotOptimize(got);
    }
}
BENCHMARK(BM_FloorReadTheTable)->Unit(benchmark::kMillisecond);
// ---- end of the mount table

// The unchanged update reads no file (no entry's record changes) and sees
// every VE the floor stats; the forced one reads them all.
bool sameWork()
{
    StatusNode& node = nodeOf(1000);
    const KRAModTime before = node.list->mtime;
    const KRAConfigEntry first = node.list->getByIndex(0)->config();
    node.update(kUpdateUnchanged);
    const bool unchanged = node.list->mtime == before &&
                           node.list->getByIndex(0)->config().offset == first.offset &&
                           static_cast<int>(node.list->size()) == node.tree.statEveryConfig();
    node.update(kUpdateParsed);
    const bool parsed = node.list->getByIndex(0)->config().offset != first.offset;
    if (!unchanged || !parsed)
        fprintf(stderr, "unchanged update %s, forced update %s\n", unchanged ? "ok" : "read",
                parsed ? "ok" : "read nothing");
    // Every VE of the mounted node is seen mounted, as getmntent sees it.
    MountedNode& mounted = mountedNode();
    int seen = 0;
    for (int i = 0; i < static_cast<int>(mounted.list->size()); ++i)
        seen += (mounted.list->getByIndex(i)->state() & 0xff) == 4;
    std::vector<char> buffer(1 << 22);
    const bool tableRead = seen == kMountedVEs && mountedByGetmntent(mounted) == kMountedVEs &&
                           mountedByTheReader(mounted, buffer) == kMountedVEs;
    if (!tableRead)
        fprintf(stderr, "%d VEs seen mounted, of %d\n", seen, kMountedVEs);
    return unchanged && parsed && tableRead;
}

} // namespace

int main(int argc, char** argv)
{
    return krabench::runComparison(argc, argv, sameWork);
}
