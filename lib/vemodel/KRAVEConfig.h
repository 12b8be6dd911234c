// The configuration of one VE: 30 slots filled from the VE's configuration
// file or from messages, with defaults from the node-wide configuration.
#pragma once

#include "common/Compiler.h"
#include "lib/vemodel/KRACapabilityList.h"
#include "lib/vemodel/KRAIPAddress.h"
#include "lib/vemodel/KRAInterfaceRate.h"
#include "lib/vemodel/KRAKRConfig.h"
#include "lib/vemodel/KRAQOSList.h"
#include "lib/vemodel/KRATemplate.h"
#include "lib/vemodel/KRAVEConfigBase.h"
#include "lib/vemodel/KRAVEConfigCommon.h"
#include "lib/vemodel/KRAVEType.h"
#include "lib/vemodel/KRAVMString.h"

#include <string>

class KRANode;

// With a node configuration attached, ONBOOT, OFFLINE_MANAGEMENT,
// ALLOWREBOOT, VE_ROOT and VE_PRIVATE fall back to the node's slots of the
// same keys, and a stored configuration without rates of its own shows the
// node's rates until its rates are first changed (then it starts an empty
// list of its own). Configurations never compare equal, not even with
// themselves.
class KRA_EXPORT KRAVEConfig : public KRAVEConfigBase, public KRAVEConfigCommon {
public:
    // The slots of the stored record, by their configuration keys.
    enum Slot : int {
        kHostname = 0,      // HOSTNAME
        kClassID,           // CLASSID
        kRateBound,         // RATEBOUND
        kOnBoot,            // ONBOOT
        kVEType,            // VE_TYPE
        kNameserver,        // NAMESERVER, a list
        kQOS,               // the QoS list
        kRate,              // RATE, a list
        kVERoot,            // VE_ROOT
        kVEPrivate,         // VE_PRIVATE
        kIPAddress,         // IP_ADDRESS, a list
        kSearchDomain,      // SEARCHDOMAIN, a list
        kTemplates,         // TEMPLATES, a list
        kCapabilities,      // the capabilities list
        kOSTemplate,        // OSTEMPLATE
        kDistribution,      // DISTRIBUTION
        kComment,           // the agent's comment
        kOfflineManagement, // OFFLINE_MANAGEMENT
        kAllowReboot,       // ALLOWREBOOT
        kNBHIp,             // NBH_IP
        kNBHHostname,       // NBH_HOSTNAME, a list
        kNBHService,        // NBH_SERVICE, a list
        kNBHEnable,         // NBH_ENABLE
        kOfflineService,    // OFFLINE_SERVICE, a list
        kKRCache,           // KRCACHE, a list
        kIPTables,          // IPTABLES, a list
        kDisabled,          // DISABLED
        kOriginSample,      // ORIGIN_SAMPLE
        kConfigCustomized,  // CONFIG_CUSTOMIZED
        kSlmMode,           // SLMMODE
    };
    static constexpr int kSlots = kSlmMode + 1;

    // The stored configuration at offset (-1: a new empty one); node, when
    // given, is copied and serves the defaults.
    KRAVEConfig(KRAKRConfig* node, KRAVMAccessBufs* bufs, int offset);
    KRAVEConfig(const KRAVEConfig& other);
    KRAVEConfig& operator=(const KRAVEConfig&) = delete;
    ~KRAVEConfig() override;

    KRAVEConfig* copy() const override;
    bool isModified() const override;
    int decodeAll(int* offsets, KRAVMBuf* buf) const override;
    const char* getVERootVar() const override;
    int setVERootVar(const char* text) override { return setText(kVERoot, text); }
    const char* getVEPrivateVar() const override;
    int setVEPrivateVar(const char* text) override { return setText(kVEPrivate, text); }
    // Releases the items of the lists (not those borrowed from the node) and
    // the single values, once each; both arguments are unused.
    void deallocate(KRAVMBuf* buf, int offset) override;
    bool operator==(const KRATOffsetItem& /*other*/) const override { return false; }

    // Ends the node defaults for this handle, which drops its handle on the
    // node configuration (every handle holds one of its own, so the others
    // keep their defaults).
    void removeKR();
    KRAKRConfig* getKRConfig() const { return m_node; }
    // The slot's value, else the node's value of nodeSlot when a node is
    // attached; null when neither is set.
    void* getValueEx(int slot, int nodeSlot) const;

    // Regular (1) with parameter -1 when unset.
    KRAVEType getType() const;
    int setType(const KRAVEType& type) { return setValue(kVEType, type); }
    // Without name and version when unset; the texts point into the space.
    KRATemplate getOSTemplate() const;
    KRADistribution getDistribution() const;
    int setOSTemplate(const KRATemplate& value) { return setValue(kOSTemplate, value); }
    int setDistribution(const KRADistribution& value) { return setValue(kDistribution, value); }

    KRA_TEXT_SLOT(Hostname, kHostname)
    KRA_TEXT_SLOT(ClassID, kClassID)
    KRA_TEXT_SLOT(RateBound, kRateBound)
    const char* getOnBoot() const { return getTextEx(kOnBoot, KRAKRConfig::kOnBoot); }
    int setOnBoot(const char* text) { return setText(kOnBoot, text); }
    KRA_TEXT_SLOT(Comment, kComment)
    const char* getOfflineManagement() const
    {
        return getTextEx(kOfflineManagement, KRAKRConfig::kOfflineManagement);
    }
    int setOfflineManagement(const char* text) { return setText(kOfflineManagement, text); }
    const char* getAllowReboot() const
    {
        return getTextEx(kAllowReboot, KRAKRConfig::kAllowReboot);
    }
    int setAllowReboot(const char* text) { return setText(kAllowReboot, text); }
    KRA_TEXT_SLOT(NBHIp, kNBHIp)
    KRA_TEXT_SLOT(NBHEnable, kNBHEnable)
    KRA_TEXT_SLOT(Disabled, kDisabled)
    KRA_TEXT_SLOT(OriginSample, kOriginSample)
    KRA_TEXT_SLOT(ConfigCustomized, kConfigCustomized)
    KRA_TEXT_SLOT(SlmMode, kSlmMode)

    // Writes the configuration as a message in text form to path, through
    // the message form registered by the VE management clients; -1 (and no
    // file) while none is registered.
    int saveToFile(const std::string& path) const;
    // Reads a configuration saved by saveToFile; lists in the file replace
    // this configuration's lists. -1 while no message form is registered,
    // for a missing or unreadable file, or when the reader fails.
    int readFromFile(const std::string& path, KRANode* node);

    KRAOffsetArray<KRAVMString> nameservers;
    KRAOffsetArray<KRAIPAddress> ipAddresses;
    KRAOffsetArray<KRAVMString> searchDomains;
    KRAOffsetArray<KRAVMString> offlineServices;
    KRAOffsetArray<KRATemplate> templates;
    KRAQOSList qos;
    KRAComplexOffsetArray<KRAInterfaceRate> rates;
    KRAOffsetArray<KRAVMString> nbhHostnames;
    KRAOffsetArray<KRAVMString> nbhServices;
    KRAOffsetArray<KRAVMString> iptables;
    KRAOffsetArray<KRAVMString> caches;
    KRACapabilityList capabilities;

private:
    // The single-valued slots in the order decodeAll stores them, which fixes
    // the order of their chunks in the target. The OFFLINE_SERVICE list is
    // stored at its place among them, and deallocate releases its record
    // with the values.
    static constexpr Slot kValueSlots[] = {
        kHostname,     kVEType,           kVERoot,      kVEPrivate,      kOSTemplate,
        kClassID,      kRateBound,        kOnBoot,      kComment,        kOfflineManagement,
        kNBHIp,        kNBHEnable,        kAllowReboot, kOfflineService, kDisabled,
        kOriginSample, kConfigCustomized, kSlmMode,     kDistribution};

    const char* getTextEx(int slot, int nodeSlot) const
    {
        return textOf(getValueEx(slot, nodeSlot));
    }

    KRAKRConfig* m_node;
};
