// The process listing of the node: the lister's lines read into processes
// (the cache path of every listing within a second) beside a string-stream
// reader (what one would write by hand) and splitting the lines alone (the
// floor); the top-20 partial sort by "%cpu" and the unlimited sort by
// "command" beside a full std::sort of the same records (by hand); and the
// copy of the records alone, which every sort row pays and which is what
// making the records costs without reading a line. Each record is ten map
// entries of its own, so the parse rows also pay for first-touched memory
// each time the allocator has handed freed pages back: where page faults
// are dear, run also with GLIBC_TUNABLES=glibc.malloc.trim_threshold=4000000000
// to see the work alone.
#include "BenchSupport.h"

#include "lib/clients-monitor/KRAProcessRecords.h"
#include "sys/services/KRAProcSystem.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> listing(int count)
{
    std::vector<std::string> lines;
    unsigned seed = 7;
    for (int pid = 1; pid <= count; ++pid) {
        seed = seed * 1103515245u + 12345u;
        std::ostringstream line;
        line << pid << " " << (seed % 300) << " user" << (seed % 17) << " 20 0 " << (seed % 99991)
             << " S " << (seed % 1000) / 10.0 << " 0.1 00:00:0" << (seed % 10)
             << " /usr/sbin/daemon-" << (seed % 977) << " --option " << pid;
        lines.push_back(line.str());
    }
    return lines;
}

KRAProcessInfo parsed(int count)
{
    KRAProcessInfo info;
    KRAProcSystem::parseListing(listing(count), true, &info);
    return info;
}

void parseListing(benchmark::State& state)
{
    std::vector<std::string> lines = listing(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        KRAProcessInfo info;
        KRAProcSystem::parseListing(lines, true, &info);
        benchmark::DoNotOptimize(info.processes.data());
    }
}

// By hand: each line read word by word from a string stream into a record
// keyed by column name, the rest of the line as the command.
KRAProcessInfo parsedByHand(const std::vector<std::string>& lines)
{
    static const char* const columns[] = {"veid", "user", "pri",  "ni",   "rss",
                                          "stat", "%cpu", "%mem", "time"};
    KRAProcessInfo info;
    for (const std::string& line : lines) {
        std::istringstream words(line);
        KRAProcess process;
        words >> process.pid;
        for (const char* column : columns)
            words >> process.params[column];
        words >> std::ws;
        std::getline(words, process.params["command"]);
        info.processes.push_back(std::move(process));
    }
    return info;
}

void handWrittenParse(benchmark::State& state)
{
    std::vector<std::string> lines = listing(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        KRAProcessInfo info = parsedByHand(lines);
        benchmark::DoNotOptimize(info.processes.data());
    }
}

// The floor: every line cut into its words, nothing kept.
void splitLinesOnly(benchmark::State& state)
{
    std::vector<std::string> lines = listing(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        size_t words = 0;
        for (const std::string& line : lines) {
            bool inWord = false;
            for (char c : line) {
                bool blank = c == ' ' || c == '\t';
                words += !blank && !inWord;
                inWord = !blank;
            }
        }
        benchmark::DoNotOptimize(words);
    }
}

void sortTopCpu(benchmark::State& state)
{
    KRAProcessInfo listed = parsed(static_cast<int>(state.range(0)));
    KRAProcSystem proc;
    for (auto _ : state) {
        KRAProcessInfo info = listed;
        proc.sortPsList(&info, "%cpu", 20, true, true);
        benchmark::DoNotOptimize(info.processes.data());
    }
}

void sortAllCommand(benchmark::State& state)
{
    KRAProcessInfo listed = parsed(static_cast<int>(state.range(0)));
    KRAProcSystem proc;
    for (auto _ : state) {
        KRAProcessInfo info = listed;
        proc.sortPsList(&info, "command", -1, false, true);
        benchmark::DoNotOptimize(info.processes.data());
    }
}

// By hand: the whole vector sorted by "%cpu", then the top 20 taken.
void fullSortCpu(benchmark::State& state)
{
    KRAProcessInfo listed = parsed(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        KRAProcessInfo info = listed;
        std::sort(info.processes.begin(), info.processes.end(),
                  [](const KRAProcess& a, const KRAProcess& b) {
                      return std::strtod(a.params.at("%cpu").c_str(), nullptr) >
                             std::strtod(b.params.at("%cpu").c_str(), nullptr);
                  });
        benchmark::DoNotOptimize(info.processes.data());
    }
}

// The copy of the records that every sort row pays for, alone.
void copyOnly(benchmark::State& state)
{
    KRAProcessInfo listed = parsed(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        KRAProcessInfo info = listed;
        benchmark::DoNotOptimize(info.processes.data());
    }
}

bool sameWork()
{
    std::vector<std::string> lines = listing(1000);
    KRAProcessInfo library, byHand = parsedByHand(lines);
    KRAProcSystem::parseListing(lines, true, &library);
    if (library.processes.size() != byHand.processes.size())
        return false;
    for (size_t i = 0; i < lines.size(); ++i)
        if (library.processes[i].pid != byHand.processes[i].pid ||
            library.processes[i].params != byHand.processes[i].params)
            return false;

    KRAProcessInfo top = parsed(1000), full = parsed(1000);
    KRAProcSystem().sortPsList(&top, "%cpu", 20, true, true);
    std::sort(full.processes.begin(), full.processes.end(),
              [](const KRAProcess& a, const KRAProcess& b) {
                  return std::strtod(a.params.at("%cpu").c_str(), nullptr) >
                         std::strtod(b.params.at("%cpu").c_str(), nullptr);
              });
    for (int i = 0; i < 20; ++i)
        if (top.processes[i].params.at("%cpu") != full.processes[i].params.at("%cpu"))
            return false;
    return top.processes.size() == 1000;
}

} // namespace

BENCHMARK(parseListing)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(handWrittenParse)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(splitLinesOnly)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(sortTopCpu)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(fullSortCpu)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(sortAllCommand)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(copyOnly)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return krabench::runComparison(argc, argv, sameWork);
}
