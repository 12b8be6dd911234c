// The repair mode of VECtl, and KRAVECore::repair_helper, which builds the
// repair VE: the VE object's own operation, defined here beside the VE
// control it drives.
#include "common/AgentPaths.h"
#include "common/ErrorMessage.h"
#include "common/FileDescriptors.h"
#include "common/FileUtils.h"
#include "common/internal/UniqueHandle.h"
#include "lib/vemodel/KRAVEAccess.h"
#include "lib/vemodel/KRAVEDirect.h"
#include "lib/vemodel/KRAVEStateNames.h"
#include "sys/internal/ConfinedPaths.h"
#include "sys/internal/PlatformPaths.h"
#include "sys/platform/VEFm.h"
#include "sys/platform/VELock.h"
#include "sys/ve/VECtl.h"
#include "sys/ve/VEInfo.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>

namespace {

using kracommon_files::UniqueFd;

constexpr int kFirstRepairId = 10000000;
// Added to the repair VE's used blocks and inodes to form its disk limits.
constexpr long long kDiskSpare = 10000;
// VE types and lock transitions of the repair mode.
constexpr int kRegular = 1, kRepair = 4, kRepaired = 5;
constexpr int kLocked = 1, kStartingRepair = 11, kStoppingRepair = 12;
// Beyond this an account file is no account file.
constexpr size_t kCopyLimit = 64 << 20;

int cannotRead(int veid, const char* parameter)
{
    setErrorMessage("cannot read VE#%d config, parameter %s", veid, parameter);
    return -5;
}

int cannotWrite(int veid)
{
    setErrorMessage("cannot write VE#%d config", veid);
    return -6;
}

int cannotLock(int veid)
{
    setErrorMessage("can not lock VE#%d", veid);
    return -35;
}

bool offlineManaged(const KRAVECore& ve)
{
    const char* value = ve.getOfflineManagement();
    return value && strcmp(value, "yes") == 0;
}

// The VE the default access knows as veid; null when none.
std::unique_ptr<KRAVECore> knownVE(int veid)
{
    return std::unique_ptr<KRAVECore>(veaccess ? veaccess->getVE(veid) : nullptr);
}

template <class List>
void copyItems(const List& from, List& to)
{
    // An item this process cannot store (a parameter without definition) is left out.
    for (auto it = from.begin(); it != from.end(); ++it)
        to.push_back(*it);
}

// A text value of the broken VE onto the new one, when it has one.
void copyText(const char* value, KRAVECore& to, int (KRAVECore::*set)(const char*))
{
    if (value)
        (to.*set)(value);
}

// The new identifier, reserved by its lock for as long as this lives.
struct Reservation {
    std::unique_ptr<KRAVECore> ve;
    std::unique_ptr<VELock> lock; // released before the VE goes
};

// The lowest free identifier from the first repair identifier on whose lock
// this process gets; an identifier another process holds is skipped. -1
// without a free one; -35 when a lock cannot be made at all (every further
// identifier would fail alike).
int reserve(Reservation& reserved)
{
    for (int start = kFirstRepairId;;) {
        std::unique_ptr<KRAVECore> ve(veaccess ? veaccess->getFreeVE(start) : nullptr);
        if (!ve)
            return -1;
        auto lock = std::make_unique<VELock>(*ve, kLocked);
        int locked = lock->lock();
        if (locked < 0)
            return cannotLock(ve->veid());
        if (locked == 0) {
            reserved.ve = std::move(ve);
            reserved.lock = std::move(lock);
            return 0;
        }
        start = ve->veid() + 1;
    }
}

// A VE's file tree as the node sees it: a stand-in VE rooted there, so that
// the confined file operations resolve every path and link inside it.
std::unique_ptr<KRAVECore> treeOf(const char* privateArea)
{
    std::unique_ptr<KRAVECore> tree(KRAVEAccess::getNewVE(0));
    if (tree)
        tree->setVERootVar((std::string(privateArea) + krasys_paths::kTreeInPrivate).c_str());
    return tree;
}

// A regular file of a tree: its text and permission bits.
bool readInTree(const KRAVECore& tree, const char* path, std::string& text, mode_t& mode)
{
    UniqueFd fd(VEFm::open(tree, path, O_RDONLY | O_CLOEXEC));
    struct stat info;
    if (fd.get() < 0 || fstat(fd.get(), &info) != 0 ||
        static_cast<size_t>(info.st_size) > kCopyLimit)
        return false;
    mode = info.st_mode & 07777;
    char buffer[8192];
    for (;;) {
        int count = Read(fd.get(), buffer, sizeof(buffer));
        if (count < 0 || text.size() + static_cast<size_t>(count) > kCopyLimit)
            return false;
        text.append(buffer, static_cast<size_t>(count));
        if (count < static_cast<int>(sizeof(buffer)))
            return true;
    }
}

// Writes a regular file of a tree whole and gives it mode (no umask applies).
bool writeInTree(const KRAVECore& tree, const char* path, const std::string& text, mode_t mode)
{
    UniqueFd fd(VEFm::open(tree, path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    const int size = static_cast<int>(text.size());
    return fd.get() >= 0 && Write(fd.get(), text.data(), size) == size &&
           fchmod(fd.get(), mode) == 0;
}

// The accounts and the message of the day of the repair VE; each copy that
// fails is left out. The broken VE's files are read inside its own tree: a
// link there to a node file finds the VE's file of that name, or nothing.
void copyAccounts(const char* brokenPrivate, const char* newPrivate)
{
    std::unique_ptr<KRAVECore> from(treeOf(brokenPrivate));
    std::unique_ptr<KRAVECore> to(treeOf(newPrivate));
    if (!from || !to)
        return;
    for (const char* path :
         {krasys_paths::kVEPasswd, krasys_paths::kVEShadow, krasys_paths::kVEGroup}) {
        std::string text;
        mode_t mode = 0;
        if (readInTree(*from, path, text, mode))
            writeInTree(*to, path, text, mode);
    }
    std::string motd;
    if (file2str(getAgentEtcPath(krasys_paths::kMotdSample), motd) == 0)
        writeInTree(*to, krasys_paths::kVEMotd, motd, 0644);
}

// The repair mount and umount scripts from the node's samples.
bool installScripts(const KRAVECore& ve)
{
    const std::pair<const char*, const char*> scripts[] = {
        {"mount", krasys_paths::kMountRepairSample}, {"umount", krasys_paths::kUmountRepairSample}};
    for (const auto& [name, sample] : scripts) {
        std::string text;
        if (file2str(krasys_paths::onNode(sample).c_str(), text) != 0 ||
            VECtl::setScript(ve, name, text) != 0)
            return false;
    }
    return true;
}

// The new VE's configuration before it is created: resource parameters of
// the repair sample, network identity and settings of the broken VE. -5 or
// -6 with the text; *offline tells whether the broken VE was managed offline.
int fillConfig(const KRAVECore& broken, KRAVECore& ve, bool* offline)
{
    std::unique_ptr<KRAVEConfig> sample(
        KRAVEAccess::direct() ? KRAVEAccess::direct()->getVEConfigByPath(
                                    krasys_paths::onNode(krasys_paths::kRepairSampleConfig).c_str())
                              : nullptr);
    if (!sample)
        return cannotRead(0, "(all)");
    copyItems(sample->qos, ve.qos);
    copyItems(broken.ipAddresses, ve.ipAddresses);
    copyItems(broken.rates, ve.rates);
    copyItems(broken.nameservers, ve.nameservers);
    copyItems(broken.searchDomains, ve.searchDomains);
    KRATemplate osTemplate = broken.getOSTemplate();
    if (!osTemplate.name || !*osTemplate.name)
        return cannotRead(broken.veid(), "OSTEMPLATE");
    ve.setOSTemplate(osTemplate);
    copyText(broken.getClassID(), ve, &KRAVECore::setClassID);
    copyText(broken.getHostname(), ve, &KRAVECore::setHostname);
    copyText(broken.getOnBoot(), ve, &KRAVECore::setOnBoot);
    copyText(broken.getRateBound(), ve, &KRAVECore::setRateBound);
    copyText(broken.getOfflineManagement(), ve, &KRAVECore::setOfflineManagement);
    *offline = offlineManaged(broken);
    return veaccess->saveVEConfig(ve, false) == 0 ? 0 : cannotWrite(ve.veid());
}

// The repair VE's disk limits: its own use plus a margin.
int setDiskLimits(KRAVECore& ve)
{
    VEQuotaInfo quota;
    if (int failed = VEInfo::getQuotaInfo(ve, quota, 0))
        return failed;
    const long long space = static_cast<long long>(quota.spaceUsed) + kDiskSpare;
    const long long inodes = static_cast<long long>(quota.inodesUsed) + kDiskSpare;
    ve.qos.insert(KRAQOS("DISKSPACE", space, space, 2));
    ve.qos.insert(KRAQOS("DISKINODES", inodes, inodes, 2));
    return veaccess->saveVEConfig(ve, false) == 0 ? 0 : cannotWrite(ve.veid());
}

// After the new VE was created and before the broken VE names it, a failure
// would leave it behind with nothing pointing at it: it goes, and the
// failure's code stays.
int dropCreated(const KRAVECore& ve, int failure)
{
    std::string text = getErrorMessage();
    VECtl::killVE(ve, 1);
    setErrorMessage("%s", text.c_str());
    return failure;
}

// The repair VE named in the type of a VE in repair mode. A name that is no
// VE of its own (none, the node itself, the VE itself) gives none: a damaged
// configuration must not lead the kill of stopRepair to the node or the VE.
struct RepairPartner {
    explicit RepairPartner(const KRAVECore& broken)
    {
        const int veid = broken.getType().getParameter();
        if (veid > 0 && veid != broken.veid())
            ve = knownVE(veid);
    }
    bool exists() const { return ve && ve->isExisted(); }
    std::unique_ptr<KRAVECore> ve;
};

} // namespace

int KRAVECore::repair_helper()
{
    if (!veaccess)
        return -1;
    Reservation reserved;
    if (int failed = reserve(reserved))
        return failed;
    KRAVECore& fresh = *reserved.ve;
    const int newId = fresh.veid();
    bool offline = false;
    if (int failed = fillConfig(*this, fresh, &offline))
        return failed;
    const KRATemplate osTemplate = getOSTemplate();
    if (int failed = VECtl::create(newId, osTemplate, 1))
        return failed;

    std::unique_ptr<KRAVECore> created(KRAVEAccess::direct() ? KRAVEAccess::direct()->getVE(newId)
                                                             : nullptr);
    if (!created)
        return dropCreated(fresh, cannotRead(newId, "(all)"));
    const KRAVEType before = getType();
    if (int failed = veaccess->changeVEType(*this, KRAVEType(kRepaired, newId))) {
        setType(before);
        return dropCreated(*created, failed);
    }
    created->setType(KRAVEType(kRepair, veid()));
    if (int failed = setDiskLimits(*created))
        return failed;

    const char* newPrivate = created->getVEPrivate();
    const char* brokenPrivate = getVEPrivate();
    if (!newPrivate || !*newPrivate)
        return cannotRead(newId, "VE_PRIVATE");
    if (!brokenPrivate || !*brokenPrivate)
        return cannotRead(veid(), "VE_PRIVATE");
    copyAccounts(brokenPrivate, newPrivate);
    if (!installScripts(*created)) {
        setErrorMessage("error copying passwd files from VE %d to VE %d", veid(), newId);
        return -25;
    }
    if (offline && VECtl::setOfflineManagement(*this, 0, 1) != 0) {
        std::string text = getErrorMessage();
        setErrorMessage("unset offline management: %s", text.c_str());
        return -25;
    }
    return VECtl::start(*created, 1);
}

int VECtl::repair(KRAVECore& ve, int /*skiplock*/)
{
    VELock lock(ve, kStartingRepair);
    if (lock.lock() != 0)
        return cannotLock(ve.veid());
    if (ve.getType().isSpecial()) {
        if (ve.getType() != kRepaired) {
            setErrorMessage("cannot repair VE %d of special type %s", ve.veid(),
                            getVETypeString(ve.getType().getType()));
            return -25;
        }
        // Resumed when the repair VE is still there and starts; otherwise
        // the old repair mode ends and a new repair VE is built.
        RepairPartner partner(ve);
        if (partner.exists()) {
            if (start(*partner.ve, 1) == 0)
                return 0;
            if (int failed = stopRepair(ve, 1))
                return failed;
        }
    }
    if (!ve.isExisted())
        return -21;
    if (ve.isRunning())
        if (int failed = stop(ve, 1, false))
            return failed;
    if (int failed = ve.repair_helper()) {
        std::string text = getErrorMessage();
        stopRepair(ve, 1);
        setErrorMessage("%s", text.c_str());
        return failed;
    }
    return 0;
}

int VECtl::stopRepair(KRAVECore& ve, int locked)
{
    VELock lock(ve, kStoppingRepair);
    if (!locked && lock.lock() != 0)
        return cannotLock(ve.veid());
    if (ve.getType() != kRepaired)
        return 0;
    RepairPartner partner(ve);
    const bool offline = partner.ve && offlineManaged(*partner.ve);
    if (partner.exists())
        if (int failed = killVE(*partner.ve, locked))
            return failed;
    if (!veaccess)
        return -1;
    if (int failed = veaccess->changeVEType(ve, KRAVEType(kRegular, -1)))
        return failed;
    if (offline && setOfflineManagement(ve, 1, 1) != 0) {
        std::string text = getErrorMessage();
        setErrorMessage("set offline management: %s", text.c_str());
        return -25;
    }
    return 0;
}
