/*
 * Reads the figures of one VE, or of the node as VE 0, from several sources: the kernel device,
 * platform tools run on the node, commands run inside the VE through VEExec, and files opened
 * within the VE. It also reads and writes the Service VE's auto-reply files. Disk quota comes from
 * the kernel's statistics call, and the per-user and per-group entries come from three further
 * sub-commands; when the kernel answers ENOENT, the quota tool is used instead. The
 * resource-counter table and checkIP's file buffer are static, so the whole process shares them. A
 * failure sets the last error and returns a negative code.
 */
#include "sys/ve/VEInfo.h"

#include "common/AutoDestroy.h"
#include "common/ErrorMessage.h"
#include "common/FileUtils.h"
#include "common/HWExec.h"
#include "common/Logger.h"
#include "lib/clients-ve/KRASystemInfo.h"
#include "lib/request/KRAVOC.h"
#include "lib/request/KRAVOCIterator.h"
#include "lib/vemodel/KRAVEAccess.h"
#include "sys/internal/PlatformPaths.h"
#include "sys/node/KRAHWMSystem.h"
#include "sys/platform/KRLinDevice.h"
#include "sys/platform/VEExec.h"
#include "sys/platform/VEFm.h"
#include "sys/ve/internal/VEStatReaders.h"
#include "sys/ve/internal/VEStatSources.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>

using namespace krasys_vestat;

std::string VEInfo::UBCNames[VEInfo::kUBCRows];
int VEInfo::UBCIndex[VEInfo::kUBCRows] = {};
int VEInfo::UBCCount = 0;

namespace {

const char kUBCCategory[] = "ubc";
const char kQuotaText[] = "quota might not be properly initalized in VE %d";

// The in-VE commands' line buffer.
const int kLineBuffer = 8192;

// Space figures of the kernel come in bytes and are reported in KiB, rounded up.
uint64_t kibOf(uint64_t bytes)
{
    // Rounds up to whole KiB. For example, 1025 bytes gives 1 + 1 = 2 KiB, and 2048 bytes gives
    // exactly 2.
    return bytes / 1024 + (bytes % 1024 != 0);
}

VENetTransferInfo transferOf(const NetTransferLine& line)
{
    VENetTransferInfo info;
    info.inBytes = line.inBytes;
    info.inPackets = line.inPackets;
    info.outBytes = line.outBytes;
    info.outPackets = line.outPackets;
    return info;
}

// ---- quota from the kernel
// The statistics area (sub-command 10), the per-user and per-group
// sub-commands, and one entry of sub-command 1.
constexpr int kUgidEntries = 1, kUgidGrace = 3, kUgidSummary = 5;
// The size of one packed entry, matching the offsets ugidEntryOf reads: the last field starts at
// 48 and is 4 bytes long.
constexpr size_t kUgidEntrySize = 52;
// More entries than this is no count a kernel keeps: refused before the
// buffer is made.
constexpr int32_t kMaxUgidCount = 1000000;
// Extra room beyond the count reported a moment earlier, so entries added in between still fit.
constexpr int kUgidSpare = 100;
constexpr int32_t kUgidOn = 2;

int quotaFailure(int veid)
{
    setErrorMessage(kQuotaText, veid);
    return -4;
}

int kernelQuotaStat(int veid, VEQuotaInfo& info)
{
    unsigned char area[kKRLinQuotaStatAreaSize] = {};
    // Fields are read at fixed little-endian offsets with no padding, so the 64-bit used-space
    // value sits at offset 20, right after the 4-byte time.
    KRLinQuotaStatRecord record = {kKRLinQuotaStatSubcommand, veid, area, 0};
    if (krLinDeviceCall(kKRLinQuotaStatCommand, &record) < 0)
        return -1;
    info.spaceHard = kibOf(le64(area + 0));
    info.spaceSoft = kibOf(le64(area + 8));
    info.spaceTime = le32(area + 16);
    info.spaceUsed = kibOf(le64(area + 20));
    info.inodesHard = le32(area + 28);
    info.inodesSoft = le32(area + 32);
    info.inodesTime = le32(area + 36);
    info.inodesUsed = le32(area + 40);
    info.spaceExpire = le32(area + 44);
    info.inodesExpire = le32(area + 48);
    return 0;
}

ugidQuotaInfo ugidEntryOf(const unsigned char* entry)
{
    ugidQuotaInfo item;
    item.id = int32_t(le32(entry + 0));
    item.type = int32_t(le32(entry + 4));
    item.spaceHard = kibOf(le64(entry + 8));
    item.spaceSoft = kibOf(le64(entry + 16));
    item.spaceTime = le32(entry + 24);
    item.spaceUsed = kibOf(le64(entry + 28));
    item.inodesHard = le32(entry + 36);
    item.inodesSoft = le32(entry + 40);
    item.inodesTime = le32(entry + 44);
    item.inodesUsed = le32(entry + 48);
    return item;
}

// Sub-commands 5, 3 and 1 in turn: 0, or -4.
int kernelUgidQuota(int veid, ugidinfo& ugid)
{
    unsigned char summary[12] = {};
    if (krLinQuotaUgidCall(kUgidSummary, veid, 0, 0, summary) < 0)
        return quotaFailure(veid);
    ugid.ugidLimit = int32_t(le32(summary + 0));
    ugid.ugidCount = int32_t(le32(summary + 4));
    ugid.ugidFlags = int32_t(le32(summary + 8));
    // When the quota is off, empty or unlimited, this returns success with items left empty and
    // the grace fields left as the caller had them.
    if (!(ugid.ugidFlags & kUgidOn) || ugid.ugidCount == 0 || ugid.ugidLimit == 0)
        return 0;
    unsigned char grace[20] = {};
    if (krLinQuotaUgidCall(kUgidGrace, veid, 0, 0, grace) < 0)
        return quotaFailure(veid);
    ugid.userSpaceGrace = int32_t(le32(grace + 0));
    ugid.userInodesGrace = int32_t(le32(grace + 4));
    // Bytes 8 to 11 of the grace answer are skipped; the group values start at 12.
    ugid.groupSpaceGrace = int32_t(le32(grace + 12));
    ugid.groupInodesGrace = int32_t(le32(grace + 16));
    if (ugid.ugidCount < 0 || ugid.ugidCount > kMaxUgidCount)
        return quotaFailure(veid);
    // For example, a count of 40 gives 140 entries, which is 7280 bytes zero-initialised. The size
    // is computed in size_t, and a failed allocation reports -4 instead of throwing.
    int capacity = ugid.ugidCount + kUgidSpare;
    std::unique_ptr<unsigned char[]> entries(
        new (std::nothrow) unsigned char[size_t(capacity) * kUgidEntrySize]());
    if (!entries)
        return quotaFailure(veid);
    int count = krLinQuotaUgidCall(kUgidEntries, veid, 0, capacity, entries.get());
    if (count < 0)
        return quotaFailure(veid);
    // The kernel writes no more than it was given room for; an answer
    // beyond it is read only as far as the buffer goes.
    count = std::min(count, capacity);
    for (int i = 0; i < count; ++i)
        ugid.items.push_back(ugidEntryOf(entries.get() + size_t(i) * kUgidEntrySize));
    return 0;
}

// ---- quota from the platform's quota tool, where the kernel keeps none
int toolQuota(int veid, VEQuotaInfo& info, int withUgid)
{
    const std::string id = std::to_string(veid);
    const char* argv[] = {krasys_paths::kKrquota,    "-b",   "-q", "show", id.c_str(),
                          withUgid ? "-t" : nullptr, nullptr};
    HWExec tool;
    if (tool.exec(GenExec::STREAM_OUT, argv, nullptr) != 0)
        return quotaFailure(veid);
    int index = 0;
    while (const char* line = tool.gets(GenExec::STREAM_OUT))
        readQuotaToolLine(index++, line, info, withUgid != 0);
    // Exit code 10 is the tool's "quota shown, nothing more to report".
    int status = tool.wait();
    // Any other exit, a signal, or a failed wait counts as a quota failure.
    bool shown = status == 0 || (status > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 10);
    return shown ? 0 : quotaFailure(veid);
}

// ---- auto-reply texts
const char kSmtpPrefix[] = "response:";
// Subtracting the terminator leaves the 9 characters of "response:".
const size_t kSmtpPrefixLength = sizeof(kSmtpPrefix) - 1;
const int kRespondLimit = 1000000;

// One path component of letters, digits, '_', '.' and '-', not hidden.
bool validServiceName(const char* service)
{
    // A leading '.' is refused, which excludes "." and "..". Since '/' is not an allowed character
    // either, a name such as "../x" can never leave the reply directory.
    if (!service || !*service || service[0] == '.')
        return false;
    for (const char* c = service; *c; ++c)
        if (!isalnum(static_cast<unsigned char>(*c)) && !strchr("_.-", *c))
            return false;
    return true;
}

bool isSmtp(const char* service)
{
    return strcmp(service, "smtp") == 0;
}

std::string respondPath(const char* service)
{
    if (isSmtp(service))
        return krasys_paths::kVESmtpRespond;
    if (strcmp(service, "http") == 0)
        return krasys_paths::kVEHttpRespond;
    // For example, service "ftp" yields the reply directory, then "ftp", then the suffix.
    return std::string(krasys_paths::kVERespondDir) + service + krasys_paths::kVERespondSuffix;
}

// The Service VE and the file of service in it: 0, -5 (no Service VE, the
// last error empty) or -1 (an invalid name).
int respondFile(const char* service, std::unique_ptr<KRAVECore>& serviceVE, std::string& path)
{
    // The returned VE is owned by serviceVE. The Service VE is checked before the name, so without
    // VE 1 even an invalid name yields -5.
    serviceVE.reset(veaccess ? veaccess->getVE(1) : nullptr);
    if (!serviceVE) {
        setErrorMessage("%s", "");
        return -5;
    }
    if (!validServiceName(service)) {
        setErrorMessage("invalid service name \"%s\"", service ? service : "");
        return -1;
    }
    path = respondPath(service);
    return 0;
}

} // namespace

std::string* VEInfo::getUBCNames()
{
    // A load that keeps no row leaves UBCCount at 0, so the next call reads the vocabulary again.
    if (UBCCount != 0)
        return UBCNames;
    int counters = krLinUbstatCall(kKRLinCounterCount, 0, 0, nullptr, 0);
    auto_destroy<KRAVOC> voc(KRAVOC::getVOC());
    std::unique_ptr<KRAVOCIterator> cursor(voc.get() ? voc->readCategory(kUBCCategory) : nullptr);
    if (!cursor)
        return nullptr;
    int rows = 0;
    do {
        std::string name;
        int index = 0;
        // Inside this do-while, continue jumps to the nextParameter test, so a skipped parameter
        // still advances the cursor. Parameters without a name or a "data" index, or whose index
        // lies beyond the kernel's counter count, are dropped.
        if (cursor->getID(&name) != 0 || cursor->getValue(&index, "data") != 0 || index >= counters)
            continue;
        if (rows == kUBCRows) {
            debug(KRA_LOG_WARNING, "resource counter %s left out: the table holds %d", name.c_str(),
                  kUBCRows);
            continue;
        }
        // The row order is the vocabulary's order, and UBCIndex maps each row to the kernel's
        // counter position.
        UBCNames[rows] = name;
        UBCIndex[rows] = index;
        ++rows;
    } while (cursor->nextParameter() == 0);
    UBCCount = rows;
    return UBCNames;
}

int VEInfo::getNetTransfersBlock(VENetTransfersBlock& transfers)
{
    return runTrafficTool(-1, [&transfers](const NetTransferLine& line) {
        // Each line is stored under its VE and traffic class, and a repeated pair overwrites the
        // earlier one.
        transfers[line.veid][line.trafficClass] = transferOf(line);
    });
}

int VEInfo::getNetTransfers(int veid, VENetTransfers& transfers)
{
    return runTrafficTool(veid, [&transfers](const NetTransferLine& line) {
        transfers[line.trafficClass] = transferOf(line);
    });
}

int VEInfo::getNetTransfers(const KRAVECore& ve, VENetTransfers& transfers)
{
    return getNetTransfers(ve.veid(), transfers);
}

int VEInfo::getQuotaInfo(int veid, VEQuotaInfo& info, int withUgid)
{
    if (kernelQuotaStat(veid, info) != 0)
        return errno == ENOENT ? toolQuota(veid, info, withUgid) : quotaFailure(veid);
    // On the kernel path, the per-user and per-group quota comes from the kernel sub-commands; on
    // the tool path, the tool's -t output supplies it.
    return withUgid ? kernelUgidQuota(veid, info.ugid) : 0;
}

int VEInfo::getQuotaInfo(const KRAVECore& ve, VEQuotaInfo& info, int withUgid)
{
    return getQuotaInfo(ve.veid(), info, withUgid);
}

std::string VEInfo::getQuotaPath(const KRAVECore& ve)
{
    return krasys_paths::kQuotaFilePrefix + std::to_string(ve.veid());
}

int VEInfo::getCpuInfo(const KRAVECore&, VECpuInfo& info)
{
    info.power = 500;
    return 0;
}

int VEInfo::getVECPUInfo(int veid, VeCPU& cpu)
{
    // The clock from the node's whole description, memory read first: a node
    // without /proc/meminfo answers its code.
    return readVECpu(
        veid, [](KRASystemInfo& node) { return KRAHWMSystem().getSystem(&node); }, cpu);
}

int VEInfo::getVECPUInfo(const KRAVECore& ve, VeCPU& cpu)
{
    return getVECPUInfo(ve.veid(), cpu);
}

int VEInfo::getVELoadAvg(int veid, VELoadAvg& load)
{
    // The node has no kernel load record, so VE 0 uses the hardware reader and returns that
    // reader's code.
    if (veid == 0)
        return HWM::getHwLoadAvg(load.l1, load.l2, load.l3);
    KernelLoad figures;
    if (kernelLoad(veid, figures) != 0) {
        // errno is read right after the failed kernelLoad call, before anything else can change
        // it.
        setErrorMessage("cannot get loadavg : %s", strerror(errno));
        return -13;
    }
    load.l1 = figures.load[0];
    load.l2 = figures.load[1];
    load.l3 = figures.load[2];
    return 0;
}

int VEInfo::getVELoadAvg(const KRAVECore& ve, VELoadAvg& load)
{
    return getVELoadAvg(ve.veid(), load);
}

int VEInfo::getHostname(const KRAVECore& ve, std::string& name)
{
    const char* argv[] = {krasys_paths::kVEHostname, nullptr};
    VEExec runner(&ve, kLineBuffer);
    const char* line = nullptr;
    // Only the first output line is examined; a failed start and an empty output both end in -9.
    if (runner.exec(GenExec::STREAM_OUT, argv, nullptr) == 0)
        line = runner.gets(GenExec::STREAM_OUT);
    if (!line || !readHostname(line, name)) {
        setErrorMessage("cannot execute hostname in VE %d", ve.veid());
        return -9;
    }
    return 0;
}

int VEInfo::getProcessCountInfo(const KRAVECore& ve, VEProcessCountInfo& counts)
{
    // The "h" flag drops the header, and "-eo stat" prints only each process's state column.
    const char* argv[] = {krasys_paths::kVEPs, "xah", "-eo", "stat", nullptr};
    VEExec runner(&ve, kLineBuffer);
    return countProcesses(runner, argv, ve.veid(), true, counts);
}

int VEInfo::getUsersCount(const KRAVECore& ve, int& count)
{
    const char* root = ve.getVERoot();
    if (!root || !*root)
        return -5;
    // Read from a descriptor of the VE's own file: the system library's
    // utmpname would follow a link out of the VE or hang on a FIFO.
    int fd = VEFm::open(ve, krasys_paths::kVEUtmp, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    int users = 0;
    if (fd >= 0) {
        struct utmp record;
        // Reading stops at the first short read, so a trailing partial record is ignored. A file
        // that cannot be opened still returns 0, with a count of 0.
        while (read(fd, &record, sizeof(record)) == ssize_t(sizeof(record)))
            if (record.ut_type == USER_PROCESS && record.ut_user[0] != '\0')
                ++users;
        close(fd);
    }
    count = users;
    return 0;
}

int VEInfo::getUptime(const KRAVECore& ve, double& seconds)
{
    const char* argv[] = {krasys_paths::kVECat, krasys_paths::kVEUptime, nullptr};
    VEExec runner(&ve, kLineBuffer);
    if (runner.exec(GenExec::STREAM_OUT, argv, nullptr) != 0) {
        setErrorMessage("error opening /proc/uptime for VE %d", ve.veid());
        return -18;
    }
    // Only the first line is parsed; its first number is the uptime in seconds.
    const char* line = runner.gets(GenExec::STREAM_OUT);
    if (!line || !readUptime(line, seconds)) {
        setErrorMessage("error parsing /proc/uptime output for VE %d", ve.veid());
        return -19;
    }
    return 0;
}

int VEInfo::set_responder(const char* service, const KRAVECore&, const std::string& text)
{
    std::unique_ptr<KRAVECore> serviceVE;
    std::string path;
    int found = respondFile(service, serviceVE, path);
    if (found != 0)
        return found;
    // An smtp reply is stored with the "response:" prefix, so the text "away" is written as
    // "response:away". The ve argument plays no part; the file always lives in VE 1.
    const std::string content = isSmtp(service) ? kSmtpPrefix + text : text;
    if (VEFm::str2file(*serviceVE, content, path.c_str()) != 0) {
        setErrorMessage("write respond file \"%s\" : %m", path.c_str());
        return -1;
    }
    return 0;
}

int VEInfo::get_responder(const char* service, const KRAVECore&, std::string& text)
{
    std::unique_ptr<KRAVECore> serviceVE;
    std::string path;
    int found = respondFile(service, serviceVE, path);
    if (found != 0)
        return found;
    std::string content;
    // kRespondLimit caps how much of the file is read.
    if (VEFm::file2str(*serviceVE, path.c_str(), content, kRespondLimit) != 0) {
        setErrorMessage("read respond file \"%s\" : %m", path.c_str());
        return -1;
    }
    if (!isSmtp(service)) {
        text = content;
        return 0;
    }
    // An smtp file must begin with the prefix, which is stripped before the text is returned.
    if (content.compare(0, kSmtpPrefixLength, kSmtpPrefix) != 0) {
        setErrorMessage("broken respond file \"%s\"", path.c_str());
        return -1;
    }
    text = content.substr(kSmtpPrefixLength);
    return 0;
}

int VEInfo::checkIP(const char* address, int* veid)
{
    // Kept for the process: the list is read on every call.
    static char* buffer = nullptr;
    // The buffer and its capacity persist across calls and are reused by readFullFile, so callers
    // must not run this concurrently.
    static int capacity = 0;
    int length =
        readFullFile(krasys_paths::onNode(krasys_paths::kVEInfo).c_str(), &buffer, &capacity);
    if (length < 0)
        return -1;
    // The file is read even when address is null, so a null address still reports -1 for an
    // unreadable list and otherwise 0.
    return address ? findAddressOwner(buffer, address, veid) : 0;
}
