/*
 * Writes a KRAVEConfig as child elements of an outgoing message. addVEConfig walks the fixed kRows
 * table in order and calls the writer of each row the filter selects. Each writer gets one shared
 * Writer holding the config, the output cursor, the vocabulary and the feature-check switch. Each
 * child opened here with enter is closed again with seekUp, so the cursor ends on the element it
 * started at. A list modified down to no entries goes out as one empty element, which
 * parseVEConfig turns back into an emptied list.
 */
#include "lib/clients-ve/KRAVEActionAgentParse.h"

#include "lib/clients-content/KRATEMAgent.h"
#include "lib/clients-ve/internal/ClientElements.h"
#include "lib/internal/ReplyValues.h"
#include "lib/request/KRAVOC.h"
#include "lib/vemodel/KRAVEConfig.h"
#include "msg/KRAMessageIterator.h"

#include <cstring>

namespace {

// What every row of the configuration form sees.
struct Writer {
    // The configuration being written; every row reads only from it.
    const KRAVEConfig& config;
    // Cursor on the element the rows append to; each row must leave it there.
    KRAMessageIterator* out;
    // May be null; with checkFeatures on, a null vocabulary turns off every feature-gated row.
    const KRAVOC* vocabulary;
    bool checkFeatures;

    // With the feature check on, the node's vocabulary must enable name.
    bool featureAllowed(const char* name) const
    {
        // With checkFeatures off the result is true and the vocabulary is never consulted.
        return !checkFeatures || (vocabulary != nullptr && vocabulary->isFeatureEnabled(name));
    }
};

// A stored yes/no item travels as 1 ("yes") or 0 (anything else).
int flagValue(const char* text)
{
    // Case-sensitive: "Yes" or "YES" gives 0; only the exact text "yes" gives 1.
    return std::strcmp(text, "yes") == 0 ? 1 : 0;
}

void putText(const Writer& w, int id, const char* text)
{
    // A null text means the item is unset, so no element is written at all rather than an empty
    // one.
    if (text != nullptr)
        w.out->putValue(std::string(text), id);
}

void putFlag(const Writer& w, int id, const char* text)
{
    // An unset flag is left out; a set one travels as the integer from flagValue, not as its text.
    if (text != nullptr)
        w.out->putValue(flagValue(text), id);
}

// Enters a new child id without a namespace; false when it cannot be made.
bool enter(KRAMessageIterator* out, int id, int ns = 0)
{
    // Callers call seekUp only after a true result; on false the item is skipped with no matching
    // seekUp.
    return out->newChild(id, ns) == 0;
}

void writeQoS(const Writer& w)
{
    for (auto it = w.config.qos.begin(); it != w.config.qos.end(); ++it) {
        const KRAQOS& item = *it;
        // Items with no definition are skipped whole, as are items whose element cannot be opened.
        if (item.getDefinition() == nullptr || !enter(w.out, KRA_EL_QOS))
            continue;
        w.out->putValue(std::string(item.getName()), KRA_EL_ID);
        w.out->putValueLongLong(item.getLimit(), KRA_EL_HARD);
        // Only complexity-2 items carry the barrier as soft; when soft is absent, readQoS sets the
        // barrier of such an item to the hard limit.
        if (item.getComplexity() == 2)
            w.out->putValueLongLong(item.getBarrier(), KRA_EL_SOFT);
        w.out->seekUp();
    }
}

void writeBaseSet(const Writer& w)
{
    // base_set is the one-string form; readOSTemplate uses it only when no os_template element is
    // present, splitting it at the first '/'.
    KRATemplate os = w.config.getOSTemplate();
    if (os.name != nullptr)
        w.out->putValue(os.toString(), KRA_EL_BASE_SET);
}

void writeOSTemplate(const Writer& w)
{
    KRATemplate os = w.config.getOSTemplate();
    if (os.name == nullptr || !enter(w.out, KRA_EL_OS_TEMPLATE))
        return;
    w.out->putValue(std::string(os.name), KRA_EL_NAME);
    // The version element is always written, empty when the template has none, so a reader finds
    // it present.
    w.out->putValue(std::string(os.version != nullptr ? os.version : ""), KRA_EL_VERSION);
    w.out->seekUp();
}

void writeDistribution(const Writer& w)
{
    KRADistribution distribution = w.config.getDistribution();
    // A nameless distribution counts as unset and writes nothing.
    if (distribution.name != nullptr)
        KRATEMAgent::serializeTemplate(distribution, w.out, KRA_EL_DISTRIBUTION);
}

void writeTemplates(const Writer& w)
{
    for (auto it = w.config.templates.begin(); it != w.config.templates.end(); ++it) {
        // Nameless templates are skipped; each other one becomes its own template element.
        if (it->name != nullptr)
            KRATEMAgent::serializeTemplate(*it, w.out, KRA_EL_TEMPLATE);
    }
}

void writeCapabilities(const Writer& w)
{
    for (auto it = w.config.capabilities.begin(); it != w.config.capabilities.end(); ++it) {
        if (it->getId() == nullptr || !enter(w.out, KRA_EL_CAPABILITY))
            continue;
        w.out->putValue(std::string(it->getId()), KRA_EL_ID);
        // The boolean travels as 1 or 0; setCapabilities treats any value above 0 as true.
        w.out->putValue(it->getValueBool() ? 1 : 0, KRA_EL_VALUE);
        w.out->seekUp();
    }
}

// One address element (namespace types) with ip and netmask, and a plain ip
// beside it, per address; or plain ip elements alone.
void writeAddresses(const Writer& w)
{
    const KRAOffsetArray<KRAIPAddress>& list = w.config.ipAddresses;
    // With no vocabulary the address form is used; only a vocabulary lacking the netmask feature
    // falls back to plain ip elements.
    bool addressForm = w.vocabulary == nullptr || w.vocabulary->isFeatureEnabled("vem.netmask");
    // In plain form an emptied list writes nothing, because the loop below has no entries to
    // visit.
    if (addressForm && list.isModified() && list.size() == 0) {
        w.out->putChild(KRA_EL_ADDRESS, KRA_NS_TYPES);
        return;
    }
    for (auto it = list.begin(); it != list.end(); ++it) {
        // Unset and all-zero addresses are never sent.
        if (it->ip == nullptr || std::strcmp(it->ip, "0.0.0.0") == 0)
            continue;
        std::string ip(it->ip);
        // If the address element cannot be opened, the plain ip below is still written.
        if (addressForm && enter(w.out, KRA_EL_ADDRESS, KRA_NS_TYPES)) {
            w.out->putValue(ip, KRA_EL_IP);
            // An empty netmask is left out rather than written as an empty value.
            if (it->netmask != nullptr && it->netmask[0] != '\0')
                w.out->putValue(std::string(it->netmask), KRA_EL_NETMASK);
            w.out->seekUp();
        }
        // The plain ip goes out in both forms; for example, two addresses in address form give
        // address, ip, address, ip.
        if (enter(w.out, KRA_EL_IP, KRA_NS_TYPES)) {
            w.out->putValue(ip, 0);
            w.out->seekUp();
        }
    }
}

void writeStrings(const Writer& w, const KRAOffsetArray<KRAVMString>& list, int id)
{
    // Goes through the public list writer, so emptied lists get the same marker here as elsewhere.
    KRAVEActionAgentParse::addConfigVMStringList(w.out, list, id);
}

// One row of the configuration form: the filter key that selects it and
// its writer. The rows stand in the order the elements are written.
struct Row {
    // Element id matched against the filter's children; several rows may share one.
    int key;
    // Plain function pointer; the captureless lambdas in kRows convert to it.
    void (*write)(const Writer& w);
};

// Table order is the written order; the four KRA_EL_NBH rows share a key, so one nbh child in the
// filter selects all four.
const Row kRows[] = {
    {KRA_EL_QOS, writeQoS},
    {KRA_EL_HOSTNAME, [](const Writer& w) { putText(w, KRA_EL_HOSTNAME, w.config.getHostname()); }},
    {KRA_EL_DISABLED, [](const Writer& w) { putFlag(w, KRA_EL_DISABLED, w.config.getDisabled()); }},
    {KRA_EL_ORIGIN_SAMPLE,
     [](const Writer& w) { putText(w, KRA_EL_ORIGIN_SAMPLE, w.config.getOriginSample()); }},
    {KRA_EL_CONFIG_CUSTOMIZED,
     [](const Writer& w) { putFlag(w, KRA_EL_CONFIG_CUSTOMIZED, w.config.getConfigCustomized()); }},
    {KRA_EL_BASE_SET, writeBaseSet},
    {KRA_EL_OS_TEMPLATE, writeOSTemplate},
    {KRA_EL_DISTRIBUTION, writeDistribution},
    {KRA_EL_CLASS_ID, [](const Writer& w) { putText(w, KRA_EL_CLASS_ID, w.config.getClassID()); }},
    {KRA_EL_ON_BOOT, [](const Writer& w) { putFlag(w, KRA_EL_ON_BOOT, w.config.getOnBoot()); }},
    {KRA_EL_NAMESERVER,
     [](const Writer& w) { writeStrings(w, w.config.nameservers, KRA_EL_NAMESERVER); }},
    {KRA_EL_SEARCH_DOMAIN,
     [](const Writer& w) { writeStrings(w, w.config.searchDomains, KRA_EL_SEARCH_DOMAIN); }},
    {KRA_EL_VE_ROOT, [](const Writer& w) { putText(w, KRA_EL_VE_ROOT, w.config.getVERootVar()); }},
    {KRA_EL_VE_PRIVATE,
     [](const Writer& w) { putText(w, KRA_EL_VE_PRIVATE, w.config.getVEPrivateVar()); }},
    {KRA_EL_INTERFACE,
     [](const Writer& w) {
         // addConfigRates uses this id only for the emptied marker; its entries always go out as
         // interface elements.
         KRAVEActionAgentParse::addConfigRates(w.out, w.config.rates, KRA_EL_INTERFACE);
     }},
    {KRA_EL_RATE_BOUND,
     [](const Writer& w) { putFlag(w, KRA_EL_RATE_BOUND, w.config.getRateBound()); }},
    {KRA_EL_TEMPLATES, writeTemplates},
    {KRA_EL_OFFLINE_MANAGEMENT,
     [](const Writer& w) {
         // With checkFeatures off this flag is written whatever the vocabulary offers.
         if (w.featureAllowed("vem.offline_management"))
             putFlag(w, KRA_EL_OFFLINE_MANAGEMENT, w.config.getOfflineManagement());
     }},
    {KRA_EL_OFFLINE_SERVICE,
     [](const Writer& w) {
         // Gated like offline management, by its own feature name.
         if (w.featureAllowed("vem.offline_service"))
             writeStrings(w, w.config.offlineServices, KRA_EL_OFFLINE_SERVICE);
     }},
    {KRA_EL_IPTABLES, [](const Writer& w) { writeStrings(w, w.config.iptables, KRA_EL_IPTABLES); }},
    {KRA_EL_IP, writeAddresses},
    {KRA_EL_KRCACHE, [](const Writer& w) { writeStrings(w, w.config.caches, KRA_EL_KRCACHE); }},
    {KRA_EL_NBH,
     [](const Writer& w) { writeStrings(w, w.config.nbhHostnames, KRA_EL_NBH_HOSTNAME); }},
    {KRA_EL_NBH,
     [](const Writer& w) { writeStrings(w, w.config.nbhServices, KRA_EL_NBH_SERVICE); }},
    {KRA_EL_NBH, [](const Writer& w) { putText(w, KRA_EL_NBH_IP, w.config.getNBHIp()); }},
    {KRA_EL_NBH, [](const Writer& w) { putFlag(w, KRA_EL_NBH_ENABLE, w.config.getNBHEnable()); }},
    {KRA_EL_CAPABILITY, writeCapabilities},
    {KRA_EL_SLM_MODE, [](const Writer& w) { putText(w, KRA_EL_SLM_MODE, w.config.getSlmMode()); }},
};

// A filter restricts the rows only when its element has children.
bool filterActive(KRAMessageIterator* filter)
{
    // firstChild returning 0 means the cursor moved onto a child, which seekUp undoes; a null or
    // childless filter selects every row.
    if (filter == nullptr || filter->firstChild() != 0)
        return false;
    filter->seekUp();
    return true;
}

// An emptied list travels as one empty element of its name.
bool writeEmptiedMarker(KRAMessageIterator* out, const KRAOffsetArrayBase& list, int id)
{
    // An unmodified empty list writes nothing; only a list modified down to zero entries sends the
    // marker.
    if (!list.isModified() || list.size() != 0)
        return false;
    out->putChild(id, 0);
    return true;
}

} // namespace

void KRAVEActionAgentParse::addVEConfig(const KRAVEConfig& config, KRAMessageIterator* out,
                                        KRAMessageIterator* filter, const KRAVOC* vocabulary,
                                        bool checkFeatures)
{
    // With no output, nothing is written and nothing is reported.
    if (out == nullptr)
        return;
    // The rows the filter names are settled before anything is written: the
    // filter may lie in the message being written, whose edits move it.
    const bool filtered = filterActive(filter);
    // One flag per kRows entry, sized from the table itself, so a new row needs no change here.
    bool selected[sizeof kRows / sizeof kRows[0]];
    for (size_t i = 0; i < sizeof kRows / sizeof kRows[0]; ++i)
        selected[i] = !filtered || kralib_clients::hasChild(filter, kRows[i].key);
    const Writer writer{config, out, vocabulary, checkFeatures};
    for (size_t i = 0; i < sizeof kRows / sizeof kRows[0]; ++i) {
        if (selected[i])
            kRows[i].write(writer);
    }
}

void KRAVEActionAgentParse::addConfigVMStringList(KRAMessageIterator* out,
                                                  const KRAOffsetArray<KRAVMString>& list,
                                                  int elementId)
{
    // When the marker is written the list has no entries, so the loop would add nothing.
    if (writeEmptiedMarker(out, list, elementId))
        return;
    for (auto it = list.begin(); it != list.end(); ++it) {
        // Entries with null text, and ones whose element cannot be opened, are skipped.
        if (it->getText() == nullptr || !enter(out, elementId))
            continue;
        // The text is stored as the element's own value (id 0), not as a named child.
        out->putValue(std::string(it->getText()), 0);
        out->seekUp();
    }
}

void KRAVEActionAgentParse::addConfigRates(KRAMessageIterator* out,
                                           const KRAComplexOffsetArray<KRAInterfaceRate>& rates,
                                           int elementId)
{
    if (writeEmptiedMarker(out, rates, elementId))
        return;
    for (auto it = rates.begin(); it != rates.end(); ++it) {
        // Nameless entries are skipped; each entry's element is KRA_EL_INTERFACE whatever
        // elementId is.
        if (it->getName() == nullptr || !enter(out, KRA_EL_INTERFACE))
            continue;
        std::string name(it->getName());
        out->putValue(name, KRA_EL_NAME);
        // The name goes out twice; setConfigRates reads id first and falls back to name.
        out->putValue(name, KRA_EL_ID);
        out->putValue(it->getClass(), KRA_EL_CLASS);
        out->putValueLongLong(it->getRate(), KRA_EL_RATE);
        out->seekUp();
    }
}

void KRAVEActionAgentParse::addIPAddresses(const std::multiset<std::string>& addresses,
                                           KRAMessageIterator* out)
{
    // A multiset iterates in sorted order, and a duplicated address gets one ip element per copy.
    for (const std::string& address : addresses) {
        if (!enter(out, KRA_EL_IP, KRA_NS_TYPES))
            continue;
        out->putValue(address, 0);
        out->seekUp();
    }
}
