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

// Slots: 0 HOSTNAME, 1 CLASSID, 2 RATEBOUND, 3 ONBOOT, 4 VE_TYPE, 5
// NAMESERVER, 6 the QoS list, 7 RATE, 8 VE_ROOT, 9 VE_PRIVATE, 10
// IP_ADDRESS, 11 SEARCHDOMAIN, 12 TEMPLATES, 13 capabilities, 14 OSTEMPLATE,
// 15 DISTRIBUTION, 16 the agent comment, 17 OFFLINE_MANAGEMENT, 18
// ALLOWREBOOT, 19 NBH_IP, 20 NBH_HOSTNAME, 21 NBH_SERVICE, 22 NBH_ENABLE, 23
// OFFLINE_SERVICE, 24 KRCACHE, 25 IPTABLES, 26 DISABLED, 27 ORIGIN_SAMPLE,
// 28 CONFIG_CUSTOMIZED, 29 SLMMODE.
//
// With a node configuration attached, ONBOOT, OFFLINE_MANAGEMENT,
// ALLOWREBOOT, VE_ROOT and VE_PRIVATE fall back to the node's slots 2, 22,
// 17, 7 and 8, and a stored configuration without rates of its own shows the
// node's rates until its rates are first changed (then it starts an empty
// list of its own). Configurations never compare equal, not even with
// themselves.
class KRA_EXPORT KRAVEConfig : public KRAVEConfigBase, public KRAVEConfigCommon {
public:
    static constexpr int kSlots = 30;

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
    int setVERootVar(const char* text) override { return setText(8, text); }
    const char* getVEPrivateVar() const override;
    int setVEPrivateVar(const char* text) override { return setText(9, text); }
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
    int setType(const KRAVEType& type) { return setValue(4, type); }
    // Without name and version when unset; the texts point into the space.
    KRATemplate getOSTemplate() const;
    KRADistribution getDistribution() const;
    int setOSTemplate(const KRATemplate& value) { return setValue(14, value); }
    int setDistribution(const KRADistribution& value) { return setValue(15, value); }

    KRA_TEXT_SLOT(Hostname, 0)
    KRA_TEXT_SLOT(ClassID, 1)
    KRA_TEXT_SLOT(RateBound, 2)
    const char* getOnBoot() const { return getTextEx(3, 2); }
    int setOnBoot(const char* text) { return setText(3, text); }
    KRA_TEXT_SLOT(Comment, 16)
    const char* getOfflineManagement() const { return getTextEx(17, 22); }
    int setOfflineManagement(const char* text) { return setText(17, text); }
    const char* getAllowReboot() const { return getTextEx(18, 17); }
    int setAllowReboot(const char* text) { return setText(18, text); }
    KRA_TEXT_SLOT(NBHIp, 19)
    KRA_TEXT_SLOT(NBHEnable, 22)
    KRA_TEXT_SLOT(Disabled, 26)
    KRA_TEXT_SLOT(OriginSample, 27)
    KRA_TEXT_SLOT(ConfigCustomized, 28)
    KRA_TEXT_SLOT(SlmMode, 29)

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
    const char* getTextEx(int slot, int nodeSlot) const
    {
        return textOf(getValueEx(slot, nodeSlot));
    }

    KRAKRConfig* m_node;
};
