#include "common/AgentPaths.h"

#include "common/HashMap.h"
#include "common/KRALock.h"
#include "common/internal/PlatformPaths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

std::string ConfigSveRoot = "/";
std::string ConfigSveIp = "127.0.0.1";
std::string ConfigChangedRoot = "";
int ConfigRunAs = KRA_RUN_AS_NONE;

namespace {

constexpr char kClientParent[] = "tmp";
constexpr char kUploadSuffix[] = "/uploads/";
constexpr char kStreamSocket[] = "stream";
constexpr mode_t kClientDirMode = 0755;

// Path texts by name. Entries are never removed: callers keep the pointers.
using PathCache = HashMap<std::string, const char*>;

struct PathCaches {
    KRALock lock;
    PathCache var;
    PathCache etc;
    std::string varBase;
};

PathCaches& caches()
{
    static PathCaches* instance = new PathCaches; // lives until the process ends
    return *instance;
}

const char* remember(PathCache& cache, const std::string& name, const std::string& path)
{
    char* copy = strdup(path.c_str());
    cache.set(name, copy);
    return copy;
}

// Creates directory path, or accepts it when it already is a real directory
// of the effective user: a planted link or foreign directory is refused.
// Trailing slashes are dropped first: lstat of "link/" would follow the link.
int makeOwnDirectory(const std::string& path)
{
    std::string entry = path;
    while (entry.size() > 1 && entry.back() == '/')
        entry.pop_back();
    if (mkdir(entry.c_str(), kClientDirMode) == 0)
        return 0;
    if (errno != EEXIST)
        return -1;
    struct stat info;
    if (lstat(entry.c_str(), &info) != 0)
        return -1;
    if (!S_ISDIR(info.st_mode) || info.st_uid != geteuid()) {
        errno = EEXIST;
        return -1;
    }
    return 0;
}

} // namespace

const char* getAgentInstallPath(const char* name)
{
    PathCaches& all = caches();
    KRALockGuard guard(all.lock);
    PathCache::iterator found = all.var.find(name);
    if (found != all.var.end())
        return found->second;
    if (all.varBase.empty())
        all.varBase = ConfigChangedRoot + kracommon_paths::kVarDir;
    return remember(all.var, name, all.varBase + "/" + name);
}

const char* getAgentVarPath(const char* name)
{
    return getAgentInstallPath(name);
}

const char* getAgentBinPath(const char* name)
{
    return getAgentInstallPath((std::string("/bin/") + name).c_str());
}

const char* getAgentEtcPath(const char* name)
{
    PathCaches& all = caches();
    KRALockGuard guard(all.lock);
    PathCache::iterator found = all.etc.find(name);
    if (found != all.etc.end())
        return found->second;
    return remember(all.etc, name, ConfigChangedRoot + kracommon_paths::kEtcDir + name);
}

const char* getAgentLogPath(const char*)
{
    return kracommon_paths::kLogDir;
}

bool isValidClientName(const std::string& client)
{
    if (client.empty() || client == "." || client == "..")
        return false;
    for (char c : client) {
        bool letterOrDigit =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!letterOrDigit && c != '_' && c != '.' && c != '-')
            return false;
    }
    return true;
}

int getClientDir(const std::string& client, std::string* path)
{
    if (!isValidClientName(client))
        return -1;
    *path += getAgentVarPath(kClientParent);
    *path += "/" + client + "/";
    return makeOwnDirectory(*path);
}

int getClientUploadDir(const std::string& client, std::string* path)
{
    if (path->empty())
        *path = ConfigSveRoot;
    // Unlike a plain creation failure (which the upload directory repeats),
    // a refused name or entry must stop here: nothing may be created through it.
    if (getClientDir(client, path) != 0)
        return -1;
    *path += kUploadSuffix;
    return makeOwnDirectory(*path);
}

int getStreamSocketPath(const std::string& client, std::string* path)
{
    int result = getClientUploadDir(client, path);
    if (result != 0)
        return result;
    *path += kStreamSocket;
    return 0;
}
