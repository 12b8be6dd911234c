// The management interfaces as compiled: every operation's exact type (a
// changed signature fails to compile here), the slot order of each
// interface's own operations and of the request options it inherits, and
// which interfaces the functionality registry can hand out.
//
// Under the Itanium C++ ABI that g++ and clang use, a pointer to a virtual
// member function holds 1 + the function's byte offset in the virtual table
// of the class that declares it, so the offsets of one class's operations
// ascend exactly when the slots follow the declared order.
#include "lib/request/KRABackup.h"
#include "lib/request/KRABackupStorage.h"
#include "lib/request/KRADBM.h"
#include "lib/request/KRADev.h"
#include "lib/request/KRAFTPC.h"
#include "lib/request/KRAFWM.h"
#include "lib/request/KRAFileManager.h"
#include "lib/request/KRAFileTransfer.h"
#include "lib/request/KRAGlobal.h"
#include "lib/request/KRAHTTPC.h"
#include "lib/request/KRAHWM.h"
#include "lib/request/KRAHWNodeManagement.h"
#include "lib/request/KRAMailc.h"
#include "lib/request/KRAMailerc.h"
#include "lib/request/KRAMigrator.h"
#include "lib/request/KRAMonitor.h"
#include "lib/request/KRANBH.h"
#include "lib/request/KRAOperations.h"
#include "lib/request/KRAPackageManager.h"
#include "lib/request/KRAProc.h"
#include "lib/request/KRAProcessMonitor.h"
#include "lib/request/KRAProgManagement.h"
#include "lib/request/KRAResource.h"
#include "lib/request/KRASEM.h"
#include "lib/request/KRASEMEventMonitor.h"
#include "lib/request/KRASnapshot.h"
#include "lib/request/KRASystem.h"
#include "lib/request/KRATBS.h"
#include "lib/request/KRATEM.h"
#include "lib/request/KRATicketm.h"
#include "lib/request/KRAUGM.h"
#include "lib/request/KRAVEAction.h"
#include "lib/request/KRAVEInfo.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// The table offset of a virtual member function; -1 for a non-virtual one.
// The explicit template argument is the operation's exact type.
template <class M>
std::ptrdiff_t slot(M member)
{
    // The explicit template argument names the exact type, which selects one overload of a name
    // such as KRAVEAction::set and fails to compile if no declaration has that type. The assertion
    // keeps the two-word layout, function word plus this adjustment, that the copy below relies
    // on.
    static_assert(sizeof(M) == 2 * sizeof(std::uintptr_t), "Itanium member function pointer");
    std::uintptr_t raw[2];
    // Copied into words rather than cast, since a member function pointer cannot be converted to
    // an integer. raw[0] is the function address or the odd slot value, and raw[1] is the
    // adjustment, which is not used.
    std::memcpy(raw, &member, sizeof(raw));
    // An odd first word marks a virtual function and holds 1 + offset, so with 8-byte entries the
    // third slot is stored as 17 and gives 16. Function addresses are even under this ABI, so a
    // non-virtual function gives -1.
    return (raw[0] & 1) ? static_cast<std::ptrdiff_t>(raw[0] - 1) : -1;
}

// The eleven request options of KRARequestModificator<T>, in their order.
template <class T>
std::vector<std::ptrdiff_t> optionSlots()
{
    using Options = KRARequestModificator<T>;
    // Each option's type is spelled out, so changing an option's signature fails to compile here.
    // The pointers have type Options::*, so the offsets are in the table of
    // KRARequestModificator<T>. The list order is the order the slots must follow.
    return {
        slot<int (Options::*)()>(&Options::beginTransaction),
        slot<int (Options::*)(KRARequestHandler*)>(&Options::endTransaction),
        slot<T* (Options::*)(KRARequestHandler*, KRATaskId*)>(&Options::async),
        slot<T* (Options::*)(int, bool)>(&Options::timeout),
        slot<T* (Options::*)(const std::string&, bool)>(&Options::remote),
        slot<T* (Options::*)(int)>(&Options::priority),
        slot<T* (Options::*)()>(&Options::exclusive),
        slot<T* (Options::*)(KRAConnection*)>(&Options::connect),
        slot<T* (Options::*)(bool)>(&Options::progress),
        slot<T* (Options::*)(bool)>(&Options::log),
        slot<T* (Options::*)()>(&Options::getThis),
    };
}

// name is shown by SCOPED_TRACE on failure. operations lists the interface's own operations in
// declared order, and options lists those it inherits.
struct InterfaceRow {
    const char* name;
    std::vector<std::ptrdiff_t> operations;
    std::vector<std::ptrdiff_t> options;
};

// Every offset is a virtual slot and each lies after the one before.
void expectAscending(const std::vector<std::ptrdiff_t>& slots)
{
    // An ASSERT here returns only from this helper; the caller goes on to the next list.
    ASSERT_FALSE(slots.empty());
    // Only the first offset needs this check. The strict ascent below puts every later offset
    // above it, and a -1 from a non-virtual function later in the list breaks the ascent.
    EXPECT_GE(slots[0], 0);
    for (size_t i = 1; i < slots.size(); ++i)
        EXPECT_LT(slots[i - 1], slots[i]) << "operation " << i + 1;
}

// The common shape: abstract, a virtual destructor, the options as a base,
// and KRAFunctional exactly for the areas the registry serves.
template <class T, bool served>
constexpr bool hasInterfaceShape()
{
    // served is compared with ==, so an interface marked false must not derive from KRAFunctional
    // either. All four checks run at compile time through the assertions below.
    return std::is_abstract<T>::value && std::has_virtual_destructor<T>::value &&
           std::is_base_of<KRARequestModificator<T>, T>::value &&
           std::is_base_of<KRAFunctional, T>::value == served;
}

// A failing assertion stops the build, and its message names the interface. There are 33 entries,
// one for each row of interfaces() and in the same order. Eleven are marked served: KRAVEAction,
// KRAHWM, KRASystem, KRAFileManager, KRAProgManagement, KRAPackageManager, KRASnapshot, KRADev,
// KRABackup, KRABackupStorage and KRAMigrator.
static_assert(hasInterfaceShape<KRAHWNodeManagement, false>(), "KRAHWNodeManagement");
static_assert(hasInterfaceShape<KRAGlobal, false>(), "KRAGlobal");
static_assert(hasInterfaceShape<KRAVEInfo, false>(), "KRAVEInfo");
static_assert(hasInterfaceShape<KRAVEAction, true>(), "KRAVEAction");
static_assert(hasInterfaceShape<KRASEM, false>(), "KRASEM");
static_assert(hasInterfaceShape<KRAHWM, true>(), "KRAHWM");
static_assert(hasInterfaceShape<KRASystem, true>(), "KRASystem");
static_assert(hasInterfaceShape<KRAResource, false>(), "KRAResource");
static_assert(hasInterfaceShape<KRAMonitor, false>(), "KRAMonitor");
static_assert(hasInterfaceShape<KRAProcessMonitor, false>(), "KRAProcessMonitor");
static_assert(hasInterfaceShape<KRASEMEventMonitor, false>(), "KRASEMEventMonitor");
static_assert(hasInterfaceShape<KRAProc, false>(), "KRAProc");
static_assert(hasInterfaceShape<KRADBM, false>(), "KRADBM");
static_assert(hasInterfaceShape<KRAOperations, false>(), "KRAOperations");
static_assert(hasInterfaceShape<KRAFileTransfer, false>(), "KRAFileTransfer");
static_assert(hasInterfaceShape<KRAFileManager, true>(), "KRAFileManager");
static_assert(hasInterfaceShape<KRAUGM, false>(), "KRAUGM");
static_assert(hasInterfaceShape<KRAProgManagement, true>(), "KRAProgManagement");
static_assert(hasInterfaceShape<KRATEM, false>(), "KRATEM");
static_assert(hasInterfaceShape<KRAPackageManager, true>(), "KRAPackageManager");
static_assert(hasInterfaceShape<KRASnapshot, true>(), "KRASnapshot");
static_assert(hasInterfaceShape<KRAHTTPC, false>(), "KRAHTTPC");
static_assert(hasInterfaceShape<KRAFTPC, false>(), "KRAFTPC");
static_assert(hasInterfaceShape<KRAMailc, false>(), "KRAMailc");
static_assert(hasInterfaceShape<KRAMailerc, false>(), "KRAMailerc");
static_assert(hasInterfaceShape<KRANBH, false>(), "KRANBH");
static_assert(hasInterfaceShape<KRADev, true>(), "KRADev");
static_assert(hasInterfaceShape<KRAFWM, false>(), "KRAFWM");
static_assert(hasInterfaceShape<KRATBS, false>(), "KRATBS");
static_assert(hasInterfaceShape<KRATicketm, false>(), "KRATicketm");
static_assert(hasInterfaceShape<KRABackup, true>(), "KRABackup");
static_assert(hasInterfaceShape<KRABackupStorage, true>(), "KRABackupStorage");
static_assert(hasInterfaceShape<KRAMigrator, true>(), "KRAMigrator");

std::vector<InterfaceRow> interfaces()
{
    // One row per interface, in the order of the assertions above. Overloads appear once per
    // declaration, each in its own place. KRAVEAction::set appears four times, and
    // KRABackup::backup and restore twice each with other operations between. KRAVEInfo alternates
    // setUGIDQuota and getUGIDQuota. Operations not returning int, such as KRAFileManager::pwd and
    // setCred, are listed too. A one-operation interface like KRAMonitor is still checked: its one
    // slot must be virtual.
    return {
        {"KRAHWNodeManagement",
         {slot<int (KRAHWNodeManagement::*)(int, int)>(&KRAHWNodeManagement::initNode),
          slot<int (KRAHWNodeManagement::*)(KRAConfigurationIterator*)>(
              &KRAHWNodeManagement::saveKRAConfig),
          slot<int (KRAHWNodeManagement::*)(const KRAVECore&)>(
              &KRAHWNodeManagement::completeVEInit),
          slot<int (KRAHWNodeManagement::*)()>(&KRAHWNodeManagement::ping),
          slot<int (KRAHWNodeManagement::*)(const std::string&)>(
              &KRAHWNodeManagement::registerClient),
          slot<int (KRAHWNodeManagement::*)(std::vector<std::pair<std::string, int>>*,
                                            const std::string&)>(
              &KRAHWNodeManagement::countRegistered),
          slot<int (KRAHWNodeManagement::*)(std::string*)>(&KRAHWNodeManagement::getVersion)},
         optionSlots<KRAHWNodeManagement>()},
        {"KRAGlobal",
         {slot<int (KRAGlobal::*)(std::set<unsigned int>*, std::vector<std::string>*)>(
              &KRAGlobal::getNetConfig),
          slot<int (KRAGlobal::*)(const std::set<unsigned int>*, const std::vector<std::string>*)>(
              &KRAGlobal::setNetConfig),
          slot<int (KRAGlobal::*)(IDRangeArray*, IDRangeArray*)>(&KRAGlobal::getPoolConfig),
          slot<int (KRAGlobal::*)(std::vector<KRANodeAllocateInfo>*, bool, const std::string&)>(
              &KRAGlobal::getAllocated),
          slot<int (KRAGlobal::*)(const IDRangeArray*, const IDRangeArray*, bool)>(
              &KRAGlobal::addResource),
          slot<int (KRAGlobal::*)(const IDRangeArray*, const IDRangeArray*)>(
              &KRAGlobal::delResource),
          slot<int (KRAGlobal::*)(bool)>(&KRAGlobal::setMaster),
          slot<int (KRAGlobal::*)(bool)>(&KRAGlobal::unsetMaster),
          slot<int (KRAGlobal::*)(const std::string&, const std::string&, bool)>(
              &KRAGlobal::addClientNode),
          slot<int (KRAGlobal::*)(const std::string&)>(&KRAGlobal::delClientNode),
          slot<int (KRAGlobal::*)(std::vector<KRAClientNode>*)>(&KRAGlobal::getClients),
          slot<int (KRAGlobal::*)(const std::string&, const KRASshKeys&)>(&KRAGlobal::uploadCred),
          slot<int (KRAGlobal::*)(std::vector<KRAClientNodeConflict>*, const std::string&)>(
              &KRAGlobal::getConflicts)},
         optionSlots<KRAGlobal>()},
        {"KRAVEInfo",
         {slot<int (KRAVEInfo::*)(KRAVECoreList*, unsigned int)>(&KRAVEInfo::getVEInfoList),
          slot<int (KRAVEInfo::*)(KRAVECoreList*)>(&KRAVEInfo::getVEQuotaAlerts),
          slot<int (KRAVEInfo::*)(KRAVECoreList*)>(&KRAVEInfo::getVEUbcAlerts),
          slot<int (KRAVEInfo::*)(int, KRANetInfo*)>(&KRAVEInfo::getNetInfo),
          slot<int (KRAVEInfo::*)(int, KRAUBCInfo*)>(&KRAVEInfo::getUBC),
          slot<int (KRAVEInfo::*)(int, const std::string&, const std::string&)>(
              &KRAVEInfo::setScript),
          slot<int (KRAVEInfo::*)(int, std::vector<KRAVEScript>*, const std::string&)>(
              &KRAVEInfo::getScript),
          slot<int (KRAVEInfo::*)(int, const std::string&)>(&KRAVEInfo::delScript),
          slot<int (KRAVEInfo::*)(int, KRAVEQuota*)>(&KRAVEInfo::getQuota),
          slot<int (KRAVEInfo::*)(int, const KRAUGIDQuotaGracePeriod&)>(&KRAVEInfo::setUGIDQuota),
          slot<int (KRAVEInfo::*)(int, KRAUGIDQuotaGracePeriod*, const std::string&)>(
              &KRAVEInfo::getUGIDQuota),
          slot<int (KRAVEInfo::*)(int, const KRAUGIDQuotaLimits&)>(&KRAVEInfo::setUGIDQuota),
          slot<int (KRAVEInfo::*)(int, KRAUGIDQuotaLimits*, const std::string&, int)>(
              &KRAVEInfo::getUGIDQuota),
          slot<int (KRAVEInfo::*)(int, const std::string&, const std::string&)>(
              &KRAVEInfo::putPrivate),
          slot<int (KRAVEInfo::*)(int, const std::string&, std::string*)>(&KRAVEInfo::getPrivate),
          slot<int (KRAVEInfo::*)(const std::string&, const std::string&, int)>(
              &KRAVEInfo::setRespond),
          slot<int (KRAVEInfo::*)(std::string*, const std::string&, int)>(&KRAVEInfo::getRespond),
          slot<int (KRAVEInfo::*)(std::vector<KRAVEValidation>*, const KRAQOSList&)>(
              &KRAVEInfo::validate),
          slot<int (KRAVEInfo::*)(int*, const std::string&)>(&KRAVEInfo::determineVE)},
         optionSlots<KRAVEInfo>()},
        {"KRAVEAction",
         {slot<int (KRAVEAction::*)(int*, bool, const KRATemplate&, bool, const char*,
                                    const char*)>(&KRAVEAction::create),
          slot<int (KRAVEAction::*)(int*, bool, const KRAVEConfig&, const char*,
                                    KRAOffsetArray<KRAIPAddress>*, bool*, bool, bool)>(
              &KRAVEAction::createVPS),
          slot<int (KRAVEAction::*)(int)>(&KRAVEAction::destroy),
          slot<int (KRAVEAction::*)(int)>(&KRAVEAction::start),
          slot<int (KRAVEAction::*)(int)>(&KRAVEAction::stop),
          slot<int (KRAVEAction::*)(int)>(&KRAVEAction::restart),
          slot<int (KRAVEAction::*)(int)>(&KRAVEAction::mount),
          slot<int (KRAVEAction::*)(int)>(&KRAVEAction::umount),
          slot<int (KRAVEAction::*)(int)>(&KRAVEAction::uncache),
          slot<int (KRAVEAction::*)(int)>(&KRAVEAction::repair),
          slot<int (KRAVEAction::*)(int)>(&KRAVEAction::stopRepair),
          slot<int (KRAVEAction::*)(int, IDRangeArray*, int, const char*, const char*, bool)>(
              &KRAVEAction::clone),
          slot<int (KRAVEAction::*)(int, int*, bool, const char*, const char*)>(&KRAVEAction::move),
          slot<int (KRAVEAction::*)(int, const KRAVEConfig&, const char*, bool, const KRAVEConfig*,
                                    KRAOffsetArray<KRAIPAddress>*, const char*)>(&KRAVEAction::set),
          slot<int (KRAVEAction::*)(int, const std::string&, const std::string&)>(
              &KRAVEAction::set),
          slot<int (KRAVEAction::*)(int, const std::string&, const char*,
                                    const std::set<std::string>&, const std::set<std::string>&)>(
              &KRAVEAction::set),
          slot<int (KRAVEAction::*)(int, const std::multiset<std::string>*,
                                    const std::multiset<std::string>*, bool,
                                    std::multiset<std::string>*)>(&KRAVEAction::set)},
         optionSlots<KRAVEAction>()},
        {"KRASEM",
         {slot<int (KRASEM::*)(int, const char*, KRAService*)>(&KRASEM::get),
          slot<int (KRASEM::*)(int, std::vector<KRAService>*, bool, bool, bool, bool)>(
              &KRASEM::getList),
          slot<int (KRASEM::*)(int, const KRAService&)>(&KRASEM::setLevels),
          slot<int (KRASEM::*)(int, const KRAService&)>(&KRASEM::start),
          slot<int (KRASEM::*)(int, const KRAService&, bool)>(&KRASEM::stop),
          slot<int (KRASEM::*)(int, const KRAService&)>(&KRASEM::restart),
          slot<int (KRASEM::*)(int, const KRAService&)>(&KRASEM::reload),
          slot<int (KRASEM::*)(int, const std::string&, const std::string&)>(
              &KRASEM::setStartupType)},
         optionSlots<KRASEM>()},
        {"KRAHWM",
         {slot<int (KRAHWM::*)(IDRangeArray*)>(&KRAHWM::getVEIDList),
          slot<int (KRAHWM::*)(KRADirectKRConfigPacker*)>(&KRAHWM::getKRConfig),
          slot<int (KRAHWM::*)(const KRAKRConfig&)>(&KRAHWM::setKRConfig),
          slot<int (KRAHWM::*)(const std::string&, const std::vector<std::pair<int, int>>&, bool,
                               bool, int, const std::string&)>(&KRAHWM::migrate),
          slot<int (KRAHWM::*)(const std::string&, const KRAOffsetArray<KRATemplate>&, bool, bool,
                               int)>(&KRAHWM::migrate),
          slot<int (KRAHWM::*)(KRASshKeys*)>(&KRAHWM::getAgentSshKeys),
          slot<int (KRAHWM::*)(const KRASshKeys&)>(&KRAHWM::setAgentSshKeys),
          slot<int (KRAHWM::*)(std::vector<KRAHNPartition>*)>(&KRAHWM::getDisk),
          slot<int (KRAHWM::*)(KRASystemInfo*)>(&KRAHWM::getSystem),
          slot<int (KRAHWM::*)(KRANetwork*)>(&KRAHWM::getNetwork),
          slot<int (KRAHWM::*)(std::string*, bool, const std::string&, long, long, int)>(
              &KRAHWM::getLog),
          slot<int (KRAHWM::*)(KRAKRNet*)>(&KRAHWM::getKRNet),
          slot<int (KRAHWM::*)(const KRAKRNet&)>(&KRAHWM::setKRNet),
          slot<int (KRAHWM::*)(vptr_map<std::string, KRAVEConfig>*, const std::vector<std::string>*,
                               bool)>(&KRAHWM::getSampleConf),
          slot<int (KRAHWM::*)(const KRAVEConfig&, const std::string&, const std::string&, bool)>(
              &KRAHWM::setSampleConf),
          slot<int (KRAHWM::*)(const std::string&)>(&KRAHWM::delSampleConf),
          slot<int (KRAHWM::*)(const std::string&, const std::string&, bool)>(
              &KRAHWM::renameSampleConf),
          slot<int (KRAHWM::*)(KRAVEConfig*, int)>(&KRAHWM::getSplitConf),
          slot<int (KRAHWM::*)(bool)>(&KRAHWM::reboot),
          slot<int (KRAHWM::*)(std::vector<KRARedirectService>*)>(&KRAHWM::getRedirectServices),
          slot<int (KRAHWM::*)(const std::vector<KRARedirectService>&)>(
              &KRAHWM::setRedirectServices),
          slot<int (KRAHWM::*)(const std::string&, KRASshKeys*)>(&KRAHWM::getSshKeys),
          slot<int (KRAHWM::*)(const std::string&, const KRASshKeys&)>(&KRAHWM::setSshKeys)},
         optionSlots<KRAHWM>()},
        {"KRASystem",
         {slot<int (KRASystem::*)(std::string*, const std::string&, bool)>(&KRASystem::connect),
          slot<int (KRASystem::*)(const std::string&)>(&KRASystem::close),
          slot<int (KRASystem::*)(KRANode*, const KRASystemNode&, std::string*)>(
              &KRASystem::distribute),
          slot<int (KRASystem::*)(KRANode*, bool)>(&KRASystem::uninstall)},
         optionSlots<KRASystem>()},
        {"KRAResource",
         {slot<int (KRAResource::*)(int*, bool, bool, bool)>(&KRAResource::allocateVE),
          slot<int (KRAResource::*)(int, AllocateResources*, bool)>(&KRAResource::allocate),
          slot<int (KRAResource::*)(const IDRangeArray*, const IDRangeArray*)>(
              &KRAResource::release)},
         optionSlots<KRAResource>()},
        {"KRAMonitor",
         {slot<int (KRAMonitor::*)(int, int)>(&KRAMonitor::start)},
         optionSlots<KRAMonitor>()},
        {"KRAProcessMonitor",
         {slot<int (KRAProcessMonitor::*)(int, int, const std::string&, int, bool)>(
             &KRAProcessMonitor::start)},
         optionSlots<KRAProcessMonitor>()},
        {"KRASEMEventMonitor",
         {slot<int (KRASEMEventMonitor::*)(const std::vector<std::string>&, int, int, bool)>(
             &KRASEMEventMonitor::start)},
         optionSlots<KRASEMEventMonitor>()},
        {"KRAProc",
         {slot<int (KRAProc::*)(KRAProcessInfo*, int, const std::string&, int, bool)>(
              &KRAProc::ps_info),
          slot<int (KRAProc::*)(KRASystemStats*, int)>(&KRAProc::sys_info),
          slot<int (KRAProc::*)(const std::vector<int>&, int, int)>(&KRAProc::kill)},
         optionSlots<KRAProc>()},
        {"KRADBM",
         {slot<int (KRADBM::*)(const KRALogInfo&)>(&KRADBM::startLog),
          slot<int (KRADBM::*)(const KRALogInfo&)>(&KRADBM::stopLog),
          slot<int (KRADBM::*)(const KRALogInfo&, std::string*, int)>(&KRADBM::getLog),
          slot<int (KRADBM::*)(const KRALogInfo&, vptr_vector<KRAMonitorData>*, int)>(
              &KRADBM::getLog),
          slot<int (KRADBM::*)(std::vector<KRALogInfo>*, int)>(&KRADBM::logInfo),
          slot<int (KRADBM::*)(long*)>(&KRADBM::getLogsStart),
          slot<int (KRADBM::*)(const KRAOpsGetOptions&, std::string*)>(&KRADBM::getOperations),
          slot<int (KRADBM::*)(const KRAOpsGetOptions&, std::vector<KRARequestProgressData>*)>(
              &KRADBM::getOperations),
          slot<int (KRADBM::*)(const std::string&, const IDRangeArray*,
                               const std::vector<std::string>*, const std::string&)>(
              &KRADBM::subscribeAlert),
          slot<int (KRADBM::*)(const std::string&, const IDRangeArray*, int)>(
              &KRADBM::unsubscribeAlert),
          slot<int (KRADBM::*)(const KRATopInfo&, KRATopSetContType*)>(&KRADBM::getTop)},
         optionSlots<KRADBM>()},
        {"KRAOperations",
         {slot<int (KRAOperations::*)(const KRAOpsGetOptions&,
                                      std::vector<KRARequestProgressData>*)>(
              &KRAOperations::getOps),
          slot<int (KRAOperations::*)(KRAOpsUpdateHandler*)>(&KRAOperations::subscribe),
          slot<int (KRAOperations::*)(KRAOpsUpdateHandler*)>(&KRAOperations::unsubscribe),
          slot<int (KRAOperations::*)(const std::string&)>(&KRAOperations::cancel),
          slot<int (KRAOperations::*)(const KRARequestProgressData&, std::string&)>(
              &KRAOperations::getOperationDescription)},
         optionSlots<KRAOperations>()},
        {"KRAFileTransfer",
         {slot<int (KRAFileTransfer::*)(const char*, int*)>(&KRAFileTransfer::getFileSize),
          slot<int (KRAFileTransfer::*)(const char*, int, std::string*)>(
              &KRAFileTransfer::readFile),
          slot<int (KRAFileTransfer::*)(const char*, long long, int, char*, int*)>(
              &KRAFileTransfer::writeFile)},
         optionSlots<KRAFileTransfer>()},
        {"KRAFileManager",
         {slot<int (KRAFileManager::*)(const std::string&, int, const KRAUserCredentials*, bool)>(
              &KRAFileManager::init),
          slot<const std::string& (KRAFileManager::*)()>(&KRAFileManager::pwd),
          slot<void (KRAFileManager::*)(const KRAUserCredentials&)>(&KRAFileManager::setCred),
          slot<void (KRAFileManager::*)(bool)>(&KRAFileManager::useWildcard),
          slot<int (KRAFileManager::*)(KRAFileList*, const std::vector<std::string>&,
                                       KRAFileFilters*, KRAFileManager::UsageMethod, bool, bool,
                                       unsigned int)>(&KRAFileManager::list),
          slot<int (KRAFileManager::*)(KRAFileList*, const std::vector<std::string>&,
                                       KRAFileManager::UsageMethod, bool)>(&KRAFileManager::stat),
          slot<int (KRAFileManager::*)(const std::string&, std::string&)>(
              &KRAFileManager::readlink),
          slot<int (KRAFileManager::*)(KRAFileList*, const std::vector<std::string>&,
                                       const std::string&, long long, bool)>(
              &KRAFileManager::search),
          slot<int (KRAFileManager::*)(const std::vector<std::string>&, const std::string&, bool)>(
              &KRAFileManager::move),
          slot<int (KRAFileManager::*)(const std::vector<std::string>&, bool, bool)>(
              &KRAFileManager::remove),
          slot<int (KRAFileManager::*)(const std::vector<std::string>&, const std::string&, bool,
                                       bool)>(&KRAFileManager::copy),
          slot<int (KRAFileManager::*)(const std::vector<std::string>&, int, bool)>(
              &KRAFileManager::mkdir),
          slot<int (KRAFileManager::*)(const std::vector<std::string>&, int, bool)>(
              &KRAFileManager::chmod),
          slot<int (KRAFileManager::*)(const std::vector<std::string>&, const KRANameID*,
                                       const KRANameID*, bool, bool)>(&KRAFileManager::chown),
          slot<int (KRAFileManager::*)(const std::string&, const std::string&, bool, bool)>(
              &KRAFileManager::link),
          slot<int (KRAFileManager::*)(std::vector<KRAFileUploadInfo*>*)>(&KRAFileManager::upload),
          slot<int (KRAFileManager::*)(std::vector<KRAFileDownloadInfo*>*)>(
              &KRAFileManager::download)},
         optionSlots<KRAFileManager>()},
        {"KRAUGM",
         {slot<int (KRAUGM::*)(int, const std::string&, const std::string&, bool)>(
              &KRAUGM::groupDelUser),
          slot<int (KRAUGM::*)(int, KRAUser*, const KRAUser&, int, int, unsigned int, unsigned int,
                               int)>(&KRAUGM::addUser),
          slot<int (KRAUGM::*)(int, const std::string&, bool, bool)>(&KRAUGM::delUser),
          slot<int (KRAUGM::*)(int, const std::string&, const KRAUser&, unsigned int, unsigned int,
                               int)>(&KRAUGM::editUser),
          slot<int (KRAUGM::*)(int, const std::string&)>(&KRAUGM::delGroup),
          slot<int (KRAUGM::*)(int, KRAGroup*, const std::string&, unsigned int, unsigned int)>(
              &KRAUGM::addGroup),
          slot<int (KRAUGM::*)(int, std::vector<KRAUser>*, const KRANameID*)>(&KRAUGM::getUser),
          slot<int (KRAUGM::*)(int, const std::string&, const std::string&, bool)>(
              &KRAUGM::groupAddUser),
          slot<int (KRAUGM::*)(int, std::vector<KRAGroup>*, const KRANameID*)>(&KRAUGM::getGroup),
          slot<int (KRAUGM::*)(int, const std::string&, const KRAGroup&, unsigned int,
                               unsigned int)>(&KRAUGM::editGroup),
          slot<int (KRAUGM::*)(int, const std::string&, const std::set<std::string>&,
                               const std::set<std::string>&)>(&KRAUGM::groupSetUsers),
          slot<int (KRAUGM::*)(int, KRAUGIDLimits*)>(&KRAUGM::getLimits),
          slot<int (KRAUGM::*)(int, bool*, const std::string&, const std::string&,
                               const std::string&)>(&KRAUGM::authenticate)},
         optionSlots<KRAUGM>()},
        {"KRAProgManagement",
         {slot<int (KRAProgManagement::*)(int, const KRAProgMExecParams&, KRAProgMExecOutput*)>(
             &KRAProgManagement::exec)},
         optionSlots<KRAProgManagement>()},
        {"KRATEM",
         {slot<int (KRATEM::*)(const std::string&, bool, const std::string&,
                               std::vector<KRAPackageInfo>*)>(&KRATEM::set),
          slot<int (KRATEM::*)(const KRATemplate&)>(&KRATEM::unset),
          slot<int (KRATEM::*)(int, const KRAOffsetArray<KRATemplate>&, bool, bool)>(&KRATEM::add),
          slot<int (KRATEM::*)(int, const KRAOffsetArray<KRATemplate>&, int, int)>(&KRATEM::rm),
          slot<int (KRATEM::*)(std::vector<KRAPackageInfo>*, int, const std::string&)>(&KRATEM::ls),
          slot<int (KRATEM::*)(std::string*, const KRATemplateConfigInfo&)>(&KRATEM::create),
          slot<int (KRATEM::*)(const KRATemplate&, std::string*)>(&KRATEM::getQLIXConfigs),
          slot<int (KRATEM::*)(const KRATemplate&, KRATemplateConfigInfo*)>(
              &KRATEM::getTemplateConfig),
          slot<int (KRATEM::*)(const std::string&, KRATemplateConfigInfo*)>(&KRATEM::parseConfig),
          slot<int (KRATEM::*)(const KRATemplateConfigInfo&)>(&KRATEM::setConfig),
          slot<int (KRATEM::*)()>(&KRATEM::cache),
          slot<int (KRATEM::*)(std::vector<int>*, const KRATemplate&)>(&KRATEM::installed),
          slot<int (KRATEM::*)(const std::string&, int)>(&KRATEM::sync),
          slot<int (KRATEM::*)(KRAOffsetArray<KRADistribution>*)>(&KRATEM::getDistribution)},
         optionSlots<KRATEM>()},
        {"KRAPackageManager",
         {slot<int (KRAPackageManager::*)(
              int, const vptr_vector<DRAPackage>&, vptr_vector<DRAPackage>*,
              const DRAPackageManagerOptions&)>(&KRAPackageManager::install),
          slot<int (KRAPackageManager::*)(
              int, const vptr_vector<DRAPackage>&, vptr_vector<DRAPackage>*,
              const DRAPackageManagerOptions&)>(&KRAPackageManager::remove),
          slot<int (KRAPackageManager::*)(
              int, const vptr_vector<DRAPackage>&, vptr_vector<DRAPackage>*,
              const DRAPackageManagerOptions&)>(&KRAPackageManager::update),
          slot<int (KRAPackageManager::*)(int, vptr_vector<DRAPackage>*, const DRAPackage*,
                                          const DRAPackageManagerListOptions&)>(
              &KRAPackageManager::list),
          slot<int (KRAPackageManager::*)(int, DRAPackage*)>(&KRAPackageManager::getInfo),
          slot<int (KRAPackageManager::*)(const vptr_vector<DRAPackage>&)>(
              &KRAPackageManager::clean),
          slot<int (KRAPackageManager::*)(KRAEzConfig*)>(&KRAPackageManager::getConf),
          slot<int (KRAPackageManager::*)(const KRAEzConfig&)>(&KRAPackageManager::setConf)},
         optionSlots<KRAPackageManager>()},
        {"KRASnapshot",
         {slot<int (KRASnapshot::*)(std::vector<DRASnapshotInfo>*)>(&KRASnapshot::list),
          slot<int (KRASnapshot::*)(const vptr_vector<DRAPackage>&, std::vector<DRASnapshotInfo>*)>(
              &KRASnapshot::create),
          slot<int (KRASnapshot::*)(const std::vector<std::string>&)>(&KRASnapshot::remove),
          slot<int (KRASnapshot::*)(const std::vector<std::string>&)>(&KRASnapshot::update)},
         optionSlots<KRASnapshot>()},
        {"KRAHTTPC",
         {slot<int (KRAHTTPC::*)(const KRAHTTPCElementInfo&, const KRAHTTPCTree&, int*, bool,
                                 KRAHTTPC::InsertType)>(&KRAHTTPC::insert),
          slot<int (KRAHTTPC::*)(const KRAHTTPCElementInfo&, int*)>(&KRAHTTPC::put),
          slot<int (KRAHTTPC::*)(const KRAHTTPCElementInfo&, int*)>(&KRAHTTPC::deleteElem),
          slot<int (KRAHTTPC::*)(const KRAHTTPCElementInfo&, KRAHTTPCTree*, int*, bool)>(
              &KRAHTTPC::get),
          slot<int (KRAHTTPC::*)(int, std::string*, const std::string&)>(&KRAHTTPC::getVersion),
          slot<int (KRAHTTPC::*)(int, KRAHTTPCValidate*, const std::string&)>(&KRAHTTPC::validate),
          slot<int (KRAHTTPC::*)(int, const std::string&)>(&KRAHTTPC::restart),
          slot<int (KRAHTTPC::*)(int, const std::string&)>(&KRAHTTPC::reload),
          slot<int (KRAHTTPC::*)(int, const std::string&)>(&KRAHTTPC::analize)},
         optionSlots<KRAHTTPC>()},
        {"KRAFTPC",
         {slot<int (KRAFTPC::*)(int, const KRAFTPConfig&)>(&KRAFTPC::set),
          slot<int (KRAFTPC::*)(int, KRAFTPConfig*)>(&KRAFTPC::get),
          slot<int (KRAFTPC::*)(int)>(&KRAFTPC::restart)},
         optionSlots<KRAFTPC>()},
        {"KRAMailc",
         {slot<int (KRAMailc::*)(std::vector<std::string>*)>(&KRAMailc::mailTemplateList),
          slot<int (KRAMailc::*)(std::vector<KRAMailTemplate>*, const std::string&)>(
              &KRAMailc::getMailTemplate),
          slot<int (KRAMailc::*)(const KRAMailTemplate&)>(&KRAMailc::setMailTemplate),
          slot<int (KRAMailc::*)(const std::string&)>(&KRAMailc::removeMailTemplate),
          slot<int (KRAMailc::*)(const std::string&)>(&KRAMailc::setRelay),
          slot<int (KRAMailc::*)(std::string*)>(&KRAMailc::getRelay)},
         optionSlots<KRAMailc>()},
        {"KRAMailerc",
         {slot<int (KRAMailerc::*)(int, const KRAEMailForward&)>(&KRAMailerc::addForward),
          slot<int (KRAMailerc::*)(int, const std::string&)>(&KRAMailerc::removeForward),
          slot<int (KRAMailerc::*)(int, std::vector<KRAEMailForward>*, const std::string&)>(
              &KRAMailerc::listForward),
          slot<int (KRAMailerc::*)(int, const KRAMailBox&)>(&KRAMailerc::addMBox),
          slot<int (KRAMailerc::*)(int, const KRAMailBox&)>(&KRAMailerc::editMBox),
          slot<int (KRAMailerc::*)(int, const std::string&)>(&KRAMailerc::removeMBox),
          slot<int (KRAMailerc::*)(int, const std::string&)>(&KRAMailerc::cleanMBox),
          slot<int (KRAMailerc::*)(int, std::vector<KRAMailBox>*, const std::string&)>(
              &KRAMailerc::listMBox),
          slot<int (KRAMailerc::*)(int, const KRAMailListInfoEx&)>(&KRAMailerc::addMList),
          slot<int (KRAMailerc::*)(int, const KRAMailListInfoEx&)>(&KRAMailerc::editMList),
          slot<int (KRAMailerc::*)(int, const std::string&)>(&KRAMailerc::removeMList),
          slot<int (KRAMailerc::*)(int, std::vector<KRAMailListInfo>*, const KRAMailListInfo*)>(
              &KRAMailerc::listMList),
          slot<int (KRAMailerc::*)(int, const std::string&, KRAMailListInfoEx*)>(
              &KRAMailerc::getMList),
          slot<int (KRAMailerc::*)(int, const std::string&, const std::vector<std::string>&)>(
              &KRAMailerc::addSubscriber),
          slot<int (KRAMailerc::*)(int, const std::string&, const std::string&)>(
              &KRAMailerc::removeSubscriber),
          slot<int (KRAMailerc::*)(int, const std::string&, std::vector<std::string>*)>(
              &KRAMailerc::listSubscriber),
          slot<int (KRAMailerc::*)(int, const std::string&)>(&KRAMailerc::addDomain),
          slot<int (KRAMailerc::*)(int, std::vector<std::string>*)>(&KRAMailerc::listDomain),
          slot<int (KRAMailerc::*)(int, const std::string&)>(&KRAMailerc::removeDomain)},
         optionSlots<KRAMailerc>()},
        {"KRANBH",
         {slot<int (KRANBH::*)()>(&KRANBH::start), slot<int (KRANBH::*)()>(&KRANBH::restart),
          slot<int (KRANBH::*)()>(&KRANBH::stop), slot<int (KRANBH::*)(bool*)>(&KRANBH::getStatus),
          slot<int (KRANBH::*)(std::vector<KRANBHService>*)>(&KRANBH::getServices),
          slot<int (KRANBH::*)(const std::vector<KRANBHService>&)>(&KRANBH::setServices),
          slot<int (KRANBH::*)(const std::vector<KRANBHService>&)>(&KRANBH::delServices)},
         optionSlots<KRANBH>()},
        {"KRADev",
         {slot<int (KRADev::*)(std::vector<KRADevMountInfo>*, int)>(&KRADev::getMounts),
          slot<int (KRADev::*)(KRADeviceInfo*)>(&KRADev::getInfo),
          slot<int (KRADev::*)(int, const KRADevMountInfo&)>(&KRADev::mount),
          slot<int (KRADev::*)(int, const KRADevMountInfo&)>(&KRADev::unmount),
          slot<int (KRADev::*)(std::string*, int, const KRADevMountInfo&)>(&KRADev::createDrive),
          slot<int (KRADev::*)(int, const KRADevMountInfo&)>(&KRADev::deleteDrive),
          slot<int (KRADev::*)(int, const KRADevMountInfo&)>(&KRADev::resizeDrive)},
         optionSlots<KRADev>()},
        {"KRAFWM",
         {slot<int (KRAFWM::*)(int, std::vector<KRAFWRule>*)>(&KRAFWM::get),
          slot<int (KRAFWM::*)(int, const KRAFWRule&)>(&KRAFWM::set),
          slot<int (KRAFWM::*)(int, const KRAFWRule*)>(&KRAFWM::deleteRule),
          slot<int (KRAFWM::*)(int, bool*)>(&KRAFWM::is_enabled),
          slot<int (KRAFWM::*)(int)>(&KRAFWM::enable),
          slot<int (KRAFWM::*)(int)>(&KRAFWM::disable)},
         optionSlots<KRAFWM>()},
        {"KRATBS",
         {slot<int (KRATBS::*)(int, int, KRATBSData*)>(&KRATBS::check),
          slot<int (KRATBS::*)(int, int, const std::string&)>(&KRATBS::fix),
          slot<int (KRATBS::*)(const std::string&)>(&KRATBS::setSupportChannelKey),
          slot<int (KRATBS::*)(int*)>(&KRATBS::getSupportChannelKeyStatus),
          slot<int (KRATBS::*)(const KRAProblemReport&, std::string*)>(&KRATBS::problemReport)},
         optionSlots<KRATBS>()},
        {"KRATicketm",
         {slot<int (KRATicketm::*)(const std::string&, std::string*)>(&KRATicketm::login),
          slot<int (KRATicketm::*)(const std::string&, const std::string&)>(&KRATicketm::logout),
          slot<int (KRATicketm::*)(const std::string&, const std::string&)>(&KRATicketm::verify),
          slot<int (KRATicketm::*)(const std::string&, const std::string&,
                                   const std::vector<std::pair<std::string, std::string>>&)>(
              &KRATicketm::put),
          slot<int (KRATicketm::*)(
              const std::string&, const std::string&, const std::vector<std::string>&,
              std::vector<std::pair<std::string, std::string>>*)>(&KRATicketm::get)},
         optionSlots<KRATicketm>()},
        {"KRABackup",
         {slot<int (KRABackup::*)(const IDRangeArray&, KRANode*, KRANode*, const KRABackupOptions&,
                                  std::vector<KRAVEBackup>*)>(&KRABackup::backup),
          slot<int (KRABackup::*)(int, KRANode*, KRANode*, const std::string&)>(
              &KRABackup::restore),
          slot<int (KRABackup::*)(int, KRANode*, KRANode*, const std::string&,
                                  const std::vector<std::string>&,
                                  const KRASelectiveRestoreOptions&)>(&KRABackup::selectiveRestore),
          slot<int (KRABackup::*)(int, const KRABackupNodeInfo&, std::vector<KRAVEBackup>*, bool,
                                  const std::vector<std::string>&)>(&KRABackup::list),
          slot<int (KRABackup::*)(int, const KRABackupNodeInfo&, const std::string&, bool)>(
              &KRABackup::remove),
          slot<int (KRABackup::*)(const KRABackupNodeInfo&, std::vector<KRAVEBackup>*,
                                  const std::string&, const std::string&, int, int, long, long)>(
              &KRABackup::search),
          slot<int (KRABackup::*)(const KRAVEBackup&, KRAVEConfig*, bool)>(&KRABackup::getVEInfo),
          slot<int (KRABackup::*)(std::string*)>(&KRABackup::getNodeID),
          slot<int (KRABackup::*)(const IDRangeArray&, const KRABackupNodeInfo&,
                                  const KRABackupOptions&, std::vector<KRAVEBackup>*)>(
              &KRABackup::backup),
          slot<int (KRABackup::*)(int, const KRABackupNodeInfo&, const std::string&)>(
              &KRABackup::restore),
          slot<int (KRABackup::*)(const KRABackupNodeInfo&,
                                  const std::vector<std::pair<std::string, std::string>>&)>(
              &KRABackup::setConf),
          slot<int (KRABackup::*)(const KRABackupNodeInfo&,
                                  std::vector<std::pair<std::string, std::string>>*)>(
              &KRABackup::getConf)},
         optionSlots<KRABackup>()},
        {"KRABackupStorage",
         {slot<int (KRABackupStorage::*)(KRABackupStorageConfig*)>(
              &KRABackupStorage::getStorageConfig),
          slot<int (KRABackupStorage::*)(const KRABackupStorageConfig&)>(
              &KRABackupStorage::setStorageConfig),
          slot<int (KRABackupStorage::*)(KRABackupStorageInfo*)>(&KRABackupStorage::getStorageInfo),
          slot<int (KRABackupStorage::*)(const std::string&, KRABackupInfo*)>(
              &KRABackupStorage::getBackupInfo),
          slot<int (KRABackupStorage::*)(const std::string&, const KRABackupMetaData&)>(
              &KRABackupStorage::putMetaData),
          slot<int (KRABackupStorage::*)(const std::string&, KRABackupMetaData*)>(
              &KRABackupStorage::getMetaData),
          slot<int (KRABackupStorage::*)(const std::string&)>(&KRABackupStorage::removeBackup),
          slot<int (KRABackupStorage::*)(std::vector<std::string>*)>(
              &KRABackupStorage::listBackups)},
         optionSlots<KRABackupStorage>()},
        {"KRAMigrator",
         {slot<int (KRAMigrator::*)(KRANode*, KRANode*, const IDRangeArray&,
                                    const KRAV2VMigrateOptions&)>(&KRAMigrator::virtualToVirtual),
          slot<int (KRAMigrator::*)(KRANode*, KRANode*, const KRAMigrateVEPairList&,
                                    const KRAV2VMigrateOptions&)>(&KRAMigrator::virtualToVirtual),
          slot<int (KRAMigrator::*)(KRANode*, KRANode*, int, const KRAP2VMigrateOptions&)>(
              &KRAMigrator::physicalToVirtual),
          slot<int (KRAMigrator::*)(KRANode*, KRANode*, int, const KRAV2PMigrateOptions&)>(
              &KRAMigrator::virtualToPhysical),
          slot<int (KRAMigrator::*)(KRAVEConfig*, KRACalculateHWNodeNotes*)>(
              &KRAMigrator::calculateHWNodeConfig)},
         optionSlots<KRAMigrator>()},
    };
}

} // namespace

// Builds every row at run time and checks both lists of each; the exact types were already checked
// when interfaces() compiled.
TEST(InterfaceTest, OperationsKeepTheirSlotOrder)
{
    std::vector<InterfaceRow> rows = interfaces();
    // Matches the 33 static assertions, so a row dropped from interfaces() is noticed.
    EXPECT_EQ(33u, rows.size());
    for (const InterfaceRow& row : rows) {
        // Every failure below is reported with the interface's name.
        SCOPED_TRACE(row.name);
        expectAscending(row.operations);
        // The options come from each interface's own KRARequestModificator instantiation, so each
        // interface's table is checked separately.
        expectAscending(row.options);
    }
}
