#include "sys/platform/VELock.h"

#include "common/TemporaryFile.h"
#include "common/internal/CLocale.h"
#include "common/internal/UniqueHandle.h"
#include "lib/vemodel/KRAVEAccess.h"
#include "lib/vemodel/KRAVECore.h"
#include "lib/vemodel/KRAVEStateNames.h"
#include "sys/internal/ConfinedPaths.h"
#include "sys/internal/PlatformPaths.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <sstream>

using kracommon_files::UniqueFd;

namespace {

const mode_t kLockMode = 0644;

// The lock directory of the node configuration; empty without one.
std::string lockDirectory()
{
    std::unique_ptr<KRAKRConfig> config(veaccess ? veaccess->getKRConfig() : nullptr);
    const char* dir = config ? config->getLockDir() : nullptr;
    return dir ? dir : "";
}

// The text of a lock file; empty when there is none (or it is empty).
std::string lockText(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A lock names a living owner when its text holds a number and a word and
// that process exists. Anything else (no file, a partial or foreign text, a
// process gone) is stale.
bool ownerAlive(const std::string& text)
{
    std::istringstream in(text);
    const kracommon_locale::ClassicNumbers classic(in);
    long pid = 0;
    std::string word;
    if (!(in >> pid >> word))
        return false;
    struct stat info;
    return stat((std::string(krasys_paths::kProcDir) + std::to_string(pid)).c_str(), &info) == 0;
}

// Links the prepared file to the lock name: 0, 1 when a lock exists, -1.
int linkLock(const char* prepared, const std::string& path)
{
    if (link(prepared, path.c_str()) == 0)
        return 0;
    return errno == EEXIST ? 1 : -1;
}

// Replaces a stale lock that still reads staleText, under an exclusive flock
// of the lock directory so that only one taker reads, removes and links at a
// time: 0 when the lock is now ours, 1 when another took it first, -1.
int takeOverStale(const std::string& dir, const char* prepared, const std::string& path,
                  const std::string& staleText)
{
    UniqueFd guard(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (guard.get() < 0)
        return -1;
    while (flock(guard.get(), LOCK_EX) != 0)
        if (errno != EINTR)
            return -1;
    std::string now = lockText(path);
    if (now != staleText || ownerAlive(now))
        return now.empty() ? linkLock(prepared, path) : 1;
    if (unlink(path.c_str()) != 0 && errno != ENOENT)
        return -1;
    return linkLock(prepared, path);
}

} // namespace

VELock::VELock(const KRAVECore& ve, int code) : VE(ve), held(false), transition(code) {}

VELock::~VELock()
{
    if (held)
        unlock();
}

int VELock::lock()
{
    std::string dir = lockDirectory();
    if (dir.empty())
        return -1;
    path = dir + "/" + std::to_string(VE.veid()) + ".lck";

    // The temporary name goes with this object, whatever the outcome.
    TemporaryFile prepared(path.c_str(), 1);
    std::string preparedPath = prepared.fail() ? "" : prepared.getpath();
    if (preparedPath.empty() || fchmod(prepared.getfd(), kLockMode) != 0)
        return -1;
    // The platform's tools read the pid as the C locale writes it.
    const kracommon_locale::ClassicNumbers classic(prepared);
    prepared << getpid() << '\n' << getVETransitionString(transition);
    prepared.close();
    if (prepared.fail())
        return -1;

    int result = linkLock(preparedPath.c_str(), path);
    if (result == 1) {
        std::string text = lockText(path);
        if (ownerAlive(text))
            return 1;
        result = takeOverStale(dir, preparedPath.c_str(), path, text);
    }
    // A second lock() of the holder finds its own living process: still held.
    if (result == 0)
        held = true;
    return result;
}

int VELock::unlock()
{
    if (!held) {
        errno = ENOLCK;
        return -1;
    }
    held = false;
    return ::unlink(path.c_str());
}
