/*
 * Gathers the node's figures for the agent: mounted partitions from the mount table with statfs
 * figures, memory, processors and load from kernel files, the OS release, network interfaces with
 * name servers, host name and default gateway, and the platform's logs. Fixed paths are opened
 * through onNode, so a test root can stand in for the node, and the parsing is left to the
 * krasys_node readers. Each getter returns 0 or a negative code naming the source that failed.
 * KRAHWMSystem is one process-wide instance, and HWM's methods unpack its records into plain
 * numbers.
 */
#include "sys/node/KRAHWMSystem.h"

#include "common/ErrorMessage.h"
#include "common/FdStreamBuf.h"
#include "common/HWExec.h"
#include "common/internal/UniqueHandle.h"
#include "lib/clients-monitor/KRAStatsValues.h"
#include "lib/clients-ve/KRAHNPartition.h"
#include "lib/clients-ve/KRANetwork.h"
#include "lib/clients-ve/KRASystemInfo.h"
#include "lib/vemodel/KRAVEAccess.h"
#include "sys/internal/KernelCalls.h"
#include "sys/internal/PlatformPaths.h"
#include "sys/node/internal/IFace.h"
#include "sys/node/internal/LogExcerpt.h"
#include "sys/node/internal/NodeReaders.h"
#include "sys/platform/NodeUtils.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <mntent.h>
#include <netinet/in.h>
#include <resolv.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

namespace {

const int kLogNode = 0; // the node's configuration is VE 0's

std::ifstream openOnNode(const char* path)
{
    // The node root is prepended, so tests read a temporary tree; a file that cannot be opened
    // gives a failed stream that each caller checks.
    return std::ifstream(krasys_paths::onNode(path));
}

// One mount table entry as a record; false for a network export, "none",
// a file system without blocks or one statfs does not answer for.
bool readPartition(const struct mntent& entry, KRAHNPartition& partition)
{
    // A colon in the device name marks a network export such as "host:/path".
    if (strchr(entry.mnt_fsname, ':') || strcmp(entry.mnt_fsname, "none") == 0 ||
        strcmp(entry.mnt_type, "none") == 0)
        return false;
    partition.name = entry.mnt_fsname;
    partition.mountPoint = entry.mnt_dir;
    partition.options = krasys_node::splitOptions(entry.mnt_opts);
    struct statfs64 figures = {};
    // statfs goes through the kernel-call table so tests can answer it; zero total blocks marks a
    // file system without blocks.
    if (kernelCalls().statfs(entry.mnt_dir, &figures) != 0 || figures.f_blocks == 0)
        return false;
    partition.blockSize = int(figures.f_bsize);
    partition.blocks.total = int64_t(figures.f_blocks);
    // used counts every non-free block while free is what an unprivileged user may still take, so
    // used plus free can be below total: 1000 blocks, 100 free, 50 available give used 900, free
    // 50.
    partition.blocks.used = int64_t(figures.f_blocks - figures.f_bfree);
    partition.blocks.free = int64_t(figures.f_bavail);
    partition.inodes.total = int64_t(figures.f_files);
    partition.inodes.used = int64_t(figures.f_files - figures.f_ffree);
    partition.inodes.free = int64_t(figures.f_ffree);
    partition.fsType = krasys_node::fsTypeName(long(figures.f_type), entry.mnt_type);
    return true;
}

// The first line of the first release file there, "unknown" without one.
std::string osRelease()
{
    // Tried in order; only the Debian file, which holds a bare version line, gets the "debian-"
    // prefix.
    const struct {
        const char* path;
        const char* prefix;
    } files[] = {{krasys_paths::kAspLinuxRelease, ""},
                 {krasys_paths::kRedHatRelease, ""},
                 {krasys_paths::kDebianVersion, "debian-"},
                 {krasys_paths::kSuSERelease, ""}};
    for (const auto& file : files) {
        std::ifstream in = openOnNode(file.path);
        std::string line;
        // A file that opens but is empty is skipped like a missing one.
        if (in && std::getline(in, line))
            return file.prefix + line;
    }
    return "unknown";
}

KRAInterface interfaceOf(const IFace& face)
{
    KRAInterface record;
    record.name = face.name;
    // An interface without an IPv4 address still reports one address, 0.0.0.0.
    char address[INET_ADDRSTRLEN] = "0.0.0.0";
    if (face.has_ip) {
        struct sockaddr_in inet;
        memcpy(&inet, &face.addr, sizeof(inet));
        inet_ntop(AF_INET, &inet.sin_addr, address, sizeof(address));
    }
    record.ips.push_back(address);
    record.transfer.input.bytes = int64_t(face.stats.rx_bytes);
    record.transfer.input.packets = int64_t(face.stats.rx_packets);
    record.transfer.output.bytes = int64_t(face.stats.tx_bytes);
    record.transfer.output.packets = int64_t(face.stats.tx_packets);
    // The protocol carries the flags word as a signed 16-bit value.
    record.flags = uint32_t(int32_t(int16_t(face.flags)));
    return record;
}

void appendNameServers(std::vector<std::string>& servers)
{
    struct __res_state state;
    memset(&state, 0, sizeof(state));
    // res_ninit reads the resolver configuration into a private state; when it fails no server is
    // added, and the state is closed only after a successful init.
    if (res_ninit(&state) != 0)
        return;
    for (int i = 0; i < state.nscount; ++i) {
        char address[INET_ADDRSTRLEN] = {};
        if (inet_ntop(AF_INET, &state.nsaddr_list[i].sin_addr, address, sizeof(address)))
            servers.push_back(address);
    }
    res_nclose(&state);
}

// The first "UG" route of "route -n": 0, or -5 when the tool cannot start
// or fails.
int readDefaultGateway(std::string* gateway)
{
    // "-n" keeps the addresses numeric, so no name lookups run.
    const char* argv[] = {krasys_paths::kRoute, "-n", nullptr};
    HWExec route;
    if (route.exec(GenExec::STREAM_OUT, argv, nullptr) != 0)
        return -5;
    bool found = false;
    // Every line is read, so the tool never blocks on a full pipe.
    while (const char* line = route.gets(GenExec::STREAM_OUT))
        if (!found)
            found = krasys_node::readGateway(line, gateway);
    // A gateway that was found still yields -5 when the tool's wait status is not 0.
    return route.wait() == 0 ? 0 : -5;
}

// Sets both the process-wide and the object's last error.
void logError(KRAHWMSystem& hwm, const std::string& text)
{
    setErrorMessage("%s", text.c_str());
    hwm.fsetLastError(-1, "%s", text.c_str());
}

} // namespace

KRAHWMSystem::~KRAHWMSystem() = default;

KRAHWMSystem* KRAHWMSystem::getHWM()
{
    // A function-local static: built on the first call, one instance for the process.
    static KRAHWMSystem instance;
    return &instance;
}

int KRAHWMSystem::getDisk(std::vector<KRAHNPartition>* out)
{
    // "re" opens read-only and close-on-exec, so tools started meanwhile do not inherit the table.
    kracommon_files::UniqueMountTable table(
        setmntent(krasys_paths::onNode(krasys_paths::kMtab).c_str(), "re"));
    if (!table)
        return -2;
    struct mntent entry;
    char buffer[4096];
    while (getmntent_r(table.get(), &entry, buffer, sizeof(buffer))) {
        KRAHNPartition partition;
        if (readPartition(entry, partition))
            out->push_back(partition);
    }
    // Rejected entries are skipped, so 0 can come with nothing added; out is appended to, never
    // cleared.
    return 0;
}

int KRAHWMSystem::getSystem(KRASystemInfo* info)
{
    // Memory (-3) is read before processors (-4); uname and the release file never fail the call,
    // and a failed uname leaves its fields as they were.
    int result = getMemoryInfo(info->memory, info->swap);
    if (result == 0)
        result = getOsInfo(*info);
    if (result != 0)
        return result;
    struct utsname names;
    if (uname(&names) == 0) {
        info->architecture = names.machine;
        info->osName = names.sysname;
        info->kernel = names.release;
    }
    info->osRelease = osRelease();
    return 0;
}

int KRAHWMSystem::getNetwork(KRANetwork* net)
{
    std::vector<std::string> names;
    // An interface whose statistics or details cannot be fetched is left out rather than failing
    // the call.
    if (IFace::get_list(names) != 0)
        return -5;
    for (const std::string& name : names) {
        IFace face(name);
        if (face.fetchStats() == 0 && face.fetchInfo() == 0)
            net->interfaces.push_back(interfaceOf(face));
    }
    appendNameServers(net->nameservers);
    struct utsname system;
    if (uname(&system) == 0)
        net->hostname = system.nodename;
    // The result is the gateway lookup's: interfaces, name servers and host name are filled even
    // when it returns -5.
    return readDefaultGateway(&net->defaultGateway);
}

int KRAHWMSystem::getLog(std::string* result, bool asText, const std::string& kind, long from,
                         long to, int count)
{
    std::string path, fileName;
    // An unknown kind is not an error here: path stays empty, and the open in processLogFromFile
    // then fails with -1.
    int found = getLogPath(kind, &path, &fileName);
    if (found != 0) {
        fsetLastError(found, "%s", getErrorMessage());
        return found;
    }
    // In text mode result receives the lines; otherwise result is read as a directory prefix, so
    // "dir/" with kind "krpkg" writes "dir/krpkg.log" and leaves "krpkg.log" in result.
    if (asText) {
        std::ostringstream text;
        // A positive count selects newest-first with a line limit; each written line lowers count.
        int read = processLogFromFile(path, text, from, to, count > 0, &count);
        if (read != 0)
            return read;
        *result = text.str();
        return 0;
    }
    std::string target = *result + fileName;
    // O_NOFOLLOW refuses a symbolic link as the last component; an existing file is truncated.
    int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        logError(*this, "can't open '" + target + "' : " + strerror(errno));
        return -1;
    }
    FdOutStream out(fd);
    int read = processLogFromFile(path, out, from, to, count > 0, &count);
    out.close();
    // On a read failure result keeps the directory prefix the caller gave.
    if (read != 0)
        return read;
    *result = fileName;
    return 0;
}

int KRAHWMSystem::getMemoryInfo(KRAHNSizeStatistics& memory, KRAHNSizeStatistics& swap)
{
    std::ifstream in = openOnNode(krasys_paths::kMemInfo);
    if (!in)
        return -3;
    return krasys_node::readMemInfo(in, memory, swap);
}

int KRAHWMSystem::getOsInfo(KRASystemInfo& info)
{
    std::ifstream cpus = openOnNode(krasys_paths::kCpuInfo);
    if (!cpus)
        return -4;
    krasys_node::readCpuInfo(cpus, info);
    std::ifstream stat = openOnNode(krasys_paths::kStat);
    if (!stat)
        return -4;
    info.cpuNumber = krasys_node::countProcessors(stat);
    // A stat file without processor lines counts as a failure (-4).
    if (info.cpuNumber == 0)
        return -4;
    krasys_node::computePower(info);
    return 0;
}

int KRAHWMSystem::getCPUUsage(KRAHWCPULoadStats& stats)
{
    std::ifstream in = openOnNode(krasys_paths::kStat);
    if (!in)
        return -1;
    return krasys_node::readCpuUsage(in, stats);
}

int KRAHWMSystem::getHwLoadAvg(KRASystemLoadAvg& avg)
{
    std::ifstream in = openOnNode(krasys_paths::kLoadAvg);
    if (!in)
        return -1;
    return krasys_node::readLoadAvg(in, avg);
}

int KRAHWMSystem::compareLocations(const char* a, const char* b, int* same)
{
    // A negative compare is a failure (-6) and leaves same untouched; zero sets same to 1,
    // anything positive to 0.
    int compared = compareDestLocations(a, b);
    if (compared < 0)
        return -6;
    *same = compared == 0 ? 1 : 0;
    return 0;
}

int KRAHWMSystem::getLogPath(const std::string& kind, std::string* path, std::string* fileName)
{
    path->clear();
    fileName->clear();
    if (kind == "kr") {
        // The config is owned here; a null veaccess is reported like a missing LOGFILE.
        std::unique_ptr<KRAKRConfig> config(veaccess ? veaccess->getKRConfig() : nullptr);
        const char* logFile = config ? config->getLogFile() : nullptr;
        if (!logFile) {
            setErrorMessage("cannot read VE#%d config, parameter %s", kLogNode, "LOGFILE");
            return -1;
        }
        *path = logFile;
        *fileName = "kr.log";
    } else if (kind == "krpkg") {
        *path = krasys_paths::onNode(krasys_paths::kKrpkgLog);
        *fileName = "krpkg.log";
    } else if (kind == "krpkgcache") {
        *path = krasys_paths::onNode(krasys_paths::kKrpkgCacheLog);
        *fileName = "krpkgcache.log";
    }
    return 0;
}

int KRAHWMSystem::processLogFromFile(const std::string& path, std::ostream& out, long from,
                                     long to, bool newestFirst, int* count)
{
    // Opened without the node prefix: path is already prefixed or comes from VE 0's configuration.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // Each line gets a newline and lowers count; returning false stops the walk once a
    // newest-first limit is used up, so count 3 stops after the third line, while oldest-first
    // never stops early.
    auto write = [&](const char* line, size_t length) {
        out.write(line, std::streamsize(length));
        out.put('\n');
        --*count;
        return !(newestFirst && *count == 0);
    };
    // The walker's result is returned as is; the stream is flushed even when it failed.
    int result = krasys_node::forEachLogLineIn(fd, newestFirst, from, to, write);
    close(fd);
    out.flush();
    return result;
}

int HWM::getCPUUsage(uint64_t& user, uint64_t& system, uint64_t& nice, uint64_t& idle)
{
    KRAHWCPULoadStats stats;
    int result = KRAHWMSystem::getCPUUsage(stats);
    // The fields are copied even when the read failed, so a caller checks the result first.
    user = uint64_t(stats.user);
    system = uint64_t(stats.system);
    nice = uint64_t(stats.nice);
    idle = uint64_t(stats.idle);
    return result;
}

int HWM::getHwLoadAvg(double& l1, double& l5, double& l15)
{
    KRASystemLoadAvg avg;
    int result = KRAHWMSystem::getHwLoadAvg(avg);
    l1 = avg.l1;
    // l2 and l3 carry the 5- and 15-minute averages.
    l5 = avg.l2;
    l15 = avg.l3;
    return result;
}

int HWM::compareLocations(const char* a, const char* b, int* same)
{
    return KRAHWMSystem::compareLocations(a, b, same);
}
