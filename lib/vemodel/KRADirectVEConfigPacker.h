// The packer of a VE's configuration file: 27 known keys filling the VE
// configuration's slots, the QoS parameters the node vocabulary names, and
// the agent comment.
#pragma once

#include "common/Compiler.h"
#include "common/HashMap.h"
#include "lib/vemodel/KRADirectConfigPacker.h"
#include "lib/vemodel/KRAVEConfig.h"

#include <string>
#include <unordered_map>

class KRAVOC;

// Keys: HOSTNAME, VE_TYPE, NAMESERVER, RATE, VE_ROOT, VE_PRIVATE,
// IP_ADDRESS, SEARCHDOMAIN, TEMPLATES, OSTEMPLATE, DISTRIBUTION, ONBOOT,
// CLASSID, RATEBOUND, OFFLINE_MANAGEMENT, NBH_HOSTNAME, NBH_SERVICE, NBH_IP,
// NBH_ENABLE, ALLOWREBOOT, OFFLINE_SERVICE, KRCACHE, IPTABLES, DISABLED,
// ORIGIN_SAMPLE, CONFIG_CUSTOMIZED, SLMMODE. Any other name is a QoS
// parameter of the vocabulary, or refused and not held (its line stays).
// The configuration never has node defaults here.
class KRA_EXPORT KRADirectVEConfigPacker : public KRADirectConfigPacker, public KRAVEConfig {
public:
    using Methods = KRAParameterMethods<KRADirectVEConfigPacker>;
    using MethodMap = HashMap<std::string, Methods>;

    // A new empty configuration on bufs; voc (null: the process
    // vocabulary) resolves QoS names and is referenced while the packer
    // lives.
    KRADirectVEConfigPacker(KRAVMAccessBufs* bufs, const KRAVOC* voc);
    // Another handle on config, without its node defaults.
    KRADirectVEConfigPacker(const KRAVEConfig& config, const KRAVOC* voc);
    KRADirectVEConfigPacker(const KRADirectVEConfigPacker&) = delete;
    KRADirectVEConfigPacker& operator=(const KRADirectVEConfigPacker&) = delete;
    ~KRADirectVEConfigPacker() override;

    int setParameter(const char* name, const char* value) override;
    int getParameter(const char* name, std::string& value) const override;
    int setKRAComment(const char* text) override { return setComment(text); }
    int getKRAComment(std::string& text) const override { return checkStr(getComment(), text); }
    // A file without any value taken still gives a record (all unset).
    int finish() const override
    {
        return getOffset() == -1 ? decodeFresh(nullptr) : decode(nullptr);
    }
    void freeOld(int offset) override;
    // The table keys, then the upper-case name of each QoS value in list
    // order.
    const char* getFirstParameter() const override;
    const char* getNextParameter(const char* name) const override;
    // QoS names compare without case (the old file may spell them in lower
    // case): their key is the upper-case name. Table keys are exact.
    std::string keyOf(const char* name) const override;

    const KRAVOC* getVOC() const { return m_voc; }

    // One number (the limit, the barrier the same) for complexity 1, two
    // "barrier:limit" for complexity 2; -1 for a name the vocabulary does
    // not list or too few numbers.
    int setQOS(const char* name, const char* value);
    int getQOS(const char* name, std::string& value) const;
    // "name" or "name:parameter" (the name at most 20 characters).
    int setTypeRaw(const char* value);
    // -1 for the unknown type; "regular" when unset.
    int getTypeRaw(std::string& value) const;
    // Cuts text in place at its first "/" into name and version.
    static KRATemplate setTemplateValue(char* text);
    int setOSTemplate(const char* value);
    int getOSTemplate(std::string& value) const;
    int setTemplates(const char* value);
    int getTemplates(std::string& value) const;
    int setIPAddresses(const char* value);
    int getIPAddresses(std::string& value) const;
    int setDistribution(const char* value);
    int getDistribution(std::string& value) const;
    using KRAVEConfig::getDistribution;
    using KRAVEConfig::getOSTemplate;
    using KRAVEConfig::setDistribution;
    using KRAVEConfig::setOSTemplate;

#define KRA_VE_WORDS(setter, getter, list)   \
    int setter(const char* value)            \
    {                                        \
        return setVMStringList(value, list); \
    }                                        \
    int getter(std::string& value) const     \
    {                                        \
        return getVMStringList(list, value); \
    }
    KRA_VE_WORDS(setNameservers, getNameservers, nameservers)
    KRA_VE_WORDS(setSearchDomains, getSearchDomains, searchDomains)
    KRA_VE_WORDS(setNBHHostnames, getNBHHostnames, nbhHostnames)
    KRA_VE_WORDS(setNBHServices, getNBHServices, nbhServices)
    KRA_VE_WORDS(setOfflineServices, getOfflineServices, offlineServices)
    KRA_VE_WORDS(setKRCaches, getKRCaches, caches)
    KRA_VE_WORDS(setIPTables, getIPTables, iptables)
#undef KRA_VE_WORDS
    int setRateList(const char* value)
    {
        return setInterfaceRateList(value, rates);
    }
    int getRateList(std::string& value) const
    {
        return getInterfaceRateList(rates, value);
    }

#define KRA_VE_TEXT(getter)                            \
    using KRAVEConfig::getter;                         \
    int getter(std::string& value) const               \
    {                                                  \
        return checkStr(KRAVEConfig::getter(), value); \
    }
    KRA_VE_TEXT(getHostname)
    KRA_VE_TEXT(getVERootVar)
    KRA_VE_TEXT(getVEPrivateVar)
    KRA_VE_TEXT(getOnBoot)
    KRA_VE_TEXT(getClassID)
    KRA_VE_TEXT(getRateBound)
    KRA_VE_TEXT(getOfflineManagement)
    KRA_VE_TEXT(getNBHIp)
    KRA_VE_TEXT(getNBHEnable)
    KRA_VE_TEXT(getAllowReboot)
    KRA_VE_TEXT(getDisabled)
    KRA_VE_TEXT(getOriginSample)
    KRA_VE_TEXT(getConfigCustomized)
    KRA_VE_TEXT(getSlmMode)
#undef KRA_VE_TEXT

    static const MethodMap& initMethodMap();
    static const MethodMap* m_methodMap;

private:
    // The upper-case name of the QoS item after position, null at the end.
    const char* qosNameFrom(KRAQOSList::const_iterator it) const;
    // The position of the QoS value named name (any case), -1 for none;
    // through an index of the list built once per version of the list, so
    // a rewrite asking for every line of a long file does not walk the list
    // for each.
    int findQOS(const char* name) const;

    mutable std::unordered_map<std::string, int> m_qosIndex;
    mutable unsigned int m_qosIndexed = ~0u;
    bool m_qosChanged = false;

    const KRAVOC* m_voc;
};
