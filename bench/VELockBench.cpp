// Taking and giving up a VE lock with VELock (text written under a temporary
// name, linked to the lock name, both names removed) beside what a caller
// would otherwise write, a look for an old lock and a truncating open that
// writes the text in place, and beside the floor: one exclusive create of
// the lock name, one write, its removal.
#include "BenchSupport.h"

#include "lib/vemodel/KRAVEAccess.h"
#include "lib/vemodel/KRAVECore.h"
#include "lib/vemodel/KRAVMAccessBufs.h"
#include "sys/platform/VELock.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace {

// A node whose only setting is its lock directory, made once and removed at
// exit (each iteration leaves it empty).
class LockDirAccess : public KRAVEAccess {
public:
    KRAVEList* getVEList() override { return nullptr; }
    KRAKRConfig* getKRConfig() override
    {
        KRAKRConfig* config = newKRConfig();
        if (config)
            config->setLockDir(lockDir());
        return config;
    }
    KRAVECore* getVE(int) override { return nullptr; }
    int saveKRConfig(const KRAKRConfig&) override { return 0; }
    int saveVEConfig(int, const KRAVEConfig&, bool) override { return 0; }
    int construct() override { return 0; }

    static const char* lockDir()
    {
        static char name[] = "/tmp/krasys_velock_bench.XXXXXX";
        static bool made = [] {
            if (!mkdtemp(name))
                abort();
            atexit([] { rmdir(name); });
            return true;
        }();
        (void)made;
        return name;
    }
};

KRADeclareVEAccess<LockDirAccess> lockDirAccess;

std::string lockPath()
{
    return std::string(LockDirAccess::lockDir()) + "/101.lck";
}

std::string lockText()
{
    return std::to_string(getpid()) + "\nstarting-repair";
}

std::string contents(const std::string& path)
{
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text;
}

// Each way takes the lock of VE 101 and gives it up: true when both worked.
// With seen, it also reads the lock file while it holds the lock.
bool viaVELock(const KRAVECore& ve, std::string* seen)
{
    VELock lock(ve, 11);
    if (lock.lock() != 0)
        return false;
    if (seen)
        *seen = contents(lock.path);
    return lock.unlock() == 0;
}

// The two steps a caller would write: look for an owner, then write in place.
bool viaTwoSteps(const std::string& path, const std::string& text, std::string* seen)
{
    std::ifstream old(path);
    long pid = 0;
    std::string word;
    if (old && old >> pid >> word)
        return false;
    std::ofstream out(path, std::ios::trunc);
    out << text;
    out.close();
    if (seen)
        *seen = contents(path);
    return out && unlink(path.c_str()) == 0;
}

bool viaFloor(const std::string& path, const std::string& text, std::string* seen)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool written = write(fd, text.data(), text.size()) == ssize_t(text.size());
    if (close(fd) != 0 || !written)
        return false;
    if (seen)
        *seen = contents(path);
    return unlink(path.c_str()) == 0;
}

struct Locks {
    Locks() : bufs(newInMemoryAccessBufs()), ve(101, bufs.get()), path(lockPath()), text(lockText())
    {
        if (KRAVEAccess::setDefaultAccess(typeid(LockDirAccess)) != 0)
            abort();
    }
    std::unique_ptr<KRAVMAccessBufs> bufs;
    KRAVECore ve;
    std::string path;
    std::string text;
};

Locks& locks()
{
    static Locks made;
    return made;
}

void BM_VELock(benchmark::State& state)
{
    for (auto _ : state)
        if (!viaVELock(locks().ve, nullptr))
            abort();
}
BENCHMARK(BM_VELock);

void BM_TwoStepLock(benchmark::State& state)
{
    for (auto _ : state)
        if (!viaTwoSteps(locks().path, locks().text, nullptr))
            abort();
}
BENCHMARK(BM_TwoStepLock);

void BM_FloorExclusiveCreate(benchmark::State& state)
{
    for (auto _ : state)
        if (!viaFloor(locks().path, locks().text, nullptr))
            abort();
}
BENCHMARK(BM_FloorExclusiveCreate);

bool sameWork()
{
    std::string byLock, bySteps, byFloor;
    bool done = viaVELock(locks().ve, &byLock) && viaTwoSteps(locks().path, locks().text, &bySteps) &&
                viaFloor(locks().path, locks().text, &byFloor);
    if (!done || byLock != locks().text || bySteps != byLock || byFloor != byLock) {
        fprintf(stderr, "the three ways wrote different locks: \"%s\", \"%s\", \"%s\"\n",
                byLock.c_str(), bySteps.c_str(), byFloor.c_str());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    return krabench::runComparison(argc, argv, sameWork);
}
