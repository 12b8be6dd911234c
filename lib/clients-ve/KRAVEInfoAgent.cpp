/*
 * Reads VE configurations and QoS alerts out of reply elements, and sends the VE information
 * commands. parseVEConfig reads one config element into an existing KRAVEConfig in a fixed order:
 * a scalar item present in the message overwrites its value, while an absent one keeps it. With
 * replaceLists, the string, address, rate, capability and template lists are cleared first even
 * when the message has none of their elements. Each request method opens a command with
 * beginCommand, adds parameters when a cursor came back, and ends with endCommand or
 * endCommandWithAnswer, whose parser fills the caller's target.
 */
#include "lib/clients-ve/KRAVEInfoAgent.h"

#include "lib/clients-content/KRATEMAgent.h"
#include "lib/clients-monitor/KRAQuotaParsers.h"
#include "lib/clients-ve/KRAVEInfoAnswers.h"
#include "lib/clients-ve/internal/ClientElements.h"
#include "lib/clients-ve/internal/HeldVocabulary.h"
#include "lib/internal/ReplyValues.h"
#include "lib/request/KRANode.h"
#include "lib/request/KRASimpleTypeParser.h"
#include "lib/request/KRAVOC.h"
#include "lib/vemodel/KRAQOSAlert.h"
#include "lib/vemodel/KRAQOSList.h"
#include "lib/vemodel/KRAVEConfig.h"
#include "lib/vemodel/KRAVECoreList.h"
#include "lib/vemodel/KRAVEStateNames.h"
#include "msg/KRAMessageIterator.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using kralib_clients::forEachChild;
using kralib_clients::hasChild;
using kralib_clients::HeldVocabulary;

namespace {

// "0", "false" and the empty value mean no; anything else yes.
const char* flagText(const std::string& value)
{
    // Case-sensitive: "no", "off" and "FALSE" all give "yes", as does "1".
    return value.empty() || value == "0" || value == "false" ? "no" : "yes";
}

// The text and flag items of the record, each read when its element is
// there: a present element overwrites the item, an absent one keeps it.
struct ScalarItem {
    int id;
    // When set, the raw value is turned into "yes" or "no" by flagText before the setter sees it.
    bool flag;
    // Called with the element's text; its return value is ignored.
    int (KRAVEConfig::*set)(const char*);
};

void readScalars(KRAMessageIterator* in, KRAVEConfig& config, const ScalarItem* items, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        std::string value;
        // A missing element skips the setter, so the current value stands.
        if (in->getValue(&value, items[i].id) != 0)
            continue;
        (config.*items[i].set)(items[i].flag ? flagText(value) : value.c_str());
    }
}

int readQoS(KRAMessageIterator* in, KRAVEConfig& config, KRANode* node, bool checkQoS)
{
    // With no qos child the config's QoS set is left as it is and the read succeeds.
    if (!hasChild(in, KRA_EL_QOS))
        return 0;
    // Held for the whole loop, because each KRAQOS built below takes it; a null node gives a null
    // vocabulary.
    HeldVocabulary voc(node != nullptr ? node->getVocabulary() : nullptr);
    return forEachChild(in, KRA_EL_QOS, [&] {
        std::string name;
        // An item without id fails the read with -1; items inserted before it stay in config.qos.
        if (in->getValue(&name, KRA_EL_ID) != 0)
            return -1;
        KRAQOS item(name.c_str(), voc.get(), 0, 0, 0);
        // With checkQoS, items that are not valid are dropped without failing the read.
        if (checkQoS && !item.isValid())
            return 0;
        long long hard = 0;
        // The hard limit is required; an item without one fails the read.
        if (in->getValueLongLong(&hard, KRA_EL_HARD) != 0)
            return -1;
        item.setLimit(hard);
        long long soft = 0;
        // For a complexity-2 item with no soft value the barrier copies hard; for example hard 100
        // and no soft give barrier 100.
        if (in->getValueLongLong(&soft, KRA_EL_SOFT) == 0)
            item.setBarrier(soft);
        else if (item.getDefinition() != nullptr && item.getComplexity() == 2)
            item.setBarrier(hard);
        config.qos.insert(item);
        return 0;
    });
}

// os_template {name, version}, else base_set "name/version".
int readOSTemplate(KRAMessageIterator* in, KRAVEConfig& config)
{
    std::string name;
    std::string version;
    bool hasVersion = false;
    // os_template takes precedence; base_set is looked at only when it is absent.
    if (in->seek(KRA_EL_OS_TEMPLATE) == 0) {
        // An os_template without name fails the read.
        if (in->getValue(&name, KRA_EL_NAME) != 0)
            return -1;
        hasVersion = in->getValue(&version, KRA_EL_VERSION) == 0;
        in->seekUp();
    } else if (in->getValue(&name, KRA_EL_BASE_SET) == 0) {
        // For example "a/b" gives name "a" and version "b"; "a/" gives name "a" and no version;
        // text without a slash is all name.
        size_t slash = name.find('/');
        if (slash != std::string::npos) {
            version = name.substr(slash + 1);
            hasVersion = !version.empty();
            name.erase(slash);
        }
    } else {
        // With neither element the template already in config is kept.
        return 0;
    }
    config.setOSTemplate(KRATemplate(name.c_str(), hasVersion ? version.c_str() : nullptr));
    return 0;
}

void readDistribution(KRAMessageIterator* in, KRAVEConfig& config)
{
    if (!hasChild(in, KRA_EL_DISTRIBUTION))
        return;
    KRADistribution distribution;
    std::string name;
    std::string version;
    // A distribution that fails to read leaves the current one in place and is not reported as an
    // error.
    if (KRATEMAgent::deserializeTemplate(in, &distribution, name, version, KRA_EL_DISTRIBUTION) ==
        0)
        config.setDistribution(distribution);
}

int readTemplates(KRAMessageIterator* in, KRAVEConfig& config, bool replaceLists)
{
    // Without replaceLists, the templates read are appended to those already held.
    if (replaceLists)
        config.templates.clear();
    return forEachChild(in, KRA_EL_TEMPLATE, [&] {
        std::string name;
        std::string version;
        // A nameless template fails the read; templates pushed before it stay.
        if (in->getValue(&name, KRA_EL_NAME) != 0)
            return -1;
        bool hasVersion = in->getValue(&version, KRA_EL_VERSION) == 0;
        config.templates.push_back(
            KRATemplate(name.c_str(), hasVersion ? version.c_str() : nullptr));
        return 0;
    });
}

// type {<type name> {veid}}: the child's name gives the code.
void readType(KRAMessageIterator* in, KRAVEConfig& config)
{
    // With no type element the current type is kept.
    if (in->seek(KRA_EL_TYPE) != 0)
        return;
    int code = 0;
    int parameter = -1;
    // An empty type element gives code 0 and parameter -1.
    if (in->firstChild() == 0) {
        code = getVETypeByString(in->curName());
        int veid = 0;
        // Without a veid the parameter stays -1.
        if (in->getValue(&veid, KRA_EL_VEID) == 0)
            parameter = veid;
        in->seekUp();
    }
    // Leaves the type element, whether or not it had a child.
    in->seekUp();
    config.setType(KRAVEType(code, parameter));
}

void readStringLists(KRAMessageIterator* in, bool replace,
                     std::initializer_list<std::pair<KRAOffsetArray<KRAVMString>*, int>> lists)
{
    // Each pair is a target list and its element id, read in the given order.
    for (const auto& list : lists)
        KRAVEInfoAgent::setConfigVMStringList(in, *list.first, list.second, replace);
}

// Read right after the distribution; class id and origin sample are text, the rest flags through
// flagText.
const ScalarItem kEarlyItems[] = {
    {KRA_EL_CLASS_ID, false, &KRAVEConfig::setClassID},
    {KRA_EL_ON_BOOT, true, &KRAVEConfig::setOnBoot},
    {KRA_EL_DISABLED, true, &KRAVEConfig::setDisabled},
    {KRA_EL_ORIGIN_SAMPLE, false, &KRAVEConfig::setOriginSample},
    {KRA_EL_CONFIG_CUSTOMIZED, true, &KRAVEConfig::setConfigCustomized},
};

// Read after all the string lists; the nbh ip is text, the other two flags.
const ScalarItem kNeighbourhoodItems[] = {
    {KRA_EL_NBH_IP, false, &KRAVEConfig::setNBHIp},
    {KRA_EL_NBH_ENABLE, true, &KRAVEConfig::setNBHEnable},
    {KRA_EL_OFFLINE_MANAGEMENT, true, &KRAVEConfig::setOfflineManagement},
};

} // namespace

int KRAVEInfoAgent::parseVEConfig(KRAMessageIterator* in, KRAVEConfig& config, KRANode* node,
                                  bool replaceLists, bool checkQoS)
{
    // A null input fails and leaves config untouched.
    if (in == nullptr)
        return -1;
    // This and the later failures return at once, leaving items read before them already applied.
    if (readQoS(in, config, node, checkQoS) != 0)
        return -1;
    std::string text;
    // text is reused, but each use follows a successful getValue, so an earlier value never
    // reaches a setter.
    if (in->getValue(&text, KRA_EL_HOSTNAME) == 0)
        config.setHostname(text.c_str());
    if (readOSTemplate(in, config) != 0)
        return -1;
    readDistribution(in, config);
    readScalars(in, config, kEarlyItems, sizeof kEarlyItems / sizeof kEarlyItems[0]);
    readStringLists(
        in, replaceLists,
        {{&config.nameservers, KRA_EL_NAMESERVER}, {&config.searchDomains, KRA_EL_SEARCH_DOMAIN}});
    setIPAddressList(in, config.ipAddresses, replaceLists);
    setCapabilities(in, config.capabilities, KRA_EL_CAPABILITY, replaceLists);
    if (in->getValue(&text, KRA_EL_VE_ROOT) == 0)
        config.setVERootVar(text.c_str());
    if (in->getValue(&text, KRA_EL_VE_PRIVATE) == 0)
        config.setVEPrivateVar(text.c_str());
    setConfigRates(in, config.rates, KRA_EL_INTERFACE, replaceLists);
    // Rate bound goes through flagText like the flag items.
    if (in->getValue(&text, KRA_EL_RATE_BOUND) == 0)
        config.setRateBound(flagText(text));
    if (readTemplates(in, config, replaceLists) != 0)
        return -1;
    readStringLists(in, replaceLists,
                    {{&config.nbhHostnames, KRA_EL_NBH_HOSTNAME},
                     {&config.nbhServices, KRA_EL_NBH_SERVICE},
                     {&config.iptables, KRA_EL_IPTABLES},
                     {&config.caches, KRA_EL_KRCACHE},
                     {&config.offlineServices, KRA_EL_OFFLINE_SERVICE}});
    readScalars(in, config, kNeighbourhoodItems,
                sizeof kNeighbourhoodItems / sizeof kNeighbourhoodItems[0]);
    readType(in, config);
    // Read last; an absent element keeps the current mode.
    if (in->getValue(&text, KRA_EL_SLM_MODE) == 0)
        config.setSlmMode(text.c_str());
    return 0;
}

void KRAVEInfoAgent::setConfigVMStringList(KRAMessageIterator* in,
                                           KRAOffsetArray<KRAVMString>& list, int elementId,
                                           bool replace)
{
    // Clears even when the message holds no such element.
    if (replace)
        list.clear();
    if (!hasChild(in, elementId))
        return;
    // A present element replaces the list whatever replace says, so the single empty element
    // addConfigVMStringList writes for an emptied list leaves it empty.
    list.clear();
    forEachChild(in, elementId, [&] {
        std::string value;
        // Empty values are skipped, and a value find already locates in the list is not added
        // again.
        if (in->getValue(&value, 0) == 0 && !value.empty()) {
            KRAVMString item(value.c_str());
            if (list.find(item) == list.end())
                list.push_back(item);
        }
        return 0;
    });
}

void KRAVEInfoAgent::setIPAddressList(KRAMessageIterator* in, KRAOffsetArray<KRAIPAddress>& list,
                                      bool replace)
{
    if (replace)
        list.clear();
    // The address form wins; when both are present, the ip children are ignored.
    const bool addressForm = hasChild(in, KRA_EL_ADDRESS);
    if (!addressForm && !hasChild(in, KRA_EL_IP))
        return;
    // As with string lists, present elements replace the list even without replace.
    list.clear();
    auto add = [&list](const std::string& ip, const char* netmask) {
        KRAIPAddress item(ip.c_str(), netmask);
        if (list.find(item) == list.end())
            list.push_back(item);
    };
    if (addressForm) {
        forEachChild(in, KRA_EL_ADDRESS, [&] {
            std::string ip;
            std::string netmask;
            // An address without ip is skipped rather than failing the read.
            if (in->getValue(&ip, KRA_EL_IP) != 0 || ip.empty())
                return 0;
            if (in->getValue(&netmask, KRA_EL_NETMASK) != 0)
                netmask.clear();
            add(ip, netmask.c_str());
            return 0;
        });
        return;
    }
    forEachChild(in, KRA_EL_IP, [&] {
        std::string ip;
        if (in->getValue(&ip, 0) == 0 && !ip.empty())
            add(ip, nullptr);
        return 0;
    });
}

void KRAVEInfoAgent::setConfigRates(KRAMessageIterator* in,
                                    KRAComplexOffsetArray<KRAInterfaceRate>& rates, int elementId,
                                    bool replace)
{
    if (replace)
        rates.clear();
    if (!hasChild(in, elementId))
        return;
    rates.clear();
    forEachChild(in, elementId, [&] {
        std::string name;
        // Id is preferred, name the fallback; an entry with neither is skipped.
        if (in->getValue(&name, KRA_EL_ID) != 0 && in->getValue(&name, KRA_EL_NAME) != 0)
            return 0;
        int cls = 0;
        // A missing class, like a missing rate below, becomes 0.
        if (in->getValue(&cls, KRA_EL_CLASS) != 0)
            cls = 0;
        long long rate = 0;
        if (in->getValueLongLong(&rate, KRA_EL_RATE) != 0)
            rate = 0;
        // No duplicate check here, unlike the string and address lists.
        rates.push_back(KRAInterfaceRate(name.c_str(), cls, rate));
        return 0;
    });
}

void KRAVEInfoAgent::setCapabilities(KRAMessageIterator* in, KRACapabilityList& list, int elementId,
                                     bool replace)
{
    if (replace)
        list.clear();
    // Not cleared when elements are present, so without replace new capabilities are inserted
    // among the old ones.
    forEachChild(in, elementId, [&] {
        std::string id;
        int value = 0;
        // Both id and value are needed; a value above 0 is true, 0 or below false.
        if (in->getValue(&id, KRA_EL_ID) == 0 && in->getValue(&value, KRA_EL_VALUE) == 0)
            list.insert(KRACapability(id.c_str(), value > 0));
        return 0;
    });
}

// ---- The alert reader ----------------------------------------------------

int KRAVEInfoAgent::parseVEAlerts(KRAMessageIterator* in, KRAOffsetArray<KRAQOSAlert>& alerts,
                                  KRANode* node)
{
    if (in == nullptr)
        return -1;
    // With no alert child the list is left as it is; otherwise alerts are appended to it.
    if (!hasChild(in, KRA_EL_ALERT))
        return 0;
    HeldVocabulary voc(node != nullptr ? node->getVocabulary() : nullptr);
    return forEachChild(in, KRA_EL_ALERT, [&] {
        std::string name;
        // An alert without id fails the read; alerts appended before it stay.
        if (in->getValue(&name, KRA_EL_ID) != 0)
            return -1;
        KRAQOSAlert alert(name.c_str(), voc.get());
        // Alerts that are not valid are skipped without failing the read.
        if (!alert.isValid())
            return 0;
        // Optional values: one that is missing or does not read stays 0.
        long long value = 0;
        if (kralib_clients::readWholeInt64(in, KRA_EL_HARD, &value) == 0)
            alert.setLimit(value);
        if (kralib_clients::readWholeInt64(in, KRA_EL_SOFT, &value) == 0)
            alert.setBarrier(value);
        if (kralib_clients::readWholeInt64(in, KRA_EL_CUR, &value) == 0)
            alert.setCurrent(value);
        int type = 0;
        if (kralib_clients::readWholeInt(in, KRA_EL_TYPE, &type) == 0)
            alert.setType(type);
        alerts.push_back(alert);
        return 0;
    });
}

// ---- The proxy -------------------------------------------------------------

namespace {

// The bits of the ve_info mask and the options each selects, in the order
// they are written.
struct MaskOptions {
    unsigned int bit;
    // Element ids written as empty markers under the config element.
    std::vector<int> elements;
};

// Some ids appear under two bits, such as KRA_EL_IP under 0x1 and 0x40; putOptions writes each one
// once.
const MaskOptions kMaskOptions[] = {
    {0x1,
     {KRA_EL_TYPE, KRA_EL_ON_BOOT, KRA_EL_HOSTNAME, KRA_EL_VE_ROOT, KRA_EL_VE_PRIVATE,
      KRA_EL_BASE_SET, KRA_EL_CLASS_ID, KRA_EL_OFFLINE_MANAGEMENT, KRA_EL_IP, KRA_EL_NBH,
      KRA_EL_OFFLINE_SERVICE, KRA_EL_KRCACHE, KRA_EL_DISABLED, KRA_EL_ORIGIN_SAMPLE,
      KRA_EL_CONFIG_CUSTOMIZED}},
    {0x2, {KRA_EL_QOS}},
    {0x4, {KRA_EL_NAMESERVER}},
    {0x8, {KRA_EL_SEARCH_DOMAIN}},
    {0x10, {KRA_EL_INTERFACE}},
    {0x20, {KRA_EL_TEMPLATES}},
    {0x40, {KRA_EL_IP}},
    {0x80, {KRA_EL_OFFLINE_SERVICE}},
    {0x100, {KRA_EL_KRCACHE}},
};

// With exactly this mask no options are written; any other mask, even one with every table bit
// set, writes markers.
const unsigned int kWholeConfig = 0xffffff;

// A new child id holding value, beside any others of the same name.
void addInt(KRAMessageIterator* it, int id, int value)
{
    // If the child cannot be made the value is dropped.
    if (it->newChild(id, 0) != 0)
        return;
    it->putValue(value, 0);
    it->seekUp();
}

void putVEs(KRAMessageIterator* it, const KRAVECoreList& list)
{
    // Only the keys are sent; an empty list sends no veid at all.
    for (const auto& entry : list)
        addInt(it, KRA_EL_VEID, entry.first);
}

// True when node is a node whose vocabulary offers the option list.
bool listsOptions(KRANodeGeneric* node)
{
    // Nodes that are not a KRANode never get options.
    KRANode* asNode = dynamic_cast<KRANode*>(node);
    if (asNode == nullptr)
        return false;
    HeldVocabulary voc(asNode->getVocabulary());
    // A node with no vocabulary also gets no options.
    return voc.get() && voc->isFeatureEnabled("vem.ve_info.config.options");
}

// The options of mask under the cursor's element, each once.
void putOptions(KRAMessageIterator* it, unsigned int mask)
{
    std::vector<int> written;
    // For example mask 0x41 writes the fifteen 0x1 elements once each, and the KRA_EL_IP of 0x40
    // is skipped as already written.
    for (const MaskOptions& row : kMaskOptions) {
        if (!(mask & row.bit))
            continue;
        for (int id : row.elements) {
            if (std::find(written.begin(), written.end(), id) != written.end())
                continue;
            written.push_back(id);
            kralib_clients::addMarker(it, id);
        }
    }
}

// A child id holding text, left out when text is empty.
void putUnlessEmpty(KRAMessageIterator* it, int id, const std::string& text)
{
    if (!text.empty())
        it->putValue(text, id);
}

void putRespondVE(KRAMessageIterator* it, int veid)
{
    // kNoVE leaves the veid out.
    if (veid != KRAVEInfoAgent::kNoVE)
        it->putValue(veid, KRA_EL_VEID);
}

// hard and soft of one limits block under a new child id.
void putLimits(KRAMessageIterator* it, int id, const KRAQuotaLimits& limits)
{
    // If the child cannot be made, both values are dropped.
    if (it->newChild(id, 0) != 0)
        return;
    it->putValueLongLong(limits.hard, KRA_EL_HARD);
    it->putValueLongLong(limits.soft, KRA_EL_SOFT);
    it->seekUp();
}

} // namespace

KRAVEInfoAgent::KRAVEInfoAgent(KRANodeGeneric* node)
    : KRARequestModificatorImpl<KRAVEInfo>(node, "vem")
{}

KRAVEInfoAgent::~KRAVEInfoAgent()
{}

int KRAVEInfoAgent::getVEInfoList(KRAVECoreList* list, unsigned int mask)
{
    // A null list is rejected before any command is begun.
    if (list == nullptr)
        return setInvalidParamsErr();
    KRAMessageIteratorPtr it(beginCommand("ve_info"));
    // Without a cursor the parameters are skipped, and endCommandWithAnswer decides the result.
    if (it) {
        putVEs(it.get(), *list);
        // The status marker is always requested, whatever the mask.
        kralib_clients::addMarker(it.get(), KRA_EL_STATUS);
        if (it->newChild(KRA_EL_CONFIG, 0) == 0) {
            // Options go in only when the mask narrows the request and the node lists options;
            // otherwise the config element stays empty.
            if (mask != kWholeConfig && listsOptions(node()))
                putOptions(it.get(), mask);
            it->seekUp();
        }
    }
    // The parser gets the same list the veids came from, and the node when it is a KRANode, else
    // null.
    return endCommandWithAnswer(new KRAGetVEInfoParser(list, dynamic_cast<KRANode*>(node())));
}

int KRAVEInfoAgent::getVEQuotaAlerts(KRAVECoreList* list)
{
    return getVEAlerts("ve_quota", list);
}

int KRAVEInfoAgent::getVEUbcAlerts(KRAVECoreList* list)
{
    return getVEAlerts("ubcs", list);
}

int KRAVEInfoAgent::getVEAlerts(const char* target, KRAVECoreList* list)
{
    if (list == nullptr)
        return setInvalidParamsErr();
    // The target names which alerts are asked for, "ve_quota" or "ubcs".
    KRAMessageIteratorPtr it(beginCommand("get_alerts", 0, target));
    if (it)
        putVEs(it.get(), *list);
    return endCommandWithAnswer(new KRAGetVEAlertsParser(list, dynamic_cast<KRANode*>(node())));
}

int KRAVEInfoAgent::getNetInfo(int veid, KRANetInfo* info)
{
    // A null target returns -1 without sending anything.
    if (info == nullptr)
        return -1;
    KRAMessageIteratorPtr it(beginCommand("net_info"));
    if (it)
        it->putValue(veid, KRA_EL_VEID);
    return endCommandWithAnswer(new KRANetInfoParser(*info));
}

int KRAVEInfoAgent::getUBC(int veid, KRAUBCInfo* info)
{
    if (info == nullptr)
        return setInvalidParamsErr();
    KRAMessageIteratorPtr it(beginCommand("get_ubc"));
    if (it)
        it->putValue(veid, KRA_EL_VEID);
    return endCommandWithAnswer(new KRAUBCInfoParser(*info));
}

int KRAVEInfoAgent::setScript(int veid, const std::string& type, const std::string& body)
{
    KRAMessageIteratorPtr it(beginCommand("set_script"));
    if (it) {
        it->putValue(veid, KRA_EL_VEID);
        it->putValue(type, KRA_EL_TYPE);
        // The script body travels base64-encoded; the type as plain text.
        it->putValueBase64(body, KRA_EL_BODY);
    }
    return endCommand();
}

int KRAVEInfoAgent::getScript(int veid, std::vector<KRAVEScript>* scripts, const std::string& type)
{
    if (scripts == nullptr)
        return -1;
    KRAMessageIteratorPtr it(beginCommand("get_script"));
    if (it) {
        it->putValue(veid, KRA_EL_VEID);
        // An empty type is left out.
        putUnlessEmpty(it.get(), KRA_EL_TYPE, type);
    }
    return endCommandWithAnswer(new KRAVEScriptListParser(*scripts));
}

int KRAVEInfoAgent::delScript(int veid, const std::string& type)
{
    KRAMessageIteratorPtr it(beginCommand("del_script"));
    if (it) {
        it->putValue(veid, KRA_EL_VEID);
        putUnlessEmpty(it.get(), KRA_EL_TYPE, type);
    }
    return endCommand();
}

int KRAVEInfoAgent::getQuota(int veid, KRAVEQuota* quota)
{
    if (quota == nullptr)
        return -1;
    KRAMessageIteratorPtr it(beginCommand("get_quota"));
    if (it)
        it->putValue(veid, KRA_EL_VEID);
    return endCommandWithAnswer(new KRAVEQuotaParser(*quota));
}

int KRAVEInfoAgent::setUGIDQuota(int veid, const KRAUGIDQuotaGracePeriod& grace)
{
    KRAMessageIteratorPtr it(beginCommand("set_ugid_quota"));
    if (it) {
        it->putValue(veid, KRA_EL_VEID);
        it->putValue(grace.type, KRA_EL_TYPE);
        // Both grace values sit under one grace_period child; if it cannot be made they are
        // dropped.
        if (it->newChild(KRA_EL_GRACE_PERIOD, 0) == 0) {
            it->putValue(grace.inodes, KRA_EL_INODES);
            it->putValue(grace.space, KRA_EL_SPACE);
            it->seekUp();
        }
    }
    return endCommand();
}

int KRAVEInfoAgent::getUGIDQuota(int veid, KRAUGIDQuotaGracePeriod* grace, const std::string& type)
{
    if (grace == nullptr)
        return -1;
    KRAMessageIteratorPtr it(beginCommand("get_ugid_quota"));
    if (it) {
        it->putValue(veid, KRA_EL_VEID);
        it->putValue(type, KRA_EL_TYPE);
        // The empty grace_period marker asks for the grace part of the quota.
        kralib_clients::addMarker(it.get(), KRA_EL_GRACE_PERIOD);
    }
    return endCommandWithAnswer(new KRAUGIDQuotaGracePeriodParser(*grace));
}

int KRAVEInfoAgent::setUGIDQuota(int veid, const KRAUGIDQuotaLimits& limits)
{
    KRAMessageIteratorPtr it(beginCommand("set_ugid_quota"));
    if (it) {
        it->putValue(veid, KRA_EL_VEID);
        it->putValue(limits.type, KRA_EL_TYPE);
        it->putValue(limits.id, KRA_EL_ID);
        // Inode and space limits each get their own child with hard and soft.
        putLimits(it.get(), KRA_EL_DISKINODES, limits.diskinodes);
        putLimits(it.get(), KRA_EL_DISKSPACE, limits.diskspace);
    }
    return endCommand();
}

int KRAVEInfoAgent::getUGIDQuota(int veid, KRAUGIDQuotaLimits* limits, const std::string& type,
                                 int id)
{
    if (limits == nullptr)
        return -1;
    KRAMessageIteratorPtr it(beginCommand("get_ugid_quota"));
    if (it) {
        it->putValue(veid, KRA_EL_VEID);
        it->putValue(type, KRA_EL_TYPE);
        it->putValue(id, KRA_EL_ID);
    }
    return endCommandWithAnswer(new KRAUGIDQuotaLimitsParser(*limits));
}

int KRAVEInfoAgent::putPrivate(int veid, const std::string& name, const std::string& value)
{
    KRAMessageIteratorPtr it(beginCommand("put_private"));
    if (it) {
        it->putValue(veid, KRA_EL_VEID);
        it->putValue(name, KRA_EL_NAME);
        // An empty value is left out rather than sent as empty base64.
        if (!value.empty())
            it->putValueBase64(value, KRA_EL_VALUE);
    }
    return endCommand();
}

int KRAVEInfoAgent::getPrivate(int veid, const std::string& name, std::string* value)
{
    if (value == nullptr)
        return setInvalidParamsErr();
    KRAMessageIteratorPtr it(beginCommand("get_private"));
    if (it) {
        it->putValue(veid, KRA_EL_VEID);
        it->putValue(name, KRA_EL_NAME);
    }
    // The parser reads the reply's value element into *value.
    return endCommandWithAnswer(new KRAString64BaseParser(*value, KRA_EL_VALUE));
}

int KRAVEInfoAgent::setRespond(const std::string& respond, const std::string& protocol, int veid)
{
    KRAMessageIteratorPtr it(beginCommand("set_respond"));
    if (it) {
        // The respond text is base64-encoded; the protocol goes as plain text.
        it->putValueBase64(respond, KRA_EL_RESPOND);
        it->putValue(protocol, KRA_EL_PROTOCOL);
        putRespondVE(it.get(), veid);
    }
    return endCommand();
}

int KRAVEInfoAgent::getRespond(std::string* respond, const std::string& protocol, int veid)
{
    if (respond == nullptr)
        return setInvalidParamsErr();
    KRAMessageIteratorPtr it(beginCommand("get_respond"));
    if (it) {
        it->putValue(protocol, KRA_EL_PROTOCOL);
        putRespondVE(it.get(), veid);
    }
    return endCommandWithAnswer(new KRAString64BaseParser(*respond, KRA_EL_RESPOND));
}

int KRAVEInfoAgent::validate(std::vector<KRAVEValidation>* result, const KRAQOSList& qos)
{
    if (result == nullptr)
        return -1;
    KRAMessageIteratorPtr it(beginCommand("validate"));
    if (it) {
        // The SerializeQOS functor writes each QoS item at the cursor.
        SerializeQOS write(it.get());
        for (auto value = qos.begin(); value != qos.end(); ++value)
            write(*value);
    }
    return endCommandWithAnswer(new KRAVEValidationListParser(*result));
}

int KRAVEInfoAgent::determineVE(int* veid, const std::string& ip)
{
    if (veid == nullptr)
        return -1;
    KRAMessageIteratorPtr it(beginCommand("determine_ve"));
    if (it)
        it->putValue(ip, KRA_EL_IP);
    // The reply's veid element is read as an int into *veid.
    return endCommandWithAnswer(new KRASimpleTypeParser<int>(*veid, KRA_EL_VEID));
}
