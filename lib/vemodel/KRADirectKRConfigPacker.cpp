/*
 * Builds the node packer's key table and routes set and get through it. A known key's text goes to
 * its typed slot through the row's setter, and every assignment is also kept as a raw pair. A get
 * prefers the slot's text and falls back to the last raw pair. Names for writing come only from
 * the table, in the map's own order. The file also holds the explicit instantiations of the raw
 * packer template and the bandwidth list conversions.
 */
#include "lib/vemodel/KRADirectKRConfigPacker.h"

#include "common/Conversions.h"

// These match the extern template declarations, so other units use this code instead of
// instantiating the template themselves.
template class KRADirectKRARawConfigPacker<KRAKRConfig>;
template class KRADirectKRARawConfigPacker<KRARawConfig>;

using P = KRADirectKRConfigPacker;

const P::MethodMap* P::m_methodMap = nullptr;

const P::MethodMap& P::initMethodMap()
{
    static P::MethodMap::MapElem rows[] = {
        KRA_PARAMETER_ROW("RATE", setRateList, getRateList),
        KRA_PARAMETER_ROW("BANDWIDTH", setIFaceList, getIFaceList),
        KRA_PARAMETER_ROW("TOTALRATE", setTotalRateList, getTotalRateList),
        KRA_PARAMETER_ROW("VE_ROOT", setVERootVar, getVERootVar),
        KRA_PARAMETER_ROW("VE_PRIVATE", setVEPrivateVar, getVEPrivateVar),
        KRA_PARAMETER_ROW("LOCKDIR", setLockDir, getLockDir),
        KRA_PARAMETER_ROW("ONBOOT", setOnBoot, getOnBoot),
        KRA_PARAMETER_ROW("TEMPLATE", setTemplateDir, getTemplateDir),
        KRA_PARAMETER_ROW("TRAFFIC_ACCOUNTING", setTrafficAccounting, getTrafficAccounting),
        KRA_PARAMETER_ROW("TRAFFIC_SHAPING", setTrafficShaping, getTrafficShaping),
        KRA_PARAMETER_ROW("LOGFILE", setLogFile, getLogFile),
        KRA_PARAMETER_ROW("ACTIONLOGDIR", setActionLogDir, getActionLogDir),
        KRA_PARAMETER_ROW("LOG_LEVEL", setLogLevel, getLogLevel),
        KRA_PARAMETER_ROW("DISK_QUOTA", setDiskQuota, getDiskQuota),
        KRA_PARAMETER_ROW("REMOVEMIGRATED", setRemoveMigrated, getRemoveMigrated),
        KRA_PARAMETER_ROW("CONTROLPANEL_PORT", setControlPanelPort, getControlPanelPort),
        KRA_PARAMETER_ROW("NBH", setNBH, getNBH),
        KRA_PARAMETER_ROW("ALLOWREBOOT", setAllowReboot, getAllowReboot),
        KRA_PARAMETER_ROW("DEF_OSTEMPLATE", setDefOSTemplate, getDefOSTemplate),
        KRA_PARAMETER_ROW("CONFIGFILE", setConfigFile, getConfigFile),
        KRA_PARAMETER_ROW("OFFLINE_MANAGEMENT", setOfflineManagement, getOfflineManagement),
        KRA_PARAMETER_ROW("OFFLINE_SERVICE", setOfflineServices, getOfflineServices),
        KRA_PARAMETER_ROW("IPTABLES", setIPTables, getIPTables),
        KRA_PARAMETER_ROW("HTTP_PROXY", setHttpProxy, getHttpProxy),
    };
    // Function-local statics are initialised once, even with concurrent callers; the row count
    // comes from the array, 24 here.
    static const P::MethodMap map(rows, int(sizeof rows / sizeof rows[0]));
    // Published once, with the map: packers are built on several threads,
    // and a store on every call would race with the others.
    static const bool published = (m_methodMap = &map, true);
    (void)published;
    return map;
}

P::KRADirectKRConfigPacker(KRAVMAccessBufs* bufs) : KRADirectKRARawConfigPacker(bufs)
{
    // Called so that m_methodMap is set by the time any packer exists.
    initMethodMap();
}

P::KRADirectKRConfigPacker(const KRAKRConfig& config) : KRADirectKRARawConfigPacker(config)
{
    initMethodMap();
}

int P::setParameter(const char* name, const char* value)
{
    const MethodMap& map = initMethodMap();
    auto row = map.find(name);
    // The setter's result is dropped. A text the slot rejects still survives as a raw pair, and
    // getParameter then answers from the slot's earlier text or, if the slot has none, from that
    // raw pair.
    if (row != map.end())
        row->second.setter(*this, value);
    return setRawValue(name, value);
}

int P::getParameter(const char* name, std::string& value) const
{
    const MethodMap& map = initMethodMap();
    auto row = map.find(name);
    // A getter returning non-zero (slot never stored, or a null text) lets the last raw value
    // answer; names outside the table go straight to the raw pairs.
    if (row != map.end() && row->second.getter(*this, value) == 0)
        return 0;
    return getLastRawValue(name, value);
}

const char* P::getFirstParameter() const
{
    const MethodMap& map = initMethodMap();
    // The address returned is that of the static map's key, so iterator comparison by address
    // stays valid for the process.
    return map.begin() == map.end() ? nullptr : map.begin()->first.c_str();
}

const char* P::getNextParameter(const char* name) const
{
    const MethodMap& map = initMethodMap();
    auto row = map.find(name);
    // A name outside the table, such as a raw key's, ends the walk just as the last table key
    // does.
    if (row == map.end() || ++row == map.end())
        return nullptr;
    return row->first.c_str();
}

int P::setIFaceList(const char* value)
{
    std::vector<std::vector<std::string>> items;
    // The whole text is validated first, as setInterfaceRateList does. "eth0:1000 eth1" fails and
    // leaves the list unchanged; "eth0:1000 eth1:500" gives two items.
    if (!splitItems(value, 2, items))
        return -1;
    bandwidths.clear();
    for (const auto& item : items) {
        KRABandwidth bandwidth(item[0].c_str(), saturatingAtoi(item[1].c_str()));
        if (bandwidths.push_back(bandwidth) != 0)
            return -1;
    }
    return 0;
}

int P::getIFaceList(std::string& value) const
{
    if (bandwidths.isNull())
        return -1;
    for (auto it = bandwidths.begin(); it != bandwidths.end(); ++it) {
        const KRABandwidth& bandwidth = *it;
        if (bandwidth.getName() != nullptr)
            value.append(bandwidth.getName())
                .append(":")
                .append(longlongToStr(bandwidth.getBandwidth()))
                .append(" ");
    }
    return 0;
}
