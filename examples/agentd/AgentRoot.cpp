#include "AgentRoot.h"

#include "common/AgentPaths.h"
#include "common/Logger.h"
#include "lib/vemodel/KRAVEAccess.h"
#include "lib/vemodel/KRAVECore.h"
#include "lib/vemodel/KRAVEDirect.h"
#include "sys/registration/KRASysFunctionality.h"
#include "sys/ve/VEDirectLinux.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>
#include <typeinfo>

namespace kraagentd_root {

namespace fs = std::filesystem;

namespace {

// The node vocabulary, which the direct VE access is prepared from. The
// sample stands in for the platform's own with the least that preparing
// needs: a version and one QoS definition (a node's lists every QoS
// parameter, feature and formula of the platform).
constexpr char kVocabulary[] = "kragent.voc.linux";
// The samples the agent starts with, by their names in its configuration
// directory.
constexpr const char* kSamples[] = {"kragent.conf", kVocabulary};
// The platform's files that the local implementations read below the
// platform root, made empty so that a bare root is a node without VEs. A
// daemon on a real node (root "") finds them in place.
constexpr char kPlatformConfig[] = "/etc/sysconfig/kr";
constexpr char kPlatformScripts[] = "/etc/sysconfig/kr-scripts/";
// Directories only their owner reads, and those every user may read.
constexpr fs::perms kPrivate = fs::perms::owner_all;
constexpr fs::perms kShared = kPrivate | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec;

// Makes path and its parents and gives a new path mode. An existing
// directory keeps its mode: the checks of the variable and plug-in
// directories judge what their owner left, never a mode set here.
bool makeDirectory(const std::string& path, fs::perms mode)
{
    std::error_code error;
    if (fs::create_directories(path, error) && !error)
        fs::permissions(path, mode, error);
    if (error)
        fprintf(stderr, "kra_agentd: can't make %s: %s\n", path.c_str(), error.message().c_str());
    return !error;
}

bool copyWhenAbsent(const std::string& from, const std::string& to)
{
    std::error_code error;
    if (fs::exists(to, error))
        return true;
    fs::copy_file(from, to, error);
    if (!error)
        fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write, error);
    if (error)
        fprintf(stderr, "kra_agentd: can't copy %s to %s: %s\n", from.c_str(), to.c_str(),
                error.message().c_str());
    return !error;
}

bool touch(const std::string& path)
{
    std::error_code error;
    if (fs::exists(path, error))
        return true;
    std::ofstream made(path);
    return bool(made);
}

// The pid holding a write lock on fd's file; 0 when none holds one now.
pid_t lockHolder(int fd)
{
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    if (fcntl(fd, F_GETLK, &probe) != 0 || probe.l_type == F_UNLCK)
        return 0;
    return probe.l_pid;
}

// The file's text becomes this process's pid. Only for the reader: a second
// daemon learns the holder from the lock itself, so a text that could not
// be written costs nothing but the reader's view.
void writeOwnPid(int fd)
{
    char text[32];
    const int length = snprintf(text, sizeof text, "%d\n", int(getpid()));
    if (ftruncate(fd, 0) != 0)
        return;
    const ssize_t written = pwrite(fd, text, size_t(length), 0);
    (void)written;
}

} // namespace

// A record lock (fcntl), not flock. The operator processes are forked
// without exec and so inherit every descriptor: a flock lock belongs to the
// open file, and an operator that outlived a killed daemon would keep the
// root locked; a record lock belongs to this process alone and ends with
// it, however it ends. O_CLOEXEC keeps the descriptor out of the programs
// started by exec (external plug-ins, commands). Record locks go when the
// process closes any descriptor of the file: nothing else in the daemon
// opens it, and this one stays open until the process ends.
bool lockRoot(const std::string& root)
{
    std::error_code error;
    fs::create_directories(root, error);
    const std::string path = (fs::path(root) / kLockName).string();
    // No O_TRUNC: the text of a daemon that serves the root stays as it is.
    const int fd =
        error ? -1 : open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        fprintf(stderr, "kra_agentd: can't open %s: %s\n", path.c_str(),
                error ? error.message().c_str() : strerror(errno));
        return false;
    }
    struct flock whole {}; // l_start and l_len 0: the whole file
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    // A holder that ends between the refusal and the question leaves no one
    // to name: then the lock is tried again.
    int cause = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (fcntl(fd, F_SETLK, &whole) == 0) {
            writeOwnPid(fd);
            return true;
        }
        cause = errno;
        if (cause != EACCES && cause != EAGAIN)
            break;
        if (const pid_t holder = lockHolder(fd)) {
            fprintf(stderr, "kra_agentd: %s is served by pid %d\n", root.c_str(), int(holder));
            close(fd);
            return false;
        }
    }
    fprintf(stderr, "kra_agentd: can't lock %s: %s\n", path.c_str(), strerror(cause));
    close(fd);
    return false;
}

bool prepareAgentDirectories(const std::string& samples)
{
    bool made = makeDirectory(getAgentEtcPath(""), kPrivate) &&
                makeDirectory(getAgentVarPath(""), kPrivate) &&
                makeDirectory(getAgentVarPath("plugins/"), kShared) &&
                makeDirectory(getAgentVarPath("tmp/"), kShared);
    for (const char* name : kSamples)
        made = made && copyWhenAbsent(samples + "/" + name, getAgentEtcPath(name));
    return made;
}

bool variableDirectoryIsSafe()
{
    struct stat facts {};
    const char* path = getAgentVarPath("");
    if (lstat(path, &facts) != 0 || !S_ISDIR(facts.st_mode)) {
        fprintf(stderr, "kra_agentd: %s is not a directory\n", path);
        return false;
    }
    if (facts.st_uid != geteuid()) {
        fprintf(stderr, "kra_agentd: %s belongs to uid %u, not to us: refused\n", path,
                static_cast<unsigned>(facts.st_uid));
        return false;
    }
    if (facts.st_mode & (S_IWGRP | S_IWOTH)) {
        fprintf(stderr, "kra_agentd: %s may be written by group or others: refused\n", path);
        return false;
    }
    return true;
}

namespace {

// A name the loader takes for a library: ".so" and something before it.
bool isLibraryName(const std::string& name)
{
    return name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0;
}

} // namespace

// The loader's part fixes what it reads: the folders right below plugins/
// (links not followed) and the .so files in each; it says nothing of the
// rest. A line from it for every entry it passes over would be noise to
// every other daemon of the libraries, and it would have to walk levels it
// never reads. The example owns the layout of its root, makes plugins/ and
// checks the variable directory already: the walk belongs with those.
void reportMisplacedPlugins()
{
    const fs::path plugins = fs::path(getAgentVarPath("plugins/")).lexically_normal();
    std::error_code error;
    // Links are not followed here either: what lies behind one is not read.
    fs::recursive_directory_iterator walk(plugins, fs::directory_options::skip_permission_denied,
                                          error);
    for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        const fs::path& path = walk->path();
        std::error_code unknown; // an entry whose kind cannot be told is passed over
        if (walk.depth() == 0 && walk->is_symlink(unknown))
            debug(KRA_LOG_WARNING,
                  "%s is a symbolic link: the plug-in loader follows none, nothing behind it "
                  "is loaded\n",
                  path.c_str());
        else if (walk.depth() != 1 && isLibraryName(path.filename()) &&
                 !walk->is_directory(unknown))
            debug(KRA_LOG_WARNING,
                  "%s is not loaded: the plug-in loader takes plugins/<folder>/<name>.so with "
                  "<name>.conf beside it\n",
                  path.c_str());
    }
}

bool preparePlatformRoot(const std::string& sysRoot)
{
    setKRASystemRoot(sysRoot.c_str());
    return makeDirectory(sysRoot + kPlatformScripts, kShared) && touch(sysRoot + kPlatformConfig);
}

bool startLocalImplementations()
{
    initKRAFunctionalitySystem();
    if (KRAVEAccess::setDirectAccess(typeid(VEDirectLinux)) == 0 &&
        KRAVEAccess::setDefaultAccess(typeid(VEDirectLinux)) == 0)
        return true;
    fprintf(stderr,
            "kra_agentd: the direct VE access can't be prepared: %s needs a version and "
            "QoS definitions\n",
            getAgentEtcPath(kVocabulary));
    return false;
}

namespace {

// The link makes the socket folder of the Service VE's director, the
// agent's variable directory as the VE sees it (its VE_ROOT joined with the
// agent's path), but not the folders above it, which are the VE's own: the
// one it is made in must be there, else it is told what is missing and
// where, before the director would end the process with a bare "mkdir".
bool socketFolderFits(const char* veRoot)
{
    fs::path folder = fs::path(std::string(veRoot) + "/" + getAgentVarPath("")).lexically_normal();
    if (!folder.has_filename())
        folder = folder.parent_path(); // the variable directory ends with a slash
    const fs::path parent = folder.parent_path();
    std::error_code error;
    const char* missing = !fs::exists(parent, error)         ? "there is no such folder"
                          : !fs::is_directory(parent, error) ? "it is not a folder"
                                                             : nullptr;
    if (!missing)
        return true;
    fprintf(stderr,
            "kra_agentd: --service-link needs the folder %s below VE 1's VE_ROOT, where the link "
            "makes %s, but %s; without --service-link the daemon runs on its own\n",
            parent.c_str(), folder.filename().c_str(), missing);
    return false;
}

} // namespace

bool serviceVEIsThere(const std::string& sysRoot)
{
    constexpr int kServiceVE = 1;
    const std::string conf = sysRoot + kPlatformScripts + std::to_string(kServiceVE) + ".conf";
    KRAVEDirect* direct = KRAVEAccess::direct();
    std::unique_ptr<KRAVECore> ve(direct ? direct->getVE(kServiceVE) : nullptr);
    const char* root = ve ? ve->getVERoot() : nullptr;
    const bool addressed =
        ve && std::any_of(ve->ipAddresses.begin(), ve->ipAddresses.end(),
                          [](const KRAIPAddress& address) { return address.ip && *address.ip; });
    // The access lists every VE the node's settings allow, with or without
    // a file: an absent file is the likeliest miss, and said as such.
    std::error_code error;
    const char* missing = !fs::exists(conf, error) ? "there is no such file"
                          : !root || !*root        ? "it has no VE_ROOT"
                          : !addressed             ? "it has no IP_ADDRESS"
                                                   : nullptr;
    if (missing) {
        fprintf(stderr,
                "kra_agentd: --service-link needs the Service VE, VE %d, with VE_ROOT and "
                "IP_ADDRESS in %s, but %s; without --service-link the daemon runs on its own\n",
                kServiceVE, conf.c_str(), missing);
        return false;
    }
    return socketFolderFits(root);
}

void raiseDescriptorLimit()
{
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max)
        return;
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
        fprintf(stderr, "kra_agentd: descriptor limit kept: %s\n", strerror(errno));
}

} // namespace kraagentd_root
