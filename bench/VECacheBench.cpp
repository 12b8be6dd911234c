// The client VE cache of a node with 5000 VEs, each with a realistic
// configuration: fetching the VE list and walking it with VE objects
// (begin(0)) and entries only (begin(1)), through the client reader (the
// writer's in-memory cache) and through a reader of a mapped cache file;
// getVE of random identifiers; bursts of 10^4 status changes; a steady
// stream of VE configuration updates, and the rewrite of the whole cache
// apart. Beside it, the same data in a std::map<int, record> (the floor) and
// in Boost.Interprocess records in a managed mapped file (a user's pick for
// a mapped cache).
#include "FileCacheTestSupport.h"
#include "VEBenchData.h"

#include "lib/request/KRAHWNodeGeneric.h"
#include "lib/vemodel/KRAVECacheAgent.h"
#include "lib/vemodel/KRAVECacheWriteAgent.h"

#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace vebench;

// VE identifiers run from veid(0) = 101 to veid(4999) = 101 + 3 * 4999 = 15098 in steps of 3, so
// every benchmark below addresses the same 5000 VEs.
constexpr int kVEs = 5000;
constexpr int kLookups = 1000;
// With 5000 VEs, i % kVEs visits each VE twice per burst; since 5000 is even, i and i + 5000 have
// the same parity, so both changes of a VE set the same state.
constexpr int kBurst = 10000;

// Every VE as node initialisation seeds the client cache: ids, then
// configurations with statuses.
void seedClient(KRAVECacheWriteAgent& writer)
{
    // The cores are built in these scratch buffers, which are freed when the function returns.
    std::unique_ptr<KRAVMAccessBufs> scratch(newInMemoryAccessBufs());
    IDRangeArray ids;
    KRAVECoreList cores(true);
    for (int i = 0; i < kVEs; ++i) {
        ids.insert(unsigned(veid(i)));
        auto* core = new KRAVECore(veid(i), scratch.get());
        fillConfig(*core, veid(i));
        // stateOf gives 5 to every third VE (i = 0, 3, 6, ...) and 3 to the others.
        core->setStatus(KRAVEStatus(stateOf(i), 0));
        cores[veid(i)] = core;
    }
    writer.setIDList(ids);
    // Both flags are passed, so one call stores every core's configuration and its status.
    writer.updateVECoreList(cores, KRAVECacheWriteAgent::Config | KRAVECacheWriteAgent::Status);
}

// Built once for the process; the constructor's order matters, because the reader only finds the
// writer's in-memory cache if the node already holds the writer when the reader is made.
struct Client {
    Client() : node(new BenchNode), writer(new KRAVECacheWriteAgent(node))
    {
        // -1 is the threshold the benchmarks use for no rewrites, so seeding and the other
        // benchmarks run without them.
        writer->threshold = -1;
        writer->updateAccessBufs();
        seedClient(*writer);
        // BenchNode hands a copy of this writer to a cache reader; while it is null,
        // getCurrentCacheWriter returns null.
        node->writer = writer;
        reader.reset(new KRAVECacheAgent(node));
        // Drawn with a fixed seed, so every getVE benchmark, whichever reader it uses, looks up
        // the same identifiers in the same order.
        lookups = randomVeids(kLookups, kVEs);
    }
    BenchNode* node;
    KRAVECacheWriteAgent* writer;
    std::unique_ptr<KRAVECacheAgent> reader;
    std::vector<int> lookups;
};

Client& client()
{
    static Client c; // lives as long as the process
    return c;
}

// The node's form: the same VEs in a cache file that a reader maps.
struct FileCache {
    // dir is declared before writer, so it is already initialised when writer is built from it;
    // the pid keeps concurrent runs apart.
    FileCache() : dir("/tmp/kra_vecache_bench." + std::to_string(getpid())), writer(dir)
    {
        ::mkdir(dir.c_str(), 0700);
        writer.updateAccessBufs();
        // The whole 5000-VE list is stored in the writer's buffers and its offset set in the head,
        // so the reader made next finds it.
        writer.getHead()->setVEList(storeVEList(writer.getAccessBufs(), kVEs), KRAModTime());
        reader.reset(new kracachetest::FileReader(dir));
    }
    ~FileCache()
    {
        // The reader goes first so nothing still holds the cache file when it is unlinked; rmdir
        // only succeeds once the directory is empty.
        reader.reset();
        ::unlink((dir + "/vecache").c_str());
        ::rmdir(dir.c_str());
    }
    std::string dir;
    kracachetest::FileWriter writer;
    std::unique_ptr<kracachetest::FileReader> reader;
};

FileCache& fileCache()
{
    static FileCache f;
    return f;
}

std::map<int, Entry>& sharedMap()
{
    // Built on first use and shared: the status-burst and configuration-stream benchmarks modify
    // it, so states and words seen later depend on which benchmarks ran before.
    static std::map<int, Entry> m = entryMap(kVEs);
    return m;
}

SharedSegment& sharedSegment()
{
    // Built on first use; the 64 MiB mapped file is per process and removed by SharedSegment's
    // destructor at exit.
    static SharedSegment s("/tmp/kra_vecache_bench_bip." + std::to_string(getpid()), kVEs);
    return s;
}

// ---- getVEList and a full walk (argument: the walk's flags)

long walk(const KRAVEList& list, int flags)
{
    // Flags 1 reads each entry's state only; flags 0 builds a VE object per entry and adds its
    // state plus 1 when it has a hostname, which every benchmark VE has.
    long sum = 0;
    if (flags == 1) {
        for (KRAVEListConstIterator it = list.begin(1); it != list.end(); ++it)
            sum += it.entry()->state();
    } else {
        for (KRAVEListConstIterator it = list.begin(0); it != list.end(); ++it)
            sum += it->state + (it->getHostname() != nullptr);
    }
    return sum;
}

void BM_ListWalk_ClientReader(benchmark::State& state)
{
    KRAVECacheAgent& reader = *client().reader;
    for (auto _ : state) {
        // A fresh list is fetched and deleted in each iteration, so getVEList's cost is part of
        // the timing, not only the walk.
        std::unique_ptr<KRAVEList> list(reader.getVEList());
        // range(0) is the Arg registered below, 0 or 1, passed through as the walk's flags.
        benchmark::DoNotOptimize(walk(*list, int(state.range(0))));
    }
    state.SetItemsProcessed(state.iterations() * kVEs);
}
BENCHMARK(BM_ListWalk_ClientReader)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_ListWalk_FileReader(benchmark::State& state)
{
    kracachetest::FileReader& reader = *fileCache().reader;
    for (auto _ : state) {
        std::unique_ptr<KRAVEList> list(reader.getVEList());
        benchmark::DoNotOptimize(walk(*list, int(state.range(0))));
    }
    state.SetItemsProcessed(state.iterations() * kVEs);
}
BENCHMARK(BM_ListWalk_FileReader)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_ListWalk_StdMap(benchmark::State& state)
{
    std::map<int, Entry>& m = sharedMap();
    for (auto _ : state) {
        long sum = 0;
        // The same sum as walk with flags 0: state plus 1 for a non-empty hostname.
        for (const auto& e : m)
            sum += e.second.state + !e.second.words.hostname.empty();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kVEs);
}
BENCHMARK(BM_ListWalk_StdMap)->Unit(benchmark::kMicrosecond);

void BM_ListWalk_BoostInterprocess(benchmark::State& state)
{
    IPRecords& records = *sharedSegment().records;
    for (auto _ : state) {
        long sum = 0;
        for (const RecordPtr& r : records)
            sum += r->state + !r->hostname.empty();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kVEs);
}
BENCHMARK(BM_ListWalk_BoostInterprocess)->Unit(benchmark::kMicrosecond);

// ---- getVE of random identifiers (kLookups per iteration)

template <class Reader>
void getVEs(benchmark::State& state, Reader& reader)
{
    // Taking the lookups from client() builds the Client even when only the file reader is
    // measured.
    const std::vector<int>& lookups = client().lookups;
    for (auto _ : state) {
        long sum = 0;
        for (int id : lookups) {
            // Every looked-up identifier exists, so ve is dereferenced without a check; the owned
            // VE is deleted after each lookup.
            std::unique_ptr<KRAVECore> ve(reader.getVE(id));
            sum += ve->state;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kLookups);
}

void BM_GetVE_ClientReader(benchmark::State& state)
{
    getVEs(state, *client().reader);
}
BENCHMARK(BM_GetVE_ClientReader)->Unit(benchmark::kMicrosecond);

void BM_GetVE_FileReader(benchmark::State& state)
{
    getVEs(state, *fileCache().reader);
}
BENCHMARK(BM_GetVE_FileReader)->Unit(benchmark::kMicrosecond);

void BM_GetVE_StdMapFind(benchmark::State& state)
{
    std::map<int, Entry>& m = sharedMap();
    const std::vector<int>& lookups = client().lookups;
    for (auto _ : state) {
        long sum = 0;
        for (int id : lookups)
            sum += m.find(id)->second.state;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kLookups);
}
BENCHMARK(BM_GetVE_StdMapFind)->Unit(benchmark::kMicrosecond);

// getVE hands out a VE of the caller's own: the map's record copied.
void BM_GetVE_StdMapFindAndCopy(benchmark::State& state)
{
    std::map<int, Entry>& m = sharedMap();
    const std::vector<int>& lookups = client().lookups;
    for (auto _ : state) {
        long sum = 0;
        for (int id : lookups) {
            // The whole Entry, strings and QoS vector included, is copied and freed per lookup.
            std::unique_ptr<Entry> ve(new Entry(m.find(id)->second));
            sum += ve->state;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kLookups);
}
BENCHMARK(BM_GetVE_StdMapFindAndCopy)->Unit(benchmark::kMicrosecond);

void BM_GetVE_BoostInterprocess(benchmark::State& state)
{
    SharedSegment& segment = sharedSegment();
    const std::vector<int>& lookups = client().lookups;
    for (auto _ : state) {
        long sum = 0;
        for (int id : lookups)
            sum += segment.find(id)->state;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kLookups);
}
BENCHMARK(BM_GetVE_BoostInterprocess)->Unit(benchmark::kMicrosecond);

// ---- Bursts of 10^4 status changes of cached VEs

std::vector<KRAStatusChangeType> burst(int round)
{
    std::vector<KRAStatusChangeType> changes(kBurst);
    for (int i = 0; i < kBurst; ++i) {
        changes[size_t(i)].veid = veid(i % kVEs);
        // Round 0 gives i = 0 state 3 and i = 1 state 5; round 1 swaps them, so consecutive bursts
        // are complements.
        changes[size_t(i)].newStatus = KRAVEStatus((i + round) % 2 ? 5 : 3, 0);
    }
    return changes;
}

void BM_StatusBurst_Writer(benchmark::State& state)
{
    KRAVECacheWriteAgent& writer = *client().writer;
    std::vector<KRAStatusChangeType> changes[2] = {burst(0), burst(1)};
    int round = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(writer.updateVEStatuses(changes[++round % 2]));
    state.SetItemsProcessed(state.iterations() * kBurst);
}
BENCHMARK(BM_StatusBurst_Writer)->Unit(benchmark::kMicrosecond);

void BM_StatusBurst_StdMap(benchmark::State& state)
{
    std::map<int, Entry>& m = sharedMap();
    int round = 0;
    for (auto _ : state) {
        // Incremented before use, giving the same alternation as the writer's bursts.
        ++round;
        for (int i = 0; i < kBurst; ++i)
            m[veid(i % kVEs)].state = (i + round) % 2 ? 5 : 3;
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBurst);
}
BENCHMARK(BM_StatusBurst_StdMap)->Unit(benchmark::kMicrosecond);

void BM_StatusBurst_BoostInterprocess(benchmark::State& state)
{
    SharedSegment& segment = sharedSegment();
    int round = 0;
    for (auto _ : state) {
        ++round;
        for (int i = 0; i < kBurst; ++i)
            segment.find(veid(i % kVEs))->state = (i + round) % 2 ? 5 : 3;
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBurst);
}
BENCHMARK(BM_StatusBurst_BoostInterprocess)->Unit(benchmark::kMicrosecond);

// ---- A steady stream of VE configuration updates, one VE per event
// (argument 1: with the writer's rewrites at the default threshold, so their
// cost is spread over the events; 0: none)

void BM_ConfStream_Writer(benchmark::State& state)
{
    KRAVECacheWriteAgent& writer = *client().writer;
    std::unique_ptr<KRAVMAccessBufs> scratch(newInMemoryAccessBufs());
    std::vector<std::unique_ptr<KRAVECoreList>> events;
    for (int i = 0; i < 64; ++i) {
        events.emplace_back(new KRAVECoreList(true));
        // i * 71 % 5000 stays below 5000 for i < 64 (63 * 71 = 4473), so the 64 events name 64
        // distinct VEs; i = 1 gives veid(71) = 314.
        auto* core = new KRAVECore(veid(i * 71 % kVEs), scratch.get());
        fillConfig(*core, core->veid());
        (*events.back())[core->veid()] = core;
    }
    // Argument 1 lets the writer rewrite at its default threshold during the stream; the threshold
    // is reset to -1 afterwards so later benchmarks run without rewrites.
    writer.threshold = state.range(0) ? KRAVECacheWrite::kDefaultThreshold : -1;
    size_t n = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            writer.updateVECoreList(*events[n++ % events.size()], KRAVECacheWriteAgent::Config));
    writer.threshold = -1;
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConfStream_Writer)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_ConfStream_StdMap(benchmark::State& state)
{
    std::map<int, Entry>& m = sharedMap();
    int n = 0;
    for (auto _ : state) {
        // Unlike the writer's 64 events, n keeps growing, so the index wraps: n = 71 gives 5041 %
        // 5000 = 41.
        int id = veid(n++ * 71 % kVEs);
        // Every generated identifier is already in the map, so operator[] finds an entry rather
        // than inserting one.
        Entry& e = m[id];
        e.words = wordsOf(id);
        e.qos.clear();
        for (const std::string& name : qosNames())
            e.qos.push_back({name, {id, id * 2}});
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConfStream_StdMap)->Unit(benchmark::kMicrosecond);

void BM_ConfStream_BoostInterprocess(benchmark::State& state)
{
    SharedSegment& segment = sharedSegment();
    // The allocator comes from the same segment manager as the records, so the new strings live in
    // the mapped file.
    CharAlloc chars(segment.segment->get_segment_manager());
    int n = 0;
    for (auto _ : state) {
        int id = veid(n++ * 71 % kVEs);
        Words w = wordsOf(id);
        IPRecord* r = segment.find(id);
        r->hostname = w.hostname.c_str();
        // Each update clears and refills the record: 3 addresses, 25 QoS texts and 10 list words,
        // 38 strings.
        r->words.clear();
        for (const std::string& ip : w.ips)
            r->words.emplace_back(ip.c_str(), chars);
        for (const std::string& name : qosNames())
            r->words.emplace_back((name + "=" + std::to_string(id)).c_str(), chars);
        for (auto& list : w.lists)
            for (const std::string& word : list)
                r->words.emplace_back(word.c_str(), chars);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConfStream_BoostInterprocess)->Unit(benchmark::kMicrosecond);

// ---- One rewrite of the whole cache into a fresh space

void BM_Rewrite_Writer(benchmark::State& state)
{
    KRAVECacheWriteAgent& writer = *client().writer;
    std::unique_ptr<KRAVMAccessBufs> scratch(newInMemoryAccessBufs());
    KRAVEConfig config(nullptr, scratch.get(), -1);
    fillConfig(config, veid(0));
    for (auto _ : state) {
        // The setup is untimed: the configuration update releases space and threshold 0 makes the
        // next updateAccessBufs rewrite the whole cache.
        state.PauseTiming();
        writer.updateVEConfig(veid(0), config); // something released
        writer.threshold = 0;
        state.ResumeTiming();
        // Only the rewrite itself is timed; threshold goes back to -1 so it does not repeat in
        // later benchmarks.
        benchmark::DoNotOptimize(writer.updateAccessBufs());
        writer.threshold = -1;
    }
}
BENCHMARK(BM_Rewrite_Writer)->Unit(benchmark::kMillisecond);

void BM_Rewrite_StdMapCopy(benchmark::State& state)
{
    std::map<int, Entry>& m = sharedMap();
    for (auto _ : state) {
        // Copying the whole map stands beside the writer's full rewrite.
        std::map<int, Entry> copy(m);
        benchmark::DoNotOptimize(&copy);
    }
}
BENCHMARK(BM_Rewrite_StdMapCopy)->Unit(benchmark::kMillisecond);

} // namespace

// Supplies main, which runs every benchmark registered above.
BENCHMARK_MAIN();
