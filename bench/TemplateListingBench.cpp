// Reading a template listing: the krpkgls lines of 50 templates with four
// versions each over a tree of their configurations (20 packages each), every
// fifth template an operating-system template with cache files. Beside the
// library what a user would otherwise write (split each line, open each
// configuration and look for its cached and name sections, stat the cache
// file) and the floor: opening and reading every configuration once.
#include "BenchSupport.h"

#include "sys/content/internal/TemplateTools.h"
#include "sys/support/TemplateTreeAccess.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using krasystest::TemplateTreeAccess;

namespace {

// 50 templates with 4 marks each make 200 versions; t % 5 == 0 makes 10 of them (0, 5, ..., 45)
// operating-system templates.
constexpr int kTemplates = 50;
// Each mark serves as a version in the listing, as the configuration suffix and in the cache file
// name.
const char* const kMarks[] = {"20060101", "20070101", "20080101", "20090101"};

// The krpkgls lines of the tree, made with it.
const std::string& listing()
{
    // The first call also writes every configuration and cache file; floorReads never calls
    // listing(), so it finds the files only after listing() has run.
    static const std::string text = [] {
        std::string packages;
        for (int p = 0; p < 20; ++p)
            packages += "package-" + std::to_string(p) + "-1.0-1\n";
        std::string lines;
        for (int t = 0; t < kTemplates; ++t) {
            std::string name = "template" + std::to_string(t);
            lines += name;
            for (const char* mark : kMarks) {
                // t % 5 == 0 marks this template's configurations as operating-system ones.
                TemplateTreeAccess::writeConfig(name, mark, t % 5 == 0, packages);
                // Cache files exist only for operating-system templates, named
                // directory/name-mark.tar.gz.
                if (t % 5 == 0)
                    std::ofstream(TemplateTreeAccess::directory() + "/" + name + "-" + mark +
                                  ".tar.gz")
                        << "cache";
                // Each line reads "templateN" followed by its four marks, e.g. "template5 20060101
                // 20070101 20080101 20090101".
                lines += std::string(" ") + mark;
            }
            lines += "\n";
        }
        // The default access is switched to the tree only after the whole tree has been written.
        if (KRAVEAccess::setDefaultAccess(typeid(TemplateTreeAccess)) != 0)
            abort();
        return lines;
    }();
    return text;
}

// For example, name template3 and mark 20060101 give
// directory/template3/conf/template3.conf.20060101.
std::string confPath(const std::string& name, const std::string& mark)
{
    return TemplateTreeAccess::directory() + "/" + name + "/conf/" + name + ".conf." + mark;
}

// Versions listed; operating-system templates counted in *os.
size_t libraryListing(size_t* os)
{
    std::vector<KRAPackageInfo> list;
    std::istringstream lines(listing());
    for (std::string line; std::getline(lines, line);)
        krasys_content::addListedTemplate(line, 3, TemplateTreeAccess::directory(), list);
    size_t versions = 0;
    *os = 0;
    // Adding the bool counts each operating-system entry as one.
    for (const KRAPackageInfo& entry : list) {
        versions += entry.versions.size();
        *os += entry.type == "os";
    }
    return versions;
}

size_t plainListing(size_t* os)
{
    std::vector<KRAPackageInfo> list;
    std::istringstream lines(listing());
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        KRAPackageInfo entry;
        words >> entry.name;
        // cached carries over across the marks of a line, so entry.type follows the last %cached
        // line read.
        bool cached = false;
        for (std::string mark; words >> mark;) {
            std::ifstream file(confPath(entry.name, mark));
            std::string section;
            for (std::string text; std::getline(file, text);) {
                // A line starting with '%' opens a section; the lines after it belong to that
                // section until the next '%' line.
                if (!text.empty() && text[0] == '%')
                    section = text;
                else if (section == "%cached")
                    cached = text == "yes";
                else if (section == "%name" && entry.description.empty())
                    entry.description = text;
            }
            KRAPackageVersion version;
            version.mark = mark;
            struct stat info;
            std::string cache =
                TemplateTreeAccess::directory() + "/" + entry.name + "-" + mark + ".tar.gz";
            // A version counts as cached only when its configuration says yes and the cache file
            // is a regular file.
            version.cached = cached && stat(cache.c_str(), &info) == 0 && S_ISREG(info.st_mode);
            entry.versions.push_back(version);
        }
        entry.type = cached ? "os" : "app";
        list.push_back(entry);
    }
    size_t versions = 0;
    *os = 0;
    for (const KRAPackageInfo& entry : list) {
        versions += entry.versions.size();
        *os += entry.type == "os";
    }
    return versions;
}

// Bytes of every configuration, each opened and read once.
size_t floorReads()
{
    char buffer[4096];
    size_t bytes = 0;
    for (int t = 0; t < kTemplates; ++t) {
        std::string name = "template" + std::to_string(t);
        for (const char* mark : kMarks) {
            int fd = open(confPath(name, mark).c_str(), O_RDONLY | O_CLOEXEC);
            // Reads until end of file or an error; a configuration that fails to open adds
            // nothing.
            for (ssize_t count; fd >= 0 && (count = read(fd, buffer, sizeof(buffer))) > 0;)
                bytes += size_t(count);
            if (fd >= 0)
                close(fd);
        }
    }
    return bytes;
}

bool sameWork()
{
    size_t ours = 0;
    size_t theirs = 0;
    size_t versions = libraryListing(&ours);
    size_t plain = plainListing(&theirs);
    // That is 200 versions, and 50 / 5 = 10 operating-system templates expected from both readers.
    size_t wanted = kTemplates * 4;
    if (versions != wanted || plain != wanted || ours != theirs || ours != kTemplates / 5 ||
        floorReads() == 0) {
        fprintf(stderr, "versions: library %zu, plain %zu; os: %zu, %zu\n", versions, plain, ours,
                theirs);
        return false;
    }
    return true;
}

void BM_TemplateListing_Library(benchmark::State& state)
{
    size_t os = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(libraryListing(&os));
    // All three listing benchmarks count the same 200 versions per iteration, so their rates can
    // be compared.
    state.SetItemsProcessed(int64_t(state.iterations()) * kTemplates * 4);
}
BENCHMARK(BM_TemplateListing_Library)->Unit(benchmark::kMicrosecond);

void BM_TemplateListing_PlainIfstream(benchmark::State& state)
{
    size_t os = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(plainListing(&os));
    state.SetItemsProcessed(int64_t(state.iterations()) * kTemplates * 4);
}
BENCHMARK(BM_TemplateListing_PlainIfstream)->Unit(benchmark::kMicrosecond);

void BM_TemplateListing_FloorReads(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(floorReads());
    state.SetItemsProcessed(int64_t(state.iterations()) * kTemplates * 4);
}
BENCHMARK(BM_TemplateListing_FloorReads)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    return krabench::runComparison(argc, argv, sameWork);
}
