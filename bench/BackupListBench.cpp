// Reading a backup listing: 10000 krrestore -l lines (100 VEs, 100 backups
// each, on two nodes) parsed and folded to the latest backup of each run of
// one VE and node. Beside the library what a user would otherwise write
// (split each line into words with a string stream and fold by hand) and
// the floor: finding every line end once.
#include "BenchSupport.h"

#include "sys/backup/internal/BackupLines.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

// 100 VEs with 100 backups each gives the 10000 lines; the type letter cycles through kTypes with
// the backup number.
constexpr int kVEs = 100;
constexpr int kBackups = 100;
const char kTypes[] = "FIi";

const std::string& listing()
{
    // Built once. b / 50 puts the first 50 backups of a VE on node bn0 and the rest on bn1, so
    // each VE forms two runs, 200 groups in all. For example, ve 3 and b 51 give "tag3-51 node bn1
    // veid 104 type F size 54525952 time 1200000869".
    static const std::string text = [] {
        std::string lines;
        for (int ve = 0; ve < kVEs; ++ve)
            for (int b = 0; b < kBackups; ++b)
                lines += "tag" + std::to_string(ve) + "-" + std::to_string(b) + " node bn" +
                         std::to_string(b / 50) + " veid " + std::to_string(101 + ve) + " type " +
                         kTypes[b % 3] + " size " + std::to_string(1048576 * (b + 1)) + " time " +
                         std::to_string(1200000000 + (b * 7919) % 1000) + "\n";
        return lines;
    }();
    return text;
}

// Groups kept; lines parsed in *parsed.
size_t libraryLatest(size_t* parsed)
{
    std::vector<Backup> out;
    *parsed = 0;
    {
        // latest writes into out and lives in its own block, so it is destroyed before out is
        // counted.
        krasys_backup::LatestBackups latest(out);
        const std::string& text = listing();
        // The listing ends in '\n', so each find hits; begin = end + 1 then reaches text.size()
        // after the last line.
        for (size_t begin = 0, end; begin < text.size(); begin = end + 1) {
            end = text.find('\n', begin);
            Backup backup;
            if (krasys_backup::parseBackupLine(text.substr(begin, end - begin), backup)) {
                latest.add(backup);
                ++*parsed;
            }
        }
    }
    return out.size();
}

size_t plainLatest(size_t* parsed)
{
    std::vector<Backup> out;
    *parsed = 0;
    std::istringstream lines(listing());
    Backup kept;
    bool open = false;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        Backup backup;
        std::string node, veid, type, size, time, letter;
        // The eleven words must come in order. Only the word "node" and a one-letter type found in
        // kTypes are checked; the other keyword words are read but not compared. A line that fails
        // is skipped and not counted.
        if (!(words >> backup.id >> node >> backup.node.id >> veid >> backup.veid >> type >>
              letter >> size >> backup.size >> time >> backup.time) ||
            node != "node" || letter.size() != 1 || !strchr(kTypes, letter[0]))
            continue;
        backup.type = letter[0] == 'F' ? 1 : letter[0] == 'I' ? 2 : 4;
        ++*parsed;
        // Lines in a row with the same veid and node id fold into one group. The latest time
        // replaces the kept record, but count is saved first because the new record carries its
        // own count. Any change of VE or node closes the group.
        if (open && kept.veid == backup.veid && kept.node.id == backup.node.id) {
            int count = kept.count + 1;
            if (backup.time > kept.time)
                kept = backup;
            kept.count = count;
            continue;
        }
        if (open)
            out.push_back(kept);
        kept = backup;
        kept.count = 1;
        open = true;
    }
    // The group still open at the end is kept too.
    if (open)
        out.push_back(kept);
    return out.size();
}

size_t floorLines()
{
    const std::string& text = listing();
    size_t lines = 0;
    // memchr searches from just past each newline to the end of the text and stops when it finds
    // none; no word is read.
    for (const char* at = text.data(); (at = static_cast<const char*>(
                                            memchr(at, '\n', text.data() + text.size() - at)));
         ++at)
        ++lines;
    return lines;
}

bool sameWork()
{
    size_t ours = 0;
    size_t theirs = 0;
    size_t groups = libraryLatest(&ours);
    size_t plain = plainLatest(&theirs);
    const size_t lines = size_t(kVEs) * kBackups;
    // Both sides must parse all 10000 lines and keep the same 200 groups, two per VE; the floor
    // must find as many line ends.
    if (groups != plain || groups != size_t(kVEs) * 2 || ours != lines || theirs != lines ||
        floorLines() != lines) {
        fprintf(stderr, "groups: library %zu, plain %zu; lines %zu, %zu\n", groups, plain, ours,
                theirs);
        return false;
    }
    return true;
}

void BM_BackupList_Library(benchmark::State& state)
{
    size_t parsed = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(libraryLatest(&parsed));
    // Items are lines, the same for all three rows.
    state.SetItemsProcessed(int64_t(state.iterations()) * kVEs * kBackups);
}
BENCHMARK(BM_BackupList_Library)->Unit(benchmark::kMicrosecond);

void BM_BackupList_PlainStringStream(benchmark::State& state)
{
    size_t parsed = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(plainLatest(&parsed));
    state.SetItemsProcessed(int64_t(state.iterations()) * kVEs * kBackups);
}
BENCHMARK(BM_BackupList_PlainStringStream)->Unit(benchmark::kMicrosecond);

void BM_BackupList_FloorLineEnds(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(floorLines());
    state.SetItemsProcessed(int64_t(state.iterations()) * kVEs * kBackups);
}
BENCHMARK(BM_BackupList_FloorLineEnds)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    return krabench::runComparison(argc, argv, sameWork);
}
