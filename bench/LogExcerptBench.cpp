// Log excerpts of the node through getLog on a generated log with a time
// stamp on every line (512 MiB; KRA_LOG_BENCH_MIB sets another size): the
// newest 1,000 lines beside "tail -n 1000", and a one-hour range from the
// middle beside a plain getline and str2time filter; the floor is one
// sequential read of the whole file.
#include "BenchSupport.h"

#include "common/Conversions.h"
#include "sys/internal/PlatformPaths.h"
#include "sys/node/KRAHWMSystem.h"
#include "sys/platform/NodeUtils.h"
#include "sys/registration/KRASysFunctionality.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

const long kStart = 1704067200; // 2024-01-01T00:00:00+0000
const int kNewest = 1000;

struct Log {
    std::string root;
    std::string path;
    long middle = 0;
};

// Writes the log once and removes it at exit: one line a second.
const Log& theLog()
{
    static Log log = [] {
        Log made;
        static char name[] = "/tmp/krasys_log_bench.XXXXXX";
        if (!mkdtemp(name))
            abort();
        made.root = name;
        setKRASystemRoot(made.root.c_str());
        made.path = krasys_paths::onNode(krasys_paths::kKrpkgLog);
        if (mkDeepDir(made.path.c_str(), 0755, 1) != 0)
            abort();
        const char* mib = getenv("KRA_LOG_BENCH_MIB");
        size_t size = size_t(mib ? atol(mib) : 512) << 20;
        std::ofstream out(made.path, std::ios::binary);
        std::string buffer;
        char stamp[32];
        long second = kStart;
        for (size_t written = 0; written < size; ++second) {
            buffer += time2str(second, stamp);
            buffer += " krpkg[4242]: cache of template centos-7-x86_64 updated, 17 packages\n";
            if (buffer.size() > (1 << 20)) {
                out << buffer;
                written += buffer.size();
                buffer.clear();
            }
        }
        out << buffer;
        made.middle = (kStart + second) / 2;
        // The exit handler outlives the record: it works from the plain name.
        atexit([] {
            std::string path = std::string(name) + krasys_paths::kKrpkgLog;
            unlink(path.c_str());
            while (path.size() > strlen(name)) {
                path.erase(path.rfind('/'));
                rmdir(path.c_str());
            }
        });
        return made;
    }();
    return log;
}

std::string viaGetLog(long from, long to, int count)
{
    std::string text;
    if (KRAHWMSystem::getHWM()->getLog(&text, true, "krpkg", from, to, count) != 0)
        abort();
    return text;
}

// "tail -n 1000" started without a shell, its output collected.
std::string viaTail()
{
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0)
        abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    std::string count = std::to_string(kNewest);
    const char* argv[] = {"tail", "-n", count.c_str(), theLog().path.c_str(), nullptr};
    pid_t child = 0;
    if (posix_spawnp(&child, "tail", &actions, nullptr, const_cast<char**>(argv), environ) != 0)
        abort();
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    std::string out;
    char buffer[65536];
    for (ssize_t got; (got = read(pipeEnds[0], buffer, sizeof(buffer))) > 0;)
        out.append(buffer, size_t(got));
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return out;
}

std::string viaGetline(long from, long to)
{
    std::ifstream in(theLog().path);
    std::string line, text;
    while (std::getline(in, line)) {
        long time = str2time(line.c_str());
        if (time >= from && time <= to)
            text += line + "\n";
    }
    return text;
}

// Reads of 1 MiB: of 64 KiB to 4 MiB, the size that reads a log from the
// page cache fastest.
size_t floorRead()
{
    int fd = open(theLog().path.c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<char> block(1 << 20);
    size_t total = 0;
    for (ssize_t got; (got = read(fd, block.data(), block.size())) > 0;)
        total += size_t(got);
    close(fd);
    return total;
}

// The excerpt's lines in the other order.
std::string reversedLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t stop; (stop = text.find('\n', start)) != std::string::npos; start = stop + 1)
        lines.push_back(text.substr(start, stop - start + 1));
    std::reverse(lines.begin(), lines.end());
    std::string out;
    for (const std::string& line : lines)
        out += line;
    return out;
}

void BM_GetLogNewest(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(viaGetLog(0, LONG_MAX, kNewest));
}
BENCHMARK(BM_GetLogNewest)->Unit(benchmark::kMillisecond);

void BM_TailNewest(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(viaTail());
}
BENCHMARK(BM_TailNewest)->Unit(benchmark::kMillisecond);

void BM_GetLogHourRange(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(viaGetLog(theLog().middle, theLog().middle + 3599, 0));
}
// The walk's threads share the work: the CPU column counts all of them.
BENCHMARK(BM_GetLogHourRange)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_GetlineHourRange(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(viaGetline(theLog().middle, theLog().middle + 3599));
}
BENCHMARK(BM_GetlineHourRange)->Unit(benchmark::kMillisecond);

void BM_FloorSequentialRead(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(floorRead());
}
BENCHMARK(BM_FloorSequentialRead)->Unit(benchmark::kMillisecond);

bool sameWork()
{
    long from = theLog().middle, to = from + 3599;
    std::string newest = viaGetLog(0, LONG_MAX, kNewest);
    std::string range = viaGetLog(from, to, 0);
    if (reversedLines(newest) != viaTail() || range != viaGetline(from, to) ||
        std::count(range.begin(), range.end(), '\n') != 3600) {
        fprintf(stderr, "getLog differs from tail or the getline filter\n");
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    return krabench::runComparison(argc, argv, sameWork);
}
