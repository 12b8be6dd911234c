// The VE list of a node with 10^4 VEs, each with a realistic configuration
// (host name, 3 addresses, 25 QoS values, 5 word lists of 2 words): building
// and storing it into a fresh space, 10^5 lookups of random identifiers,
// walking it with entries only and with a VE object per entry, and local
// copies. Beside it, the same data as a user would otherwise hold it: a
// sorted std::vector searched with std::lower_bound, a std::map, and
// Boost.Interprocess (a managed mapped file holding a vector of offset_ptr
// records, the library one would pick for a structure other processes map).
// The floor: a bare sorted array of identifiers, and memcpy of the space.
#include "lib/request/KRAVOCLocal.h"
#include "lib/vemodel/KRAQOSList.h"
#include "lib/vemodel/KRAVEList.h"
#include "lib/vemodel/KRAVMBufInMemory.h"
#include "msg/KRABinary.h"

#include <benchmark/benchmark.h>
#include <boost/interprocess/allocators/allocator.hpp>
#include <boost/interprocess/containers/string.hpp>
#include <boost/interprocess/containers/vector.hpp>
#include <boost/interprocess/managed_mapped_file.hpp>
#include <boost/interprocess/offset_ptr.hpp>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace bip = boost::interprocess;

namespace {

constexpr int kVEs = 10000;
constexpr int kLookups = 100000;
constexpr int kQoS = 25;

int veid(int i)
{
    return 101 + 3 * i;
}

// The words of one VE's configuration, shared by every form.
struct Words {
    std::string hostname;
    std::vector<std::string> ips;
    std::vector<std::string> lists[5];
};

Words wordsOf(int id)
{
    Words w;
    std::string n = std::to_string(id);
    w.hostname = "ve" + n + ".example.com";
    for (int a = 1; a <= 3; ++a)
        w.ips.push_back("10." + std::to_string(id % 250) + "." + std::to_string(a) + ".1");
    for (int l = 0; l < 5; ++l)
        for (int k = 0; k < 2; ++k)
            w.lists[l].push_back("word" + std::to_string(l) + "-" + std::to_string(k) + "." + n);
    return w;
}

const std::vector<std::string>& qosNames()
{
    static std::vector<std::string> names = [] {
        std::vector<std::string> v;
        for (int q = 0; q < kQoS; ++q)
            v.push_back("QOSPARAM" + std::to_string(q));
        return v;
    }();
    return names;
}

// A vocabulary listing the 25 QoS parameters, so the values have
// definitions.
KRAVOCLocal* vocabulary()
{
    static KRAVOCLocal* voc = [] {
        std::string text = "<packet>\n<data>\n<system>\n<category><id>qos</id></category>\n"
                           "<parameter><id>vocversion</id><data>velist-bench</data></parameter>\n";
        for (const std::string& name : qosNames())
            text += "<parameter><id>" + name + "</id><category>qos</category></parameter>\n";
        text += "</system>\n</data>\n</packet>\n";
        auto* message = new KRABinary;
        std::vector<char> buffer(text.begin(), text.end());
        buffer.push_back('\0');
        message->fromText(buffer.data(), nullptr);
        auto* v = new KRAVOCLocal;
        v->reset(message);
        KRAQOSList::initIndexMap(*v);
        return v;
    }();
    return voc;
}

// Builds the whole list into a fresh in-memory pair and stores it; the
// list's offset.
int buildList(KRAVMAccessBufs* bufs)
{
    KRAVEList list(bufs, -1, nullptr);
    for (int i = 0; i < kVEs; ++i) {
        int id = veid(i);
        Words w = wordsOf(id);
        KRAVEConfig config(nullptr, bufs, -1);
        config.setHostname(w.hostname.c_str());
        for (const std::string& ip : w.ips)
            config.ipAddresses.push_back(KRAIPAddress(ip.c_str(), "255.255.255.0"));
        for (const std::string& name : qosNames())
            config.qos.push_back(KRAQOS(name.c_str(), vocabulary(), id, id * 2, 1));
        KRAOffsetArray<KRAVMString>* lists[5] = {&config.nameservers, &config.searchDomains,
                                                 &config.offlineServices, &config.iptables,
                                                 &config.caches};
        for (int l = 0; l < 5; ++l)
            for (const std::string& word : w.lists[l])
                lists[l]->push_back(KRAVMString(word.c_str()));
        KRAVEEntry* entry = list[id];
        entry->setConfigOffset(config.decode(nullptr));
        entry->setState(i % 3 == 0 ? 5 : 3);
    }
    return list.decode(nullptr);
}

// The shared list for the read benchmarks, built once.
struct Shared {
    // Built, then stored into a fresh space, as the VE cache holds it.
    Shared() : bufs(newInMemoryAccessBufs())
    {
        std::unique_ptr<KRAVMAccessBufs> building(newInMemoryAccessBufs());
        KRAVEList built(building.get(), buildList(building.get()), nullptr);
        offset = built.decode(bufs->write());
        list.reset(new KRAVEList(bufs.get(), offset, nullptr));
        std::mt19937 random(7);
        for (int i = 0; i < kLookups; ++i)
            lookups.push_back(veid(int(random() % kVEs)));
    }
    std::unique_ptr<KRAVMAccessBufs> bufs;
    int offset = -1;
    std::unique_ptr<KRAVEList> list;
    std::vector<int> lookups;
};

Shared& shared()
{
    static Shared s;
    return s;
}

// What a user would write with the standard library.
struct Entry {
    int veid;
    int state;
    int transition;
    Words words;
    std::vector<std::pair<std::string, std::pair<int64_t, int64_t>>> qos;
    bool operator<(int id) const { return veid < id; }
};

Entry entryOf(int i)
{
    Entry e{veid(i), i % 3 == 0 ? 5 : 3, 0, wordsOf(veid(i)), {}};
    for (const std::string& name : qosNames())
        e.qos.push_back({name, {e.veid, e.veid * 2}});
    return e;
}

std::vector<Entry>& sharedVector()
{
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
    static std::map<int, Entry> m = [] {
        std::map<int, Entry> built;
        for (int i = 0; i < kVEs; ++i)
            built.emplace(veid(i), entryOf(i));
        return built;
    }();
    return m;
}

// Boost.Interprocess: records with interprocess strings in a mapped file.
using Segment = bip::managed_mapped_file;
using CharAlloc = bip::allocator<char, Segment::segment_manager>;
using IPString = bip::basic_string<char, std::char_traits<char>, CharAlloc>;
using StringAlloc = bip::allocator<IPString, Segment::segment_manager>;
using IPStrings = bip::vector<IPString, StringAlloc>;
struct IPRecord {
    IPRecord(const CharAlloc& chars, const StringAlloc& strings)
        : veid(0), state(0), transition(0), hostname(chars), words(strings)
    {}
    int veid;
    int state;
    int transition;
    IPString hostname;
    // Addresses, QoS names with their values as text, and the word lists.
    IPStrings words;
};
using RecordPtr = bip::offset_ptr<IPRecord>;
using PtrAlloc = bip::allocator<RecordPtr, Segment::segment_manager>;
using IPRecords = bip::vector<RecordPtr, PtrAlloc>;

std::string segmentPath()
{
    return "/tmp/kra_velist_bench." + std::to_string(getpid());
}

IPRecords* buildSegment(Segment& segment)
{
    CharAlloc chars(segment.get_segment_manager());
    StringAlloc strings(segment.get_segment_manager());
    auto* records = segment.construct<IPRecords>("list")(PtrAlloc(segment.get_segment_manager()));
    for (int i = 0; i < kVEs; ++i) {
        Words w = wordsOf(veid(i));
        IPRecord* r = segment.construct<IPRecord>(bip::anonymous_instance)(chars, strings);
        r->veid = veid(i);
        r->state = i % 3 == 0 ? 5 : 3;
        r->hostname = w.hostname.c_str();
        for (const std::string& ip : w.ips)
            r->words.emplace_back(ip.c_str(), chars);
        for (const std::string& name : qosNames())
            r->words.emplace_back((name + "=" + std::to_string(r->veid)).c_str(), chars);
        for (auto& list : w.lists)
            for (const std::string& word : list)
                r->words.emplace_back(word.c_str(), chars);
        records->push_back(RecordPtr(r));
    }
    return records;
}

struct SharedSegment {
    SharedSegment() : path(segmentPath())
    {
        bip::file_mapping::remove(path.c_str());
        segment.reset(new Segment(bip::create_only, path.c_str(), 64u << 20));
        records = buildSegment(*segment);
    }
    ~SharedSegment()
    {
        segment.reset();
        bip::file_mapping::remove(path.c_str());
    }
    std::string path;
    std::unique_ptr<Segment> segment;
    IPRecords* records = nullptr;
};

SharedSegment& sharedSegment()
{
    static SharedSegment s;
    return s;
}

// Build and store.

void BM_Build_KRAVEList(benchmark::State& state)
{
    vocabulary();
    for (auto _ : state) {
        std::unique_ptr<KRAVMAccessBufs> bufs(newInMemoryAccessBufs());
        std::unique_ptr<KRAVMAccessBufs> fresh(newInMemoryAccessBufs());
        KRAVEList list(bufs.get(), buildList(bufs.get()), nullptr);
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
    std::string path = segmentPath() + ".build";
    for (auto _ : state) {
        bip::file_mapping::remove(path.c_str());
        Segment segment(bip::create_only, path.c_str(), 64u << 20);
        benchmark::DoNotOptimize(buildSegment(segment));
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
    IPRecords& records = *sharedSegment().records;
    for (auto _ : state) {
        long sum = 0;
        for (int id : s.lookups)
            sum += (*std::lower_bound(records.begin(), records.end(), id,
                                      [](const RecordPtr& r, int key) { return r->veid < key; }))
                       ->state;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kLookups);
}
BENCHMARK(BM_Lookup_BoostInterprocess)->Unit(benchmark::kMicrosecond);

void BM_Lookup_FloorIdArray(benchmark::State& state)
{
    Shared& s = shared();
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
        std::unique_ptr<KRAVEList> copy(list.createLocalCopy(1));
        benchmark::DoNotOptimize(copy.get());
    }
}
BENCHMARK(BM_Copy_KRAVEListEntriesOnly)->Unit(benchmark::kMillisecond);

void BM_Copy_KRAVEListFull(benchmark::State& state)
{
    KRAVEList& list = *shared().list;
    for (auto _ : state) {
        std::unique_ptr<KRAVEList> copy(list.createLocalCopy(0));
        benchmark::DoNotOptimize(copy.get());
    }
}
BENCHMARK(BM_Copy_KRAVEListFull)->Unit(benchmark::kMillisecond);

void BM_Copy_StdVector(benchmark::State& state)
{
    std::vector<Entry>& v = sharedVector();
    for (auto _ : state) {
        std::vector<Entry> copy(v);
        benchmark::DoNotOptimize(copy.data());
    }
}
BENCHMARK(BM_Copy_StdVector)->Unit(benchmark::kMillisecond);

void BM_Copy_FloorMemcpyOfSpace(benchmark::State& state)
{
    KRAHeapManagementType* heap = dynamic_cast<KRAVMBufHeap*>(shared().bufs->read())->getHeap();
    auto used = size_t(heap->top);
    std::vector<char> target(used);
    for (auto _ : state) {
        // Every used byte of every block, once.
        for (int b = 0; b < heap->getBlockCount(); ++b) {
            const KRABufHeapBlockType& block = heap->getBlock(b);
            size_t end = std::min(used, size_t(block.start) + size_t(block.size()));
            if (end > size_t(block.start))
                std::memcpy(target.data() + block.start, block.memory, end - size_t(block.start));
        }
        benchmark::DoNotOptimize(target.data());
    }
}
BENCHMARK(BM_Copy_FloorMemcpyOfSpace)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
