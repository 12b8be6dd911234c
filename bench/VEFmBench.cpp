// Opening, reading and closing a 4 KiB file inside a VE tree with VEFm
// (openat2 from the VE's root), beside the floor, a plain open of the same
// node path, and beside the forked chroot child that stands in for openat2
// on older kernels (needs root or a user namespace; skipped otherwise).
#include "BenchSupport.h"

#include "lib/vemodel/KRAVECore.h"
#include "lib/vemodel/KRAVMAccessBufs.h"
#include "sys/internal/TestSeams.h"
#include "sys/platform/VEFm.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

namespace {

constexpr size_t kFileSize = 4096;

// The VE tree, made once and removed at exit.
struct Tree {
    Tree()
    {
        char pattern[] = "/tmp/krasys_vefm_bench.XXXXXX";
        if (!mkdtemp(pattern))
            abort();
        top = pattern;
        root = top + "/root";
        mkdir(root.c_str(), 0755);
        mkdir((root + "/etc").c_str(), 0755);
        std::ofstream(root + "/etc/file") << std::string(kFileSize, 'f');
        bufs.reset(newInMemoryAccessBufs());
        ve.reset(new KRAVECore(101, bufs.get()));
        ve->setVERootVar(root.c_str());
    }
    ~Tree()
    {
        unlink((root + "/etc/file").c_str());
        rmdir((root + "/etc").c_str());
        rmdir(root.c_str());
        rmdir(top.c_str());
    }
    std::string top;
    std::string root;
    std::unique_ptr<KRAVMAccessBufs> bufs;
    std::unique_ptr<KRAVECore> ve;
};

Tree& tree()
{
    static Tree made;
    return made;
}

size_t readAll(int fd)
{
    char buffer[kFileSize + 1];
    ssize_t count = fd >= 0 ? read(fd, buffer, sizeof(buffer)) : -1;
    if (fd >= 0)
        close(fd);
    return count < 0 ? 0 : static_cast<size_t>(count);
}

size_t plainRead()
{
    return readAll(open((tree().root + "/etc/file").c_str(), O_RDONLY));
}

size_t confinedRead()
{
    return readAll(VEFm::open(*tree().ve, "/etc/file", O_RDONLY));
}

void BM_PlainOpen(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(plainRead());
}
BENCHMARK(BM_PlainOpen)->Iterations(100000);

void BM_VEFmOpen(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(confinedRead());
}
BENCHMARK(BM_VEFmOpen)->Iterations(100000);

void BM_VEFmForkedChroot(benchmark::State& state)
{
    if (geteuid() != 0) {
        state.SkipWithError("the forked chroot child needs root");
        return;
    }
    krasys_confined::forceFallback = true;
    for (auto _ : state)
        benchmark::DoNotOptimize(confinedRead());
    krasys_confined::forceFallback = false;
}
BENCHMARK(BM_VEFmForkedChroot)->Iterations(2000);

bool sameWork()
{
    size_t plain = plainRead();
    size_t confined = confinedRead();
    if (plain != kFileSize || confined != kFileSize) {
        fprintf(stderr, "read %zu bytes plainly, %zu through VEFm; want %zu\n", plain, confined,
                kFileSize);
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    return krabench::runComparison(argc, argv, sameWork);
}
