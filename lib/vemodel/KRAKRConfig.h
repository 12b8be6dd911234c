// The node-wide platform configuration: 25 slots filled from the node
// configuration file, whose values also serve VE configurations as defaults.
#pragma once

#include "common/Compiler.h"
#include "lib/vemodel/KRABandwidth.h"
#include "lib/vemodel/KRAInterfaceRate.h"
#include "lib/vemodel/KRAModTime.h"
#include "lib/vemodel/KRARawList.h"
#include "lib/vemodel/KRAVEConfigBase.h"
#include "lib/vemodel/KRAVEConfigCommon.h"
#include "lib/vemodel/KRAVMString.h"

// Configurations never compare equal, not even with themselves.
class KRA_EXPORT KRAKRConfig : public KRAVEConfigBase, public KRAVEConfigCommon {
public:
    // The slots of the stored record, by their configuration keys.
    enum Slot : int {
        kRate = 0,          // RATE, a list
        kRawKeys,           // every assignment of the file as read, a list
        kOnBoot,            // ONBOOT
        kDiskQuota,         // DISK_QUOTA
        kRemoveMigrated,    // REMOVEMIGRATED
        kTotalRate,         // TOTALRATE, a list
        kBandwidth,         // BANDWIDTH, a list
        kVERoot,            // VE_ROOT
        kVEPrivate,         // VE_PRIVATE
        kLockDir,           // LOCKDIR
        kTemplateDir,       // TEMPLATE
        kTrafficAccounting, // TRAFFIC_ACCOUNTING
        kTrafficShaping,    // TRAFFIC_SHAPING
        kActionLogDir,      // ACTIONLOGDIR
        kLogFile,           // LOGFILE
        kLogLevel,          // LOG_LEVEL
        kControlPanelPort,  // CONTROLPANEL_PORT
        kAllowReboot,       // ALLOWREBOOT
        kNBH,               // NBH
        kDefOSTemplate,     // DEF_OSTEMPLATE
        kConfigFile,        // CONFIGFILE
        kOfflineService,    // OFFLINE_SERVICE, a list
        kOfflineManagement, // OFFLINE_MANAGEMENT
        kIPTables,          // IPTABLES, a list
        kHttpProxy,         // HTTP_PROXY
    };
    static constexpr int kSlots = kHttpProxy + 1;

    // The stored configuration at offset (-1: a new empty one), stamped
    // with the current second and counter 0.
    KRAKRConfig(KRAVMAccessBufs* bufs, int offset);
    KRAKRConfig(const KRAKRConfig& other);
    KRAKRConfig& operator=(const KRAKRConfig&) = delete;
    // The lists go in reverse order of their fields (raw keys first, rates
    // last), then the bases.
    ~KRAKRConfig() override;

    KRAKRConfig* copy() const override;
    bool isModified() const override;
    int decodeAll(int* offsets, KRAVMBuf* buf) const override;
    int setVERootVar(const char* text) override { return setText(kVERoot, text); }
    const char* getVERootVar() const override { return getText(kVERoot); }
    int setVEPrivateVar(const char* text) override { return setText(kVEPrivate, text); }
    const char* getVEPrivateVar() const override { return getText(kVEPrivate); }
    // Releases the items of the lists and the single values, once each;
    // the slot record and the list records stay. Both arguments are unused.
    void deallocate(KRAVMBuf* buf, int offset) override;
    bool operator==(const KRATOffsetItem& /*other*/) const override { return false; }

    KRA_TEXT_SLOT(OnBoot, kOnBoot)
    KRA_TEXT_SLOT(DiskQuota, kDiskQuota)
    KRA_TEXT_SLOT(RemoveMigrated, kRemoveMigrated)
    KRA_TEXT_SLOT(LockDir, kLockDir)
    KRA_TEXT_SLOT(TemplateDir, kTemplateDir)
    KRA_TEXT_SLOT(TrafficAccounting, kTrafficAccounting)
    KRA_TEXT_SLOT(TrafficShaping, kTrafficShaping)
    KRA_TEXT_SLOT(ActionLogDir, kActionLogDir)
    KRA_TEXT_SLOT(LogFile, kLogFile)
    KRA_TEXT_SLOT(LogLevel, kLogLevel)
    KRA_TEXT_SLOT(ControlPanelPort, kControlPanelPort)
    KRA_TEXT_SLOT(AllowReboot, kAllowReboot)
    KRA_TEXT_SLOT(NBH, kNBH)
    KRA_TEXT_SLOT(DefOSTemplate, kDefOSTemplate)
    KRA_TEXT_SLOT(ConfigFile, kConfigFile)
    KRA_TEXT_SLOT(OfflineManagement, kOfflineManagement)
    KRA_TEXT_SLOT(HttpProxy, kHttpProxy)

    KRAComplexOffsetArray<KRAInterfaceRate> rates;
    KRAComplexOffsetArray<KRAInterfaceRate> totalRates;
    KRAOffsetArray<KRABandwidth> bandwidths;
    KRAOffsetArray<KRAVMString> offlineServices;
    KRAOffsetArray<KRAVMString> iptables;
    KRARawList rawKeys;
    KRAModTime mtime;

private:
    // The text slots in the order decodeAll stores them, which fixes the
    // order of their chunks in the target; deallocate releases the same slots.
    static constexpr Slot kTextSlots[] = {kVERoot,           kVEPrivate,
                                          kLockDir,          kOnBoot,
                                          kTemplateDir,      kTrafficAccounting,
                                          kTrafficShaping,   kActionLogDir,
                                          kLogFile,          kLogLevel,
                                          kRemoveMigrated,   kDiskQuota,
                                          kControlPanelPort, kNBH,
                                          kAllowReboot,      kDefOSTemplate,
                                          kConfigFile,       kOfflineManagement,
                                          kHttpProxy};
};
