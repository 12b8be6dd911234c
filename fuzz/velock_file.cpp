// Bytes taken as the lock file of VE 101, which the platform's tools and
// other agents write too, before VELock::lock. Invariants: nothing crashes;
// the result is 0 or 1 (the lock directory exists); 1 leaves the bytes as
// they were; 0 leaves exactly this process's id and the transition name in
// the file; no temporary name is ever left beside it; the lock object's end
// removes only a lock it took.
#include "FuzzSupport.h"
#include "common/internal/UniqueHandle.h"
#include "lib/vemodel/KRAVEAccess.h"
#include "lib/vemodel/KRAVECore.h"
#include "lib/vemodel/KRAVMAccessBufs.h"
#include "sys/platform/VELock.h"

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

using kfuzz::check;

namespace {

// A node whose only setting is a lock directory of its own.
class LockDirAccess : public KRAVEAccess {
public:
    KRAVEList* getVEList() override { return nullptr; }
    KRAKRConfig* getKRConfig() override
    {
        KRAKRConfig* config = newKRConfig();
        if (config)
            config->setLockDir(lockDir().c_str());
        return config;
    }
    KRAVECore* getVE(int) override { return nullptr; }
    int saveKRConfig(const KRAKRConfig&) override { return 0; }
    int saveVEConfig(int, const KRAVEConfig&, bool) override { return 0; }
    int construct() override { return 0; }

    // Made once and removed at exit (each input leaves it empty); kept in a
    // plain array, which outlives every exit handler.
    static const std::string& lockDir()
    {
        static char name[] = "/tmp/velock_fuzz.XXXXXX";
        static const std::string dir = [] {
            if (!mkdtemp(name))
                return std::string();
            atexit([] { rmdir(name); });
            return std::string(name);
        }();
        return dir;
    }
};

KRADeclareVEAccess<LockDirAccess> lockDirAccess;

std::string contents(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

int entryCount(const std::string& dir)
{
    int count = 0;
    kracommon_files::UniqueDir listing(opendir(dir.c_str()));
    while (dirent* entry = listing ? readdir(listing.get()) : nullptr)
        count += entry->d_name[0] != '.';
    return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = KRAVEAccess::setDefaultAccess(typeid(LockDirAccess)) == 0 &&
                              !LockDirAccess::lockDir().empty();
    check(ready, "fuzz node set up");
    if (size > 4096)
        return 0;
    const std::string dir = LockDirAccess::lockDir();
    const std::string file = dir + "/101.lck";
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    std::unique_ptr<KRAVMAccessBufs> bufs(newInMemoryAccessBufs());
    KRAVECore ve(101, bufs.get());
    int result;
    {
        VELock lock(ve, 11);
        result = lock.lock();
        check(result == 0 || result == 1, "lock result outside 0 and 1");
        check(entryCount(dir) == 1, "a temporary name left beside the lock");
        if (result == 1)
            check(contents(file) == bytes, "a living owner's lock changed");
        else
            check(contents(file) == std::to_string(getpid()) + "\nstarting-repair",
                  "the taken lock's text");
    }
    check((entryCount(dir) == 0) == (result == 0), "the lock's end removed the wrong file");
    unlink(file.c_str());
    return 0;
}
