// The VE list of a node with 10^4 VEs, each with a realistic configuration
// (host name, 3 addresses, 25 QoS values, 5 word lists of 2 words): building
// and storing it into a fresh space, 10^5 lookups of random identifiers,
// walking it with entries only and with a VE object per entry, and local
// copies. Beside it, the same data as a user would otherwise hold it: a
// sorted std::vector searched with std::lower_bound, a std::map, and
// Boost.Interprocess (a managed mapped file holding a vector of offset_ptr
// records, the library one would pick for a structure other processes map).
// The floor: a bare sorted array of identifiers, and memcpy of the space.
#include "VEBenchData.h"

#include "lib/vemodel/KRAVEList.h"
#include "lib/vemodel/KRAVMBufInMemory.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace vebench;

// Identifiers come from veid(i) for i below this count, and the lookups are drawn by randomVeids
// over the same count, so every structure below holds the same 10^4 VEs.
constexpr int kVEs = 10000;
constexpr int kLookups = 100000;

// The shared list for the read benchmarks, built once.
struct Shared {
    // Built, then stored into a fresh space, as the VE cache holds it.
    Shared() : bufs(newInMemoryAccessBufs())
    {
        // The list is first stored in a scratch space that dies with the constructor, so the kept
        // list depends only on bufs.
        std::unique_ptr<KRAVMAccessBufs> building(newInMemoryAccessBufs());
        KRAVEList built(building.get(), storeVEList(building.get(), kVEs), nullptr);
        // decode writes the built list into the fresh space and returns where it starts there; the
        // long-lived list is opened at that offset on the next line.
        offset = built.decode(bufs->write());
        list.reset(new KRAVEList(bufs.get(), offset, nullptr));
        lookups = randomVeids(kLookups, kVEs);
    }
    std::unique_ptr<KRAVMAccessBufs> bufs;
    // Stays -1 only if construction stops before the decode.
    int offset = -1;
    std::unique_ptr<KRAVEList> list;
    std::vector<int> lookups;
};

Shared& shared()
{
    // Built on the first call; each benchmark calls this before its timed loop, so building 10^4
    // configurations is never counted.
    static Shared s;
    return s;
}

std::vector<Entry>& sharedVector()
{
    // The lookup benchmark searches this with std::lower_bound, so it must stay in ascending
    // identifier order; nothing here sorts it.
    static std::vector<Entry> v = [] {
        std::vector<Entry> built;
        for (int i = 0; i < kVEs; ++i)
            built.push_back(entryOf(i));
        return built;
    }();
    return v;
}

std::map<int, Entry>& sharedMap()
{
    static std::map<int, Entry> m = entryMap(kVEs);
    return m;
}

std::string segmentPath()
{
    // The process id keeps two concurrent runs from sharing one mapped file.
    return "/tmp/kra_velist_bench." + std::to_string(getpid());
}

SharedSegment& sharedSegment()
{
    static SharedSegment s(segmentPath(), kVEs);
    return s;
}

// Build and store.

void BM_Build_KRAVEList(benchmark::State& state)
{
    // Called once before the loop so any setup it does on first use is not timed.
    vocabulary();
    for (auto _ : state) {
        std::unique_ptr<KRAVMAccessBufs> bufs(newInMemoryAccessBufs());
        std::unique_ptr<KRAVMAccessBufs> fresh(newInMemoryAccessBufs());
        // Each iteration repeats what Shared does (build into one space, decode into a fresh one),
        // and both spaces are freed at the end of the iteration, so freeing is timed too.
        KRAVEList list(bufs.get(), storeVEList(bufs.get(), kVEs), nullptr);
        benchmark::DoNotOptimize(list.decode(fresh->write()));
    }
}
BENCHMARK(BM_Build_KRAVEList)->Unit(benchmark::kMillisecond);

void BM_Build_StdVector(benchmark::State& state)
{
    for (auto _ : state) {
        std::vector<Entry> v;
        for (int i = 0; i < kVEs; ++i)
            v.push_back(entryOf(i));
        benchmark::DoNotOptimize(v.data());
    }
}
BENCHMARK(BM_Build_StdVector)->Unit(benchmark::kMillisecond);

void BM_Build_BoostInterprocess(benchmark::State& state)
{
    // A path of its own, so rebuilding never touches the file the lookup and iteration benchmarks
    // map.
    std::string path = segmentPath() + ".build";
    for (auto _ : state) {
        // create_only fails when the file exists, so the previous iteration's file is removed
        // first.
        bip::file_mapping::remove(path.c_str());
        // 64u << 20 is 64 MiB, the room the managed segment has for 10^4 records.
        Segment segment(bip::create_only, path.c_str(), 64u << 20);
        benchmark::DoNotOptimize(buildSegment(segment, kVEs));
    }
    bip::file_mapping::remove(path.c_str());
}
BENCHMARK(BM_Build_BoostInterprocess)->Unit(benchmark::kMillisecond);

// 10^5 lookups of random identifiers.

void BM_Lookup_KRAVEList(benchmark::State& state)
{
    Shared& s = shared();
    for (auto _ : state) {
        long sum = 0;
        for (int id : s.lookups)
            sum += (*s.list)[id]->state();
        benchmark::DoNotOptimize(sum);
    }
    // Items are lookups: one iteration counts 10^5.
    state.SetItemsProcessed(state.iterations() * kLookups);
}
BENCHMARK(BM_Lookup_KRAVEList)->Unit(benchmark::kMicrosecond);

void BM_Lookup_StdVectorLowerBound(benchmark::State& state)
{
    Shared& s = shared();
    std::vector<Entry>& v = sharedVector();
    for (auto _ : state) {
        long sum = 0;
        for (int id : s.lookups)
            sum += std::lower_bound(v.begin(), v.end(), id)->state;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kLookups);
}
BENCHMARK(BM_Lookup_StdVectorLowerBound)->Unit(benchmark::kMicrosecond);

void BM_Lookup_StdMap(benchmark::State& state)
{
    Shared& s = shared();
    std::map<int, Entry>& m = sharedMap();
    for (auto _ : state) {
        long sum = 0;
        for (int id : s.lookups)
            sum += m.find(id)->second.state;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kLookups);
}
BENCHMARK(BM_Lookup_StdMap)->Unit(benchmark::kMicrosecond);

void BM_Lookup_BoostInterprocess(benchmark::State& state)
{
    Shared& s = shared();
    SharedSegment& segment = sharedSegment();
    for (auto _ : state) {
        long sum = 0;
        for (int id : s.lookups)
            sum += segment.find(id)->state;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kLookups);
}
BENCHMARK(BM_Lookup_BoostInterprocess)->Unit(benchmark::kMicrosecond);

void BM_Lookup_FloorIdArray(benchmark::State& state)
{
    Shared& s = shared();
    // The identifiers are gathered outside the timed loop; only the binary search is timed, about
    // 14 comparisons per lookup over 10^4 entries.
    std::vector<int> ids;
    for (int i = 0; i < kVEs; ++i)
        ids.push_back(veid(i));
    for (auto _ : state) {
        long sum = 0;
        for (int id : s.lookups)
            sum += std::lower_bound(ids.begin(), ids.end(), id) - ids.begin();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kLookups);
}
BENCHMARK(BM_Lookup_FloorIdArray)->Unit(benchmark::kMicrosecond);

// Full iteration.

void BM_Iterate_KRAVEListEntries(benchmark::State& state)
{
    const KRAVEList& list = *shared().list;
    for (auto _ : state) {
        long sum = 0;
        // begin(1) walks entries alone, read through entry(); the next benchmark's begin(0) gives
        // a VE object per entry, read through the iterator.
        for (KRAVEListConstIterator it = list.begin(1); it != list.end(); ++it)
            sum += it.entry()->state();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kVEs);
}
BENCHMARK(BM_Iterate_KRAVEListEntries)->Unit(benchmark::kMicrosecond);

void BM_Iterate_KRAVEListCores(benchmark::State& state)
{
    const KRAVEList& list = *shared().list;
    for (auto _ : state) {
        long sum = 0;
        for (KRAVEListConstIterator it = list.begin(0); it != list.end(); ++it)
            sum += it->state + (it->getHostname() != nullptr);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kVEs);
}
BENCHMARK(BM_Iterate_KRAVEListCores)->Unit(benchmark::kMicrosecond);

void BM_Iterate_StdVector(benchmark::State& state)
{
    std::vector<Entry>& v = sharedVector();
    for (auto _ : state) {
        long sum = 0;
        for (const Entry& e : v)
            sum += e.state;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kVEs);
}
BENCHMARK(BM_Iterate_StdVector)->Unit(benchmark::kMicrosecond);

void BM_Iterate_StdMap(benchmark::State& state)
{
    std::map<int, Entry>& m = sharedMap();
    for (auto _ : state) {
        long sum = 0;
        for (const auto& e : m)
            sum += e.second.state;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kVEs);
}
BENCHMARK(BM_Iterate_StdMap)->Unit(benchmark::kMicrosecond);

void BM_Iterate_BoostInterprocess(benchmark::State& state)
{
    IPRecords& records = *sharedSegment().records;
    for (auto _ : state) {
        long sum = 0;
        for (const RecordPtr& r : records)
            sum += r->state;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kVEs);
}
BENCHMARK(BM_Iterate_BoostInterprocess)->Unit(benchmark::kMicrosecond);

// Local copies.

void BM_Copy_KRAVEListEntriesOnly(benchmark::State& state)
{
    KRAVEList& list = *shared().list;
    for (auto _ : state) {
        // The copy is freed at the end of each iteration, so its destruction is part of the time.
        std::unique_ptr<KRAVEList> copy(list.createLocalCopy(1));
        benchmark::DoNotOptimize(copy.get());
    }
}
BENCHMARK(BM_Copy_KRAVEListEntriesOnly)->Unit(benchmark::kMillisecond);

void BM_Copy_KRAVEListFull(benchmark::State& state)
{
    KRAVEList& list = *shared().list;
    for (auto _ : state) {
        // Argument 0 copies everything the list holds, not only the entries, which is the
        // difference from the benchmark above.
        std::unique_ptr<KRAVEList> copy(list.createLocalCopy(0));
        benchmark::DoNotOptimize(copy.get());
    }
}
BENCHMARK(BM_Copy_KRAVEListFull)->Unit(benchmark::kMillisecond);

void BM_Copy_StdVector(benchmark::State& state)
{
    std::vector<Entry>& v = sharedVector();
    for (auto _ : state) {
        // The std::vector counterpart: one copy construction of 10^4 entries.
        std::vector<Entry> copy(v);
        benchmark::DoNotOptimize(copy.data());
    }
}
BENCHMARK(BM_Copy_StdVector)->Unit(benchmark::kMillisecond);

void BM_Copy_FloorMemcpyOfSpace(benchmark::State& state)
{
    // The in-memory space is read as a heap of blocks, so its used bytes can be copied without the
    // list's code.
    KRAHeapManagementType* heap = dynamic_cast<KRAVMBufHeap*>(shared().bufs->read())->getHeap();
    // top is the used size; the target is exactly that large and each block lands at its own start
    // offset.
    auto used = size_t(heap->top);
    std::vector<char> target(used);
    for (auto _ : state) {
        // Every used byte of every block, once.
        for (int b = 0; b < heap->getBlockCount(); ++b) {
            const KRABufHeapBlockType& block = heap->getBlock(b);
            // A block is clipped at top: one starting at 4096 with size 4096 while top is 6000
            // copies 6000 - 4096 = 1904 bytes, and one starting at or past top copies nothing.
            size_t end = std::min(used, size_t(block.start) + size_t(block.size()));
            if (end > size_t(block.start))
                std::memcpy(target.data() + block.start, block.memory, end - size_t(block.start));
        }
        benchmark::DoNotOptimize(target.data());
    }
}
BENCHMARK(BM_Copy_FloorMemcpyOfSpace)->Unit(benchmark::kMillisecond);

} // namespace

// The stock benchmark main runs every registered benchmark; no check of equal work runs before
// timing.
BENCHMARK_MAIN();
