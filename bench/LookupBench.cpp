// Per-request small costs: the element-name lookup behind every cursor call
// that takes a name, and task identifier generation behind every request.
// Each is measured against the previous implementation (kept here as the
// reference), what a user would write with the standard library, and the
// floor of the loop itself.
#include "connection/KRATaskId.h"
#include "msg/dictionary/ProtocolDictionary.h"
#include "msg/internal/ElementNameIndex.h"

#include <benchmark/benchmark.h>

#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

// ---- element names ----

// The previous index: FNV-1a byte by byte over a table four times the
// dictionary, of 24-byte slots pointing into the map's keys.
class PreviousIndex {
public:
    PreviousIndex()
    {
        size_t slots = 1;
        while (slots < TextIDMap.size() * 4)
            slots <<= 1;
        m_mask = slots - 1;
        m_slots.assign(slots, Slot{nullptr, 0, -1});
        for (const auto& entry : TextIDMap) {
            size_t i = hash(entry.first.data(), entry.first.size()) & m_mask;
            while (m_slots[i].name)
                i = (i + 1) & m_mask;
            m_slots[i] = Slot{entry.first.c_str(), entry.first.size(), entry.second};
        }
    }
    int find(const char* name, size_t length) const
    {
        for (size_t i = hash(name, length) & m_mask; m_slots[i].name; i = (i + 1) & m_mask) {
            const Slot& slot = m_slots[i];
            if (slot.length == length && same(slot.name, name, length))
                return slot.id;
        }
        return -1;
    }

private:
    struct Slot {
        const char* name;
        size_t length;
        int id;
    };
    static uint32_t hash(const char* name, size_t length)
    {
        uint32_t h = 2166136261u;
        for (size_t i = 0; i < length; ++i)
            h = (h ^ uint8_t(name[i])) * 16777619u;
        return h;
    }
    static bool same(const char* a, const char* b, size_t length)
    {
        for (size_t i = 0; i < length; ++i) {
            if (a[i] != b[i])
                return false;
        }
        return true;
    }
    std::vector<Slot> m_slots;
    size_t m_mask = 0;
};

// Lookups as a message build makes them: "all" sweeps every dictionary name
// in a shuffled order, "build" repeats the few names of a VE-list request,
// "misses" are names one letter off.
enum Workload { kAll, kBuild, kMisses };

std::vector<std::string> workloadNames(int workload)
{
    std::vector<std::string> names;
    if (workload == kBuild) {
        const char* build[] = {"veid", "veid", "veid", "parameter", "name", "value", "veid"};
        for (int i = 0; i < 128; ++i)
            names.push_back(build[i % 7]);
        return names;
    }
    for (const auto& row : Map_TextIDMap_Array) {
        std::string name = row.key;
        if (workload == kMisses)
            name[name.size() / 2] = char(name[name.size() / 2] ^ 0x20);
        names.push_back(name);
    }
    std::shuffle(names.begin(), names.end(), std::mt19937(7));
    return names;
}

const char* workloadLabel(int workload)
{
    return workload == kAll ? "all names" : workload == kBuild ? "build names" : "misses";
}

template <class Lookup>
void runLookups(benchmark::State& state, Lookup lookup)
{
    std::vector<std::string> names = workloadNames(int(state.range(0)));
    for (auto _ : state) {
        int sum = 0;
        for (const std::string& name : names)
            sum += lookup(name);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(names.size()));
    state.SetLabel(workloadLabel(int(state.range(0))));
}

void BM_NameIndexNew(benchmark::State& state)
{
    runLookups(state,
               [](const std::string& n) { return ElementNameIndex::idOf(n.data(), n.size()); });
}

void BM_NameIndexPrevious(benchmark::State& state)
{
    static const PreviousIndex index;
    runLookups(state, [](const std::string& n) { return index.find(n.data(), n.size()); });
}

// The dictionary's own hash map, as a caller holding a std::string would use it.
void BM_NameDictionaryMap(benchmark::State& state)
{
    runLookups(state, [](const std::string& n) {
        auto found = TextIDMap.find(n);
        return found == TextIDMap.end() ? -1 : found->second;
    });
}

void BM_NameStdUnorderedMap(benchmark::State& state)
{
    static const std::unordered_map<std::string_view, int> map = [] {
        std::unordered_map<std::string_view, int> built;
        for (const auto& row : Map_TextIDMap_Array)
            built.emplace(row.key, row.value);
        return built;
    }();
    runLookups(state, [](const std::string& n) {
        auto found = map.find(std::string_view(n));
        return found == map.end() ? -1 : found->second;
    });
}

// The loop alone: reading each name's length.
void BM_NameLoopFloor(benchmark::State& state)
{
    runLookups(state, [](const std::string& n) { return int(n.size()); });
}

BENCHMARK(BM_NameIndexNew)->Arg(kAll)->Arg(kBuild)->Arg(kMisses);
BENCHMARK(BM_NameIndexPrevious)->Arg(kAll)->Arg(kBuild)->Arg(kMisses);
BENCHMARK(BM_NameDictionaryMap)->Arg(kAll)->Arg(kBuild)->Arg(kMisses);
BENCHMARK(BM_NameStdUnorderedMap)->Arg(kAll)->Arg(kBuild)->Arg(kMisses);
BENCHMARK(BM_NameLoopFloor)->Arg(kAll)->Arg(kBuild)->Arg(kMisses);

// ---- task identifiers ----

std::atomic<unsigned int> g_previousCounter{0};

// The previous generator: the kernel asked for the random part of each one.
void previousGenerateID(std::string& out)
{
    unsigned int value = 0;
    if (getrandom(&value, sizeof value, GRND_NONBLOCK) != (ssize_t)sizeof value)
        value = unsigned(getpid());
    char text[64];
    snprintf(text, sizeof text, "%xc%lxt%x", g_previousCounter.fetch_add(1), (long)time(nullptr),
             value);
    out = text;
}

void BM_TaskIdNew(benchmark::State& state)
{
    std::string text;
    for (auto _ : state) {
        KRATaskId::generateID(text);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_TaskIdPrevious(benchmark::State& state)
{
    std::string text;
    for (auto _ : state) {
        previousGenerateID(text);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

// What a user might write: std::random_device (itself the kernel's source)
// and std::to_string.
void BM_TaskIdRandomDevice(benchmark::State& state)
{
    std::random_device device;
    unsigned int counter = 0;
    std::string text;
    for (auto _ : state) {
        text = std::to_string(counter++) + "c" + std::to_string(time(nullptr)) + "t" +
               std::to_string(device());
        benchmark::DoNotOptimize(text.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

// The floor: a counter printed into the string, no time and no randomness.
void BM_TaskIdCounterFloor(benchmark::State& state)
{
    unsigned int counter = 0;
    std::string text;
    for (auto _ : state) {
        char buffer[16];
        int n = snprintf(buffer, sizeof buffer, "%x", counter++);
        text.assign(buffer, size_t(n));
        benchmark::DoNotOptimize(text.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

BENCHMARK(BM_TaskIdNew)->Threads(1)->Threads(4);
BENCHMARK(BM_TaskIdPrevious)->Threads(1)->Threads(4);
BENCHMARK(BM_TaskIdRandomDevice);
BENCHMARK(BM_TaskIdCounterFloor);

} // namespace

BENCHMARK_MAIN();
