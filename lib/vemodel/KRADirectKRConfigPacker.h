// The packer of the node-wide platform file: 24 known keys filling the node
// configuration's slots, and every assignment kept as a raw pair.
#pragma once

#include "common/Compiler.h"
#include "common/HashMap.h"
#include "lib/vemodel/KRADirectKRARawConfigPacker.h"

#include <string>

// Keys: RATE, BANDWIDTH, TOTALRATE, VE_ROOT, VE_PRIVATE, LOCKDIR, ONBOOT,
// TEMPLATE, TRAFFIC_ACCOUNTING, TRAFFIC_SHAPING, LOGFILE, ACTIONLOGDIR,
// LOG_LEVEL, DISK_QUOTA, REMOVEMIGRATED, CONTROLPANEL_PORT, NBH,
// ALLOWREBOOT, DEF_OSTEMPLATE, CONFIGFILE, OFFLINE_MANAGEMENT,
// OFFLINE_SERVICE, IPTABLES, HTTP_PROXY. Only these are listed (and so
// appended to a file); other keys reach a file only through their lines.
class KRA_EXPORT KRADirectKRConfigPacker : public KRADirectKRARawConfigPacker<KRAKRConfig> {
public:
    using Methods = KRAParameterMethods<KRADirectKRConfigPacker>;
    using MethodMap = HashMap<std::string, Methods>;

    explicit KRADirectKRConfigPacker(KRAVMAccessBufs* bufs);
    explicit KRADirectKRConfigPacker(const KRAKRConfig& config);
    ~KRADirectKRConfigPacker() override = default;

    // A known key also sets its slot (whatever that gives); every
    // assignment is kept as a raw pair, whose result is returned.
    int setParameter(const char* name, const char* value) override;
    // The slot's text when it is set, else the last raw pair of the name.
    int getParameter(const char* name, std::string& value) const override;
    const char* getFirstParameter() const override;
    const char* getNextParameter(const char* name) const override;

    int setRateList(const char* value) { return setInterfaceRateList(value, rates); }
    int getRateList(std::string& value) const { return getInterfaceRateList(rates, value); }
    int setTotalRateList(const char* value) { return setInterfaceRateList(value, totalRates); }
    int getTotalRateList(std::string& value) const
    {
        return getInterfaceRateList(totalRates, value);
    }
    int setOfflineServices(const char* value) { return setVMStringList(value, offlineServices); }
    int getOfflineServices(std::string& value) const
    {
        return getVMStringList(offlineServices, value);
    }
    int setIPTables(const char* value) { return setVMStringList(value, iptables); }
    int getIPTables(std::string& value) const { return getVMStringList(iptables, value); }
    // Items "name:bandwidth"; a text with an item of fewer than two parts
    // returns -1 and leaves the list as it was.
    int setIFaceList(const char* value);
    int getIFaceList(std::string& value) const;

#define KRA_NODE_TEXT(getter)                          \
    using KRAKRConfig::getter;                         \
    int getter(std::string& value) const               \
    {                                                  \
        return checkStr(KRAKRConfig::getter(), value); \
    }
    KRA_NODE_TEXT(getVERootVar)
    KRA_NODE_TEXT(getVEPrivateVar)
    KRA_NODE_TEXT(getLockDir)
    KRA_NODE_TEXT(getOnBoot)
    KRA_NODE_TEXT(getTemplateDir)
    KRA_NODE_TEXT(getTrafficAccounting)
    KRA_NODE_TEXT(getTrafficShaping)
    KRA_NODE_TEXT(getLogFile)
    KRA_NODE_TEXT(getActionLogDir)
    KRA_NODE_TEXT(getLogLevel)
    KRA_NODE_TEXT(getDiskQuota)
    KRA_NODE_TEXT(getRemoveMigrated)
    KRA_NODE_TEXT(getControlPanelPort)
    KRA_NODE_TEXT(getNBH)
    KRA_NODE_TEXT(getAllowReboot)
    KRA_NODE_TEXT(getDefOSTemplate)
    KRA_NODE_TEXT(getConfigFile)
    KRA_NODE_TEXT(getOfflineManagement)
    KRA_NODE_TEXT(getHttpProxy)
#undef KRA_NODE_TEXT

    // The key table, built on first use and kept for the process.
    static const MethodMap& initMethodMap();
    static const MethodMap* m_methodMap;
};
