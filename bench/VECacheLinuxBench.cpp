// The node's VE cache file on a node tree of 5000 VEs: the writer's frequent
// running-state refresh (update(0x01)) when no file changed, beside its
// floor (a listing of the per-VE directory and a stat per file), and getVE of
// random VEs through the node's reader (VECacheLinux, the file mapped
// read-only) beside what a program without the cache does (parse the VE's
// configuration file through the direct access, or get the whole VE from
// it, status included) and beside the floor, a std::map lookup that copies
// the record.
#include "BenchSupport.h"
#include "VEBenchData.h"

#include "common/ProcessIdentity.h"
#include "lib/vemodel/KRAVEDirect.h"
#include "sys/support/FakeKernel.h"
#include "sys/support/NodeTree.h"
#include "sys/ve/VECacheLinux.h"
#include "sys/ve/VECacheLinuxWrite.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace vebench;

constexpr int kVEs = 5000;
constexpr int kLookups = 1000;
const int kRunning = 0x01;

// The configuration file lines of the i-th VE: the benchmark VE's words.
std::string configLines(int i)
{
    Words w = wordsOf(veid(i));
    auto joined = [](const std::vector<std::string>& words) {
        std::string text;
        for (const std::string& word : words)
            text += (text.empty() ? "" : " ") + word;
        return text;
    };
    return "IP_ADDRESS=\"" + joined(w.ips) + "\"\nNAMESERVER=\"" + joined(w.lists[0]) +
           "\"\nSEARCHDOMAIN=\"" + joined(w.lists[1]) + "\"\nOFFLINE_SERVICE=\"" +
           joined(w.lists[2]) + "\"\nIPTABLES=\"" + joined(w.lists[3]) + "\"\nKRCACHE=\"" +
           joined(w.lists[4]) + "\"\nONBOOT=\"yes\"\n";
}

// A node of kVEs VEs whose files are a minute old (a file of the current
// second is read again on purpose), its cache written once, a reader
// attached, and the same VEs in a std::map.
struct CacheNode {
    CacheNode()
    {
        // The agent's variable directory inside the tree: the prefix is
        // taken when the program's name is set, before any agent path.
        mkdir((tree.path() + "/var").c_str(), 0755);
        mkdir((tree.path() + "/var/kragent").c_str(), 0755);
        setenv("KRA_TMPDIR", tree.path().c_str(), 1);
        static char program[] = "krasys_vecache_bench";
        set_original_argv0(program);
        struct timespec old[2] = {{time(nullptr) - 60, 0}, {time(nullptr) - 60, 0}};
        for (int i = 0; i < kVEs; ++i) {
            tree.addVE(veid(i), configLines(i));
            utimensat(AT_FDCWD, tree.configPath(veid(i)).c_str(), old, 0);
        }
        KRAVECache::m_blocked = false;
        if (writer.update(0x7f) != 0)
            abort();
        // A second update settles what the first stamped.
        writer.update(kRunning);
        entries = entryMap(kVEs);
        ids = randomVeids(kLookups, kVEs);
    }

    krasystest::NodeTree tree;
    krasystest::FakeKernel kernel;
    VECacheLinuxWrite writer;
    VECacheLinux reader;
    std::map<int, Entry> entries;
    std::vector<int> ids;
};

CacheNode& node()
{
    static CacheNode* built = new CacheNode;
    return *built;
}

void BM_WriterUnchangedRunningRefresh(benchmark::State& state)
{
    CacheNode& n = node();
    for (auto _ : state)
        benchmark::DoNotOptimize(n.writer.update(kRunning));
}
BENCHMARK(BM_WriterUnchangedRunningRefresh)->Unit(benchmark::kMillisecond);

void BM_FloorListAndStat(benchmark::State& state)
{
    // What the refresh cannot avoid: every configuration file is checked.
    const krasystest::NodeTree& tree = node().tree;
    for (auto _ : state)
        benchmark::DoNotOptimize(tree.statEveryConfig());
}
BENCHMARK(BM_FloorListAndStat)->Unit(benchmark::kMillisecond);

void BM_ReaderGetVE(benchmark::State& state)
{
    CacheNode& n = node();
    size_t at = 0;
    for (auto _ : state) {
        std::unique_ptr<KRAVECore> ve(n.reader.getVE(n.ids[at++ % n.ids.size()]));
        benchmark::DoNotOptimize(ve->getHostname());
    }
}
BENCHMARK(BM_ReaderGetVE)->Unit(benchmark::kMicrosecond);

void BM_ParseConfigFile(benchmark::State& state)
{
    CacheNode& n = node();
    size_t at = 0;
    for (auto _ : state) {
        const std::string path = n.tree.configPath(n.ids[at++ % n.ids.size()]);
        std::unique_ptr<KRAVEConfig> config(KRAVEAccess::direct()->getVEConfigByPath(path.c_str()));
        benchmark::DoNotOptimize(config->getHostname());
    }
}
BENCHMARK(BM_ParseConfigFile)->Unit(benchmark::kMicrosecond);

// The whole VE from the direct access: the file parsed and the status
// computed from the system, as a program without the cache gets it.
void BM_DirectGetVE(benchmark::State& state)
{
    CacheNode& n = node();
    size_t at = 0;
    for (auto _ : state) {
        std::unique_ptr<KRAVECore> ve(KRAVEAccess::direct()->getVE(n.ids[at++ % n.ids.size()]));
        benchmark::DoNotOptimize(ve->getHostname());
    }
}
BENCHMARK(BM_DirectGetVE)->Unit(benchmark::kMicrosecond);

void BM_FloorMapFindCopy(benchmark::State& state)
{
    CacheNode& n = node();
    size_t at = 0;
    for (auto _ : state) {
        Entry copy = n.entries.find(n.ids[at++ % n.ids.size()])->second;
        benchmark::DoNotOptimize(copy.words.hostname.data());
    }
}
BENCHMARK(BM_FloorMapFindCopy)->Unit(benchmark::kMicrosecond);

// Every side finds the same VE with the same words; the unchanged refresh
// stores nothing new.
bool sameWork()
{
    CacheNode& n = node();
    const int id = n.ids[0];
    std::unique_ptr<KRAVECore> cached(n.reader.getVE(id));
    const std::string path = n.tree.configPath(id);
    std::unique_ptr<KRAVEConfig> parsed(KRAVEAccess::direct()->getVEConfigByPath(path.c_str()));
    const Entry& floor = n.entries.find(id)->second;
    const int list = n.writer.getHead()->veList();
    n.writer.update(kRunning);
    bool same = cached && parsed && cached->ipAddresses.size() == floor.words.ips.size() &&
                parsed->ipAddresses.size() == floor.words.ips.size() &&
                cached->nameservers.size() == 2 && parsed->nameservers.size() == 2 &&
                n.writer.getHead()->veList() == list;
    if (!same)
        fprintf(stderr, "the cache, the file and the map do not agree on VE %d\n", id);
    return same;
}

} // namespace

int main(int argc, char** argv)
{
    return krabench::runComparison(argc, argv, sameWork);
}
