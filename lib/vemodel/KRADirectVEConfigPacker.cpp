/*
 * Packs a VE configuration. 27 table keys fill typed slots, and every other name is taken as a QOS
 * parameter, recognised through the KRAVOC the packer holds, with a value "n" or "barrier:limit".
 * The walk over names gives the table keys and then the upper-case names of the QOS items by
 * position. QOS lookups go through a name index that findQOS builds lazily and setQOS marks stale.
 * Unlike the node packer, no raw pairs are kept, so a failed set leaves nothing of the assignment.
 */
#include "lib/vemodel/KRADirectVEConfigPacker.h"

#include "common/Conversions.h"
#include "lib/request/KRAVOC.h"
#include "lib/vemodel/KRAGetTokenString.h"
#include "lib/vemodel/KRAVEStateNames.h"

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

using P = KRADirectVEConfigPacker;

const P::MethodMap* P::m_methodMap = nullptr;

const P::MethodMap& P::initMethodMap()
{
    static P::MethodMap::MapElem rows[] = {
        KRA_PARAMETER_ROW("HOSTNAME", setHostname, getHostname),
        KRA_PARAMETER_ROW("VE_TYPE", setTypeRaw, getTypeRaw),
        KRA_PARAMETER_ROW("NAMESERVER", setNameservers, getNameservers),
        KRA_PARAMETER_ROW("RATE", setRateList, getRateList),
        KRA_PARAMETER_ROW("VE_ROOT", setVERootVar, getVERootVar),
        KRA_PARAMETER_ROW("VE_PRIVATE", setVEPrivateVar, getVEPrivateVar),
        KRA_PARAMETER_ROW("IP_ADDRESS", setIPAddresses, getIPAddresses),
        KRA_PARAMETER_ROW("SEARCHDOMAIN", setSearchDomains, getSearchDomains),
        KRA_PARAMETER_ROW("TEMPLATES", setTemplates, getTemplates),
        KRA_PARAMETER_ROW("OSTEMPLATE", setOSTemplate, getOSTemplate),
        KRA_PARAMETER_ROW("DISTRIBUTION", setDistribution, getDistribution),
        KRA_PARAMETER_ROW("ONBOOT", setOnBoot, getOnBoot),
        KRA_PARAMETER_ROW("CLASSID", setClassID, getClassID),
        KRA_PARAMETER_ROW("RATEBOUND", setRateBound, getRateBound),
        KRA_PARAMETER_ROW("OFFLINE_MANAGEMENT", setOfflineManagement, getOfflineManagement),
        KRA_PARAMETER_ROW("NBH_HOSTNAME", setNBHHostnames, getNBHHostnames),
        KRA_PARAMETER_ROW("NBH_SERVICE", setNBHServices, getNBHServices),
        KRA_PARAMETER_ROW("NBH_IP", setNBHIp, getNBHIp),
        KRA_PARAMETER_ROW("NBH_ENABLE", setNBHEnable, getNBHEnable),
        KRA_PARAMETER_ROW("ALLOWREBOOT", setAllowReboot, getAllowReboot),
        KRA_PARAMETER_ROW("OFFLINE_SERVICE", setOfflineServices, getOfflineServices),
        KRA_PARAMETER_ROW("KRCACHE", setKRCaches, getKRCaches),
        KRA_PARAMETER_ROW("IPTABLES", setIPTables, getIPTables),
        KRA_PARAMETER_ROW("DISABLED", setDisabled, getDisabled),
        KRA_PARAMETER_ROW("ORIGIN_SAMPLE", setOriginSample, getOriginSample),
        KRA_PARAMETER_ROW("CONFIG_CUSTOMIZED", setConfigCustomized, getConfigCustomized),
        KRA_PARAMETER_ROW("SLMMODE", setSlmMode, getSlmMode),
    };
    static const P::MethodMap map(rows, int(sizeof rows / sizeof rows[0]));
    // Published once, with the map: packers are built on several threads,
    // and a store on every call would race with the others.
    static const bool published = (m_methodMap = &map, true);
    (void)published;
    return map;
}

namespace {

// Null stays null; otherwise the packer holds what copy() gives, and the destructor hands it back
// through destroy().
const KRAVOC* referenced(const KRAVOC* voc)
{
    return voc == nullptr ? nullptr : const_cast<KRAVOC*>(voc)->copy();
}

// A signed 64-bit decimal number at *text the way "%lld" reads it (white
// space and a sign first); saturates instead of overflowing. False when no
// digit follows.
bool readNumber(const char*& text, long long* out)
{
    char* end = nullptr;
    errno = 0;
    long long value = std::strtoll(text, &end, 10);
    // With no digits, text stays where it was. On success it moves past the number, so " -12:5"
    // reads -12 and leaves text at the colon. strtoll clamps an out-of-range value to LLONG_MIN or
    // LLONG_MAX.
    if (end == text)
        return false;
    text = end;
    *out = value;
    return true;
}

} // namespace

P::KRADirectVEConfigPacker(KRAVMAccessBufs* bufs, const KRAVOC* voc)
    : KRAVEConfig(nullptr, bufs, -1), m_voc(referenced(voc))
{
    initMethodMap();
}

P::KRADirectVEConfigPacker(const KRAVEConfig& config, const KRAVOC* voc)
    : KRAVEConfig(config), m_voc(referenced(voc))
{
    removeKR();
    initMethodMap();
}

P::~KRADirectVEConfigPacker()
{
    if (m_voc != nullptr)
        m_voc->destroy();
}

int P::setParameter(const char* name, const char* value)
{
    const MethodMap& map = initMethodMap();
    auto row = map.find(name);
    // For a table key the setter's result is final; it never falls back to QOS.
    if (row != map.end())
        return row->second.setter(*this, value);
    return setQOS(name, value);
}

int P::getParameter(const char* name, std::string& value) const
{
    const MethodMap& map = initMethodMap();
    auto row = map.find(name);
    if (row != map.end())
        return row->second.getter(*this, value);
    return getQOS(name, value);
}

void P::freeOld(int offset)
{
    // A view on the record at offset, built only to release that record's values.
    KRAVEConfig old(nullptr, getAccessBufs(), offset);
    old.deallocate(nullptr, -1);
}

const char* P::qosNameFrom(KRAQOSList::const_iterator it) const
{
    return it == qos.end() ? nullptr : it->getUpperCaseName();
}

const char* P::getFirstParameter() const
{
    const MethodMap& map = initMethodMap();
    return map.begin() == map.end() ? qosNameFrom(qos.begin()) : map.begin()->first.c_str();
}

const char* P::getNextParameter(const char* name) const
{
    const MethodMap& map = initMethodMap();
    auto row = map.find(name);
    if (row != map.end()) {
        ++row;
        // After the last table key, the walk goes on to the first QOS item.
        return row != map.end() ? row->first.c_str() : qosNameFrom(qos.begin());
    }
    int position = findQOS(name);
    if (position == -1)
        return nullptr;
    // From a QOS name, the next name is that of the item at the following position, whatever that
    // item is. A name found nowhere ends the walk.
    return qosNameFrom(KRAQOSList::const_iterator(&qos, position + 1));
}

int P::findQOS(const char* name) const
{
    // The index is rebuilt when the list's size differs from the indexed size, or when setQOS has
    // run since the last build.
    if (m_qosIndexed != qos.size() || m_qosChanged) {
        m_qosIndex.clear();
        for (auto it = qos.begin(); it != qos.end(); ++it) {
            // The first valid item of a name, as KRAQOSList::find gives.
            if (it->isValid())
                m_qosIndex.emplace(it->getName(), it.position());
        }
        m_qosIndexed = qos.size();
        const_cast<P*>(this)->m_qosChanged = false;
    }
    auto found = m_qosIndex.find(toLower(name));
    return found == m_qosIndex.end() ? -1 : found->second;
}

std::string P::keyOf(const char* name) const
{
    const MethodMap& map = initMethodMap();
    // Names outside the table count as their upper-case form, so "qname" and "QNAME" in old lines
    // are one key and the rewrite does not append it again.
    return map.find(name) == map.end() ? toUpper(name) : std::string(name);
}

int P::setQOS(const char* name, const char* value)
{
    if (value == nullptr)
        return -1;
    // The item is built with zero values only to learn, through m_voc, whether the name is known
    // and how many numbers its value takes.
    KRAQOS item(name, m_voc, 0, 0, 0);
    if (!item.isValid())
        return -1;
    int complexity = item.getComplexity();
    long long first = 0;
    long long second = 0;
    const char* text = value;
    if (complexity == 1) {
        // Complexity 1: "1000" sets barrier and limit both to 1000. Complexity 2: "100:200" sets
        // barrier 100 and limit 200; a missing colon or second number fails. Text after the last
        // number is not checked, so "1000x" passes as 1000.
        if (!readNumber(text, &first))
            return -1;
        second = first;
    } else if (complexity == 2) {
        if (!readNumber(text, &first) || *text != ':')
            return -1;
        ++text;
        if (!readNumber(text, &second))
            return -1;
    } else {
        return -1;
    }
    item.setBarrier(first);
    item.setLimit(second);
    // Marks the index stale so the next findQOS sees the inserted item.
    m_qosChanged = true;
    return qos.insert(item);
}

int P::getQOS(const char* name, std::string& value) const
{
    int position = findQOS(name);
    if (position == -1)
        return -1;
    KRAQOSList::const_iterator it(&qos, position);
    if (it == qos.end())
        return -1;
    const KRAQOS& item = *it;
    if (item.getDefinition() == nullptr)
        return -1;
    // For complexity 1 the single number is the limit, which setQOS made equal to the barrier;
    // complexity 2 writes "barrier:limit".
    if (item.getComplexity() == 1)
        value = longlongToStr(item.getLimit());
    else if (item.getComplexity() == 2)
        value = longlongToStr(item.getBarrier()) + ":" + longlongToStr(item.getLimit());
    else
        return -1;
    return 0;
}

int P::setTypeRaw(const char* value)
{
    if (value == nullptr)
        return -1;
    // "%20[^:]:%d": up to 20 characters other than a colon, then a colon
    // and a number.
    size_t length = std::strcspn(value, ":");
    if (length == 0)
        return -1;
    // A longer name is cut at 20 characters. rest then points inside the name rather than at a
    // colon, so the parameter stays -1.
    if (length > 20)
        length = 20;
    std::string name(value, length);
    int parameter = -1;
    const char* rest = value + length;
    long long number = 0;
    // "name:5" gives the name and parameter 5; "name" or "name:" leave the parameter at -1. A
    // number outside int is clamped to INT_MIN or INT_MAX.
    if (*rest == ':') {
        ++rest;
        if (readNumber(rest, &number))
            parameter = int(number < INT_MIN ? INT_MIN : (number > INT_MAX ? INT_MAX : number));
    }
    return setType(KRAVEType(getVETypeByString(name), parameter));
}

int P::getTypeRaw(std::string& value) const
{
    KRAVEType type = getType();
    // An unknown type answers non-zero so the file's old line stays; only complex types add
    // ":parameter".
    if (!type.isKnown())
        return -1;
    value = getVETypeString(type.getType());
    if (type.isComplex())
        value += ":" + intToStr(type.getParameter());
    return 0;
}

KRATemplate P::setTemplateValue(char* text)
{
    // Splits in place at the first slash by writing a terminator over it. "name/ver" gives name
    // and ver; a text without a slash gives the name and a null version.
    char* slash = std::strchr(text, '/');
    if (slash == nullptr)
        return KRATemplate(text, nullptr);
    *slash = '\0';
    return KRATemplate(text, slash + 1);
}

int P::setOSTemplate(const char* value)
{
    if (value == nullptr)
        return -1;
    // A writable copy with its terminator, because setTemplateValue overwrites the slash.
    std::vector<char> copy(value, value + std::strlen(value) + 1);
    return KRAVEConfig::setOSTemplate(setTemplateValue(copy.data()));
}

int P::getOSTemplate(std::string& value) const
{
    // Always 0, so an empty template text drops the line instead of keeping the old one.
    value = KRAVEConfig::getOSTemplate().toString();
    return 0;
}

int P::setTemplates(const char* value)
{
    // A null value fails before the list is cleared, so the old templates stay.
    if (value == nullptr)
        return -1;
    templates.clear();
    KRAGetTokenString words(value, kBlanks);
    for (std::string word; words.get(word) == 0;) {
        std::vector<char> copy(word.begin(), word.end());
        copy.push_back('\0');
        if (templates.push_back(setTemplateValue(copy.data())) != 0) {
            templates.clear();
            return -1;
        }
    }
    return 0;
}

int P::getTemplates(std::string& value) const
{
    if (templates.isNull())
        return -1;
    // An item that writes as nothing (a template "/") would only leave a
    // stray blank; it cannot be read back anyway.
    for (auto it = templates.begin(); it != templates.end(); ++it) {
        std::string text = it->toString();
        if (!text.empty())
            value.append(text).append(" ");
    }
    return 0;
}

int P::setIPAddresses(const char* value)
{
    // A null value leaves the old list as it was; any other value replaces it word by word, each
    // address with a null second part.
    if (value == nullptr)
        return -1;
    ipAddresses.clear();
    KRAGetTokenString words(value, kBlanks);
    for (std::string word; words.get(word) == 0;) {
        if (ipAddresses.push_back(KRAIPAddress(word.c_str(), nullptr)) != 0) {
            ipAddresses.clear();
            return -1;
        }
    }
    return 0;
}

int P::getIPAddresses(std::string& value) const
{
    if (ipAddresses.isNull())
        return -1;
    for (auto it = ipAddresses.begin(); it != ipAddresses.end(); ++it) {
        if (it->ip != nullptr && *it->ip != '\0')
            value.append(it->ip).append(" ");
    }
    return 0;
}

int P::setDistribution(const char* value)
{
    if (value == nullptr)
        return -1;
    std::string name;
    std::string version;
    KRADistribution::fromString(value, &name, &version);
    return KRAVEConfig::setDistribution(KRADistribution(name.c_str(), version.c_str()));
}

int P::getDistribution(std::string& value) const
{
    value = KRAVEConfig::getDistribution().toString();
    return 0;
}
