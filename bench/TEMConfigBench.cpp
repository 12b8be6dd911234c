// Reading a template configuration file and writing it back: a file of 400
// packages (every fifth disabled, every third removing two others), ten
// parameters, an RPMS_FIRST value over three lines and two function bodies.
// Beside it what a user would otherwise write (std::getline, one word split
// per package line into a std::map, the lines written back) and the floor:
// one pass over the bytes that finds the lines.
#include "BenchSupport.h"

#include "sys/content/TEMConfig.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr size_t kPackages = 400;

const std::string& configFile()
{
    static std::string text = [] {
        std::string t = "%name\nbench template\n\n%description\na template of many packages\n\n"
                        "%cached\nno\n\n%basedir\nbench\n\n%version 20061025\n";
        for (size_t p = 0; p < kPackages; ++p) {
            t += (p % 5 == 0 ? "#<agent>: " : "") + ("package-" + std::to_string(p));
            if (p % 3 == 0)
                t += " old-" + std::to_string(p) + " older-" + std::to_string(p);
            t += "\n";
        }
        t += "\n%compatible_sets\nset-a\nset-b\n\n%package_manager\n";
        for (int k = 0; k < 10; ++k)
            t += "KEY" + std::to_string(k) + "=\"value " + std::to_string(k) + "\"\n";
        t += "\n%actions\nRPMS_FIRST=\"glibc \\\n bash \\\n coreutils\"\n"
             "function postinstall_actions()\n{\n  if true; then\n    { echo nested; }\n  fi\n}\n"
             "function preinstall_actions()\n{\necho pre\n}\n";
        return t;
    }();
    return text;
}

size_t libraryPackages(std::string* written)
{
    TEMConfig config;
    if (config.readFromStr(configFile()) != 0)
        return 0;
    std::ostringstream out;
    config.construct(out);
    *written = out.str();
    return config.getConfigInfo().packages.size();
}

// Package lines of the version section into a map, every line written back.
size_t plainPackages(std::string* written)
{
    std::map<std::string, std::vector<std::string>> packages;
    std::ostringstream out;
    std::istringstream in(configFile());
    bool inVersion = false;
    for (std::string line; std::getline(in, line);) {
        out << line << '\n';
        if (!line.empty() && line[0] == '%') {
            inVersion = line.compare(0, 8, "%version") == 0;
            continue;
        }
        if (!inVersion || line.empty())
            continue;
        std::istringstream words(line.compare(0, 10, "#<agent>: ") == 0 ? line.substr(10) : line);
        std::string name;
        words >> name;
        std::vector<std::string>& removed = packages[name];
        for (std::string word; words >> word;)
            removed.push_back(word);
    }
    *written = out.str();
    return packages.size();
}

size_t lineCount()
{
    const std::string& text = configFile();
    size_t lines = 0;
    for (const char* at = text.data();
         (at = static_cast<const char*>(memchr(at, '\n', text.data() + text.size() - at))); ++at)
        ++lines;
    return lines;
}

bool sameWork()
{
    std::string library;
    std::string plain;
    size_t ours = libraryPackages(&library);
    size_t theirs = plainPackages(&plain);
    if (ours != kPackages || theirs != kPackages || lineCount() == 0) {
        fprintf(stderr, "packages: library %zu, plain %zu, wanted %zu\n", ours, theirs, kPackages);
        return false;
    }
    return true;
}

void run(benchmark::State& state, size_t (*work)(std::string*))
{
    for (auto _ : state) {
        std::string written;
        benchmark::DoNotOptimize(work(&written));
        benchmark::DoNotOptimize(written.size());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(configFile().size()));
}

void BM_TEMConfig_ReadAndConstruct(benchmark::State& state)
{
    run(state, libraryPackages);
}
BENCHMARK(BM_TEMConfig_ReadAndConstruct)->Unit(benchmark::kMicrosecond);

void BM_TEMConfig_PlainGetlineMap(benchmark::State& state)
{
    run(state, plainPackages);
}
BENCHMARK(BM_TEMConfig_PlainGetlineMap)->Unit(benchmark::kMicrosecond);

void BM_TEMConfig_FloorLines(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(lineCount());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(configFile().size()));
}
BENCHMARK(BM_TEMConfig_FloorLines)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    return krabench::runComparison(argc, argv, sameWork);
}
