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

    const char* getOnBoot() const { return getText(2); }
    int setOnBoot(const char* text) { return setText(2, text); }
    const char* getDiskQuota() const { return getText(3); }
    int setDiskQuota(const char* text) { return setText(3, text); }
    const char* getRemoveMigrated() const { return getText(4); }
    int setRemoveMigrated(const char* text) { return setText(4, text); }
    const char* getLockDir() const { return getText(9); }
    int setLockDir(const char* text) { return setText(9, text); }
    const char* getTemplateDir() const { return getText(10); }
    int setTemplateDir(const char* text) { return setText(10, text); }
    const char* getTrafficAccounting() const { return getText(11); }
    int setTrafficAccounting(const char* text) { return setText(11, text); }
    const char* getTrafficShaping() const { return getText(12); }
    int setTrafficShaping(const char* text) { return setText(12, text); }
    const char* getActionLogDir() const { return getText(13); }
    int setActionLogDir(const char* text) { return setText(13, text); }
    const char* getLogFile() const { return getText(14); }
    int setLogFile(const char* text) { return setText(14, text); }
    const char* getLogLevel() const { return getText(15); }
    int setLogLevel(const char* text) { return setText(15, text); }
    const char* getControlPanelPort() const { return getText(16); }
    int setControlPanelPort(const char* text) { return setText(16, text); }
    const char* getAllowReboot() const { return getText(17); }
    int setAllowReboot(const char* text) { return setText(17, text); }
    const char* getNBH() const { return getText(18); }
    int setNBH(const char* text) { return setText(18, text); }
    const char* getDefOSTemplate() const { return getText(19); }
    int setDefOSTemplate(const char* text) { return setText(19, text); }
    const char* getConfigFile() const { return getText(20); }
    int setConfigFile(const char* text) { return setText(20, text); }
    const char* getOfflineManagement() const { return getText(22); }
    int setOfflineManagement(const char* text) { return setText(22, text); }
    const char* getHttpProxy() const { return getText(24); }
    int setHttpProxy(const char* text) { return setText(24, text); }

    KRAComplexOffsetArray<KRAInterfaceRate> rates;
    KRAComplexOffsetArray<KRAInterfaceRate> totalRates;
    KRAOffsetArray<KRABandwidth> bandwidths;
    KRAOffsetArray<KRAVMString> offlineServices;
    KRAOffsetArray<KRAVMString> iptables;
    KRARawList rawKeys;
    KRAModTime mtime;
};
