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

// Slots: 0 RATE, 1 every assignment of the file as read (raw keys), 2
// ONBOOT, 3 DISK_QUOTA, 4 REMOVEMIGRATED, 5 TOTALRATE, 6 BANDWIDTH, 7
// VE_ROOT, 8 VE_PRIVATE, 9 LOCKDIR, 10 TEMPLATE, 11 TRAFFIC_ACCOUNTING, 12
// TRAFFIC_SHAPING, 13 ACTIONLOGDIR, 14 LOGFILE, 15 LOG_LEVEL, 16
// CONTROLPANEL_PORT, 17 ALLOWREBOOT, 18 NBH, 19 DEF_OSTEMPLATE, 20
// CONFIGFILE, 21 OFFLINE_SERVICE, 22 OFFLINE_MANAGEMENT, 23 IPTABLES, 24
// HTTP_PROXY. Configurations never compare equal, not even with themselves.
class KRA_EXPORT KRAKRConfig : public KRAVEConfigBase, public KRAVEConfigCommon {
public:
    static constexpr int kSlots = 25;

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
    int setVERootVar(const char* text) override { return setText(7, text); }
    const char* getVERootVar() const override { return getText(7); }
    int setVEPrivateVar(const char* text) override { return setText(8, text); }
    const char* getVEPrivateVar() const override { return getText(8); }
    // Releases the items of the lists and the single values, once each;
    // the slot record and the list records stay. Both arguments are unused.
    void deallocate(KRAVMBuf* buf, int offset) override;
    bool operator==(const KRATOffsetItem& /*other*/) const override { return false; }

    KRA_TEXT_SLOT(OnBoot, 2)
    KRA_TEXT_SLOT(DiskQuota, 3)
    KRA_TEXT_SLOT(RemoveMigrated, 4)
    KRA_TEXT_SLOT(LockDir, 9)
    KRA_TEXT_SLOT(TemplateDir, 10)
    KRA_TEXT_SLOT(TrafficAccounting, 11)
    KRA_TEXT_SLOT(TrafficShaping, 12)
    KRA_TEXT_SLOT(ActionLogDir, 13)
    KRA_TEXT_SLOT(LogFile, 14)
    KRA_TEXT_SLOT(LogLevel, 15)
    KRA_TEXT_SLOT(ControlPanelPort, 16)
    KRA_TEXT_SLOT(AllowReboot, 17)
    KRA_TEXT_SLOT(NBH, 18)
    KRA_TEXT_SLOT(DefOSTemplate, 19)
    KRA_TEXT_SLOT(ConfigFile, 20)
    KRA_TEXT_SLOT(OfflineManagement, 22)
    KRA_TEXT_SLOT(HttpProxy, 24)

    KRAComplexOffsetArray<KRAInterfaceRate> rates;
    KRAComplexOffsetArray<KRAInterfaceRate> totalRates;
    KRAOffsetArray<KRABandwidth> bandwidths;
    KRAOffsetArray<KRAVMString> offlineServices;
    KRAOffsetArray<KRAVMString> iptables;
    KRARawList rawKeys;
    KRAModTime mtime;
};
