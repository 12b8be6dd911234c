/*
 * Client proxy for the hardware node's management commands. Each call either refuses a null output
 * pointer or begins a command, writes its arguments through the message cursor and ends it.
 * Commands whose reply carries data end with an answer parser bound to the caller's output.
 * Arguments are written only when beginCommand yields a cursor, but the command is ended either
 * way. Nested functor members write interfaces with their classes, IP ranges and VE pairs as child
 * elements, and static helpers read and write single records for the parsers.
 */
#include "lib/clients-ve/KRAHWMAgent.h"

#include "common/Conversions.h"
#include "lib/clients-ve/KRAHWMAnswers.h"
#include "lib/clients-ve/KRAHWMInfoParsers.h"
#include "lib/clients-ve/KRAKRNet.h"
#include "lib/clients-ve/KRAKRNetParser.h"
#include "lib/clients-ve/KRARedirectService.h"
#include "lib/clients-ve/KRAVEActionAgentParse.h"
#include "lib/clients-ve/internal/HWMElements.h"
#include "lib/clients-ve/internal/HeldVocabulary.h"
#include "lib/internal/ReplyValues.h"
#include "lib/internal/VocabularyIDs.h"
#include "lib/request/KRAHWNodeGeneric.h"
#include "lib/request/KRASimpleTypeParser.h"
#include "lib/request/KRASshKeys.h"
#include "lib/request/KRAVOC.h"
#include "lib/request/KRAVOCIterator.h"
#include "lib/request/SerializeValue.h"
#include "lib/vemodel/KRADirectKRConfigPacker.h"
#include "msg/KRAMessageIterator.h"

#include <algorithm>
#include <memory>

using kralib_clients::addMarker;
using kralib_clients::HeldVocabulary;

namespace {

// The user whose keys getAgentSshKeys and setAgentSshKeys name.
const char kAgentKeyType[] = "kragent";
// The vocabulary category that lists the node configuration's keys.
const char kGlobalCategory[] = "kr_global";

// True when the category lists key (lower case) and its data, read as an
// integer, is 0 or absent. A data that is not a whole number counts as
// read-only: a key is only ever sent when the vocabulary plainly allows it.
bool isWritableKey(KRAVOCIterator* category, const std::string& key)
{
    if (category->seekParameter(key) != 0)
        return false;
    if (!kralib_clients::hasChild(category, KRA_VOC_DATA))
        return true;
    int data = 0;
    // Only an exact 0 passes. A data of 1 or -1, or one that does not read as a whole number,
    // keeps the key read-only.
    return kralib_clients::readWholeInt(category, KRA_VOC_DATA, &data) == 0 && data == 0;
}

// One parameter {id, value} per key of the packer's key table that the
// category lets through and that has a value.
void writeWritableKeys(const KRAKRConfig& config, KRAVOCIterator* category, KRAMessageIterator* out)
{
    // Keys are sent lower-cased, the form the vocabulary lists them in; parseKRConfig upper-cases
    // ids on the way back. A key whose value cannot be read, or whose child cannot be created, is
    // left out without stopping the rest.
    KRADirectKRConfigPacker packer(config);
    for (const char* key = packer.getFirstParameter(); key; key = packer.getNextParameter(key)) {
        std::string lower = toLower(key);
        if (!isWritableKey(category, lower))
            continue;
        std::string value;
        if (packer.getParameter(key, value) != 0)
            continue;
        if (out->newChild(KRA_HWM_PARAMETER, 0) != 0)
            continue;
        out->putValue(lower, KRA_HWM_ID);
        out->putValue(value, KRA_HWM_VALUE);
        out->seekUp();
    }
}

// Sends a command without children whose reply answer reads.
int sendQuery(KRARequest& request, int command, KRARequestComplexAnswer* answer)
{
    KRAMessageIteratorPtr it(request.beginCommand(command, 0));
    return request.endCommandWithAnswer(answer);
}

// The request's node as a KRANode, or null.
KRANode* asNode(KRANodeGeneric* node)
{
    return dynamic_cast<KRANode*>(node);
}

} // namespace

KRAHWMAgent::KRAHWMAgent(KRANodeGeneric* node) : KRARequestModificatorImpl<KRAHWM>(node, "hwm")
{}

KRAHWMAgent::~KRAHWMAgent()
{}

int KRAHWMAgent::getVEIDList(IDRangeArray* ids)
{
    // Like the other getters here, a null output is refused with the invalid-parameters error
    // before anything is begun.
    if (!ids)
        return setInvalidParamsErr();
    return sendQuery(*this, KRA_HWM_LIST_VE, new KRAGetVEIDListParser(ids));
}

int KRAHWMAgent::getKRConfig(KRADirectKRConfigPacker* packer)
{
    if (!packer)
        return setInvalidParamsErr();
    return sendQuery(*this, KRA_HWM_GET_KRCONFIG, new KRAKRConfigParser(packer));
}

// The three refusals come before the packet is begun: nothing is sent and
// the last error stays what it was.
int KRAHWMAgent::setKRConfig(const KRAKRConfig& config)
{
    // Only a hardware node offers the vocabulary whose kr_global category decides which keys may
    // be written.
    KRAHWNodeGeneric* hwNode = dynamic_cast<KRAHWNodeGeneric*>(node());
    if (!hwNode)
        return -1;
    HeldVocabulary voc(hwNode->getVocabulary());
    if (!voc.get())
        return -1;
    std::unique_ptr<KRAVOCIterator> category(voc->readCategory(kGlobalCategory));
    if (!category)
        return -1;
    // If the command cannot be begun, no keys are written, but the command is still ended with its
    // answer attached.
    KRAMessageIteratorPtr it(beginCommand(KRA_HWM_SET_KRCONFIG, 0));
    if (it)
        writeWritableKeys(config, category.get(), it.get());
    // The category is released before the vocabulary it was read from, and both are released
    // before the command is ended.
    category.reset();
    voc.reset();
    return endCommandWithAnswer(new KRASetKRConfigAnswer(hwNode, config));
}

int KRAHWMAgent::getAgentSshKeys(KRASshKeys* keys)
{
    // Agent keys use the general SSH key commands with the type name "kragent".
    return getSshKeys(kAgentKeyType, keys);
}

int KRAHWMAgent::setAgentSshKeys(const KRASshKeys& keys)
{
    return setSshKeys(kAgentKeyType, keys);
}

int KRAHWMAgent::getDisk(std::vector<KRAHNPartition>* partitions)
{
    if (!partitions)
        return setInvalidParamsErr();
    return sendQuery(*this, KRA_HWM_GET_DISK, new KRAHNPartitionListParser(*partitions));
}

int KRAHWMAgent::getSystem(KRASystemInfo* info)
{
    if (!info)
        return setInvalidParamsErr();
    return sendQuery(*this, KRA_HWM_GET_SYSTEM, new KRASystemInfoParser(*info));
}

int KRAHWMAgent::getNetwork(KRANetwork* network)
{
    if (!network)
        return setInvalidParamsErr();
    return sendQuery(*this, KRA_HWM_GET_NETWORK, new KRANetworkParser(*network));
}

// Zero times, a zero record count and an empty name are left out of the request. With directly
// set, the reply is read from the log element by KRAString64BaseParser; otherwise a plain string
// is read from the log path element.
int KRAHWMAgent::getLog(std::string* log, bool directly, const std::string& name, long startTime,
                        long endTime, int records)
{
    if (!log)
        return setInvalidParamsErr();
    KRAMessageIteratorPtr it(beginCommand(KRA_HWM_GET_LOG, 0));
    if (it) {
        if (directly)
            addMarker(it.get(), KRA_HWM_DIRECTLY);
        if (startTime != 0)
            it->putValueTime(startTime, KRA_HWM_START_TIME);
        if (endTime != 0)
            it->putValueTime(endTime, KRA_HWM_END_TIME);
        if (records != 0)
            it->putValue(records, KRA_HWM_RECORDS);
        if (!name.empty())
            it->putValue(name, KRA_HWM_LOG);
    }
    // The same flag that added the marker to the request chooses the parser, so request and reply
    // always agree.
    if (directly)
        return endCommandWithAnswer(new KRAString64BaseParser(*log, KRA_HWM_LOG));
    return endCommandWithAnswer(new KRASimpleTypeParser<std::string>(*log, KRA_HWM_LOG_PATH));
}

int KRAHWMAgent::getKRNet(KRAKRNet* net)
{
    if (!net)
        return setInvalidParamsErr();
    return sendQuery(*this, KRA_HWM_GET_KRNET, new KRAKRNetParser(*net));
}

int KRAHWMAgent::setKRNet(const KRAKRNet& net)
{
    KRAMessageIteratorPtr it(beginCommand(KRA_HWM_SET_KRNET, 0));
    if (it) {
        // The two flags are sent as the words yes and no, not as numbers.
        it->putValue(std::string(net.shaping ? "yes" : "no"), KRA_HWM_SHAPING);
        it->putValue(std::string(net.accounting ? "yes" : "no"), KRA_HWM_ACCOUNTING);
        // All interfaces are written before all ranges, each one as its own child element.
        std::for_each(net.interfaces.begin(), net.interfaces.end(), SerializeKRNetIface(*it));
        std::for_each(net.ranges.begin(), net.ranges.end(), SerializeKRIPRange(*it));
    }
    return endCommand();
}

int KRAHWMAgent::getSampleConf(vptr_map<std::string, KRAVEConfig>* samples,
                               const std::vector<std::string>* names, bool special)
{
    // A null map returns -1 without setting an error. A null names list sends no name elements.
    if (!samples)
        return -1;
    KRAMessageIteratorPtr it(beginCommand(KRA_HWM_GET_SAMPLE_CONF, 0));
    if (it) {
        if (special)
            addMarker(it.get(), KRA_HWM_SPECIAL);
        if (names)
            std::for_each(names->begin(), names->end(), SerializeValue(*it, KRA_HWM_NAME));
    }
    // The parser gets the node only when it is a KRANode, and null otherwise.
    return endCommandWithAnswer(new KRASampleVEConfigMapParser(*samples, asNode(node())));
}

int KRAHWMAgent::setSampleConf(const KRAVEConfig& config, const std::string& name,
                               const std::string& comment, bool force)
{
    KRAMessageIteratorPtr it(beginCommand(KRA_HWM_SET_SAMPLE_CONF, 0));
    if (it) {
        KRANode* hwNode = asNode(node());
        HeldVocabulary voc(hwNode ? hwNode->getVocabulary() : nullptr);
        // The configuration goes into its own child, written with the node's vocabulary when there
        // is one. If that child cannot be made, the name, comment and force marker are still sent.
        if (it->newChild(KRA_HWM_VE_CONFIG, 0) == 0) {
            KRAVEActionAgentParse::addVEConfig(config, it.get(), nullptr, voc.get(), true);
            it->seekUp();
        }
        it->putValue(name, KRA_HWM_NAME);
        if (!comment.empty())
            it->putValueBase64(comment, KRA_HWM_COMMENT);
        if (force)
            addMarker(it.get(), KRA_HWM_FORCE);
    }
    return endCommand();
}

int KRAHWMAgent::delSampleConf(const std::string& name)
{
    KRAMessageIteratorPtr it(beginCommand(KRA_HWM_DEL_SAMPLE_CONF, 0));
    if (it)
        it->putValue(name, KRA_HWM_NAME);
    return endCommand();
}

int KRAHWMAgent::renameSampleConf(const std::string& name, const std::string& newName, bool force)
{
    KRAMessageIteratorPtr it(beginCommand(KRA_HWM_RENAME_SAMPLE_CONF, 0));
    if (it) {
        it->putValue(name, KRA_HWM_NAME);
        it->putValue(newName, KRA_HWM_NEW_NAME);
        if (force)
            addMarker(it.get(), KRA_HWM_FORCE);
    }
    return endCommand();
}

int KRAHWMAgent::getSplitConf(KRAVEConfig* config, int number)
{
    if (!config)
        return -1;
    KRAMessageIteratorPtr it(beginCommand(KRA_HWM_GET_SPLIT_CONF, 0));
    if (it)
        it->putValue(number, KRA_HWM_NUMBER);
    return endCommandWithAnswer(new KRASplitConfParser(*config, asNode(node())));
}

// Without shutdown this is a plain reboot; shutdown only adds the marker.
int KRAHWMAgent::reboot(bool shutdown)
{
    KRAMessageIteratorPtr it(beginCommand(KRA_HWM_REBOOT, 0));
    if (it && shutdown)
        addMarker(it.get(), KRA_HWM_SHUTDOWN);
    return endCommand();
}

int KRAHWMAgent::getSshKeys(const std::string& type, KRASshKeys* keys)
{
    if (!keys)
        return setInvalidParamsErr();
    KRAMessageIteratorPtr it(beginCommand(KRA_HWM_GET_SSH_KEY, 0));
    if (it)
        it->putValue(type, KRA_HWM_TYPE);
    return endCommandWithAnswer(new KRAGetSshKeysAnswer(keys));
}

int KRAHWMAgent::setSshKeys(const std::string& type, const KRASshKeys& keys)
{
    KRAMessageIteratorPtr it(beginCommand(KRA_HWM_SET_SSH_KEY, 0));
    if (it) {
        it->putValue(type, KRA_HWM_TYPE);
        it->putValue(keys.key, KRA_HWM_KEY);
        it->putValue(keys.key2, KRA_HWM_KEY2);
    }
    return endCommand();
}

int KRAHWMAgent::getRedirectServices(std::vector<KRARedirectService>* services)
{
    if (!services)
        return setInvalidParamsErr();
    return sendQuery(*this, KRA_HWM_GET_REDIRECT, new KRAGetRedirectParser(services));
}

int KRAHWMAgent::setRedirectServices(const std::vector<KRARedirectService>& services)
{
    KRAMessageIteratorPtr it(beginCommand(KRA_HWM_SET_REDIRECT, 0));
    if (it) {
        for (const KRARedirectService& service : services) {
            if (it->newChild(KRA_HWM_SERVICE, 0) != 0)
                continue;
            serializeRedirectService(service, it.get());
            it->seekUp();
        }
    }
    return endCommand();
}

// Needs at least one parameter child (-1 without one). A parameter missing its id or its value
// returns -1 at once, and the pairs read before it stay in the packer.
int KRAHWMAgent::parseKRConfig(KRAMessageIterator* in, KRADirectKRConfigPacker& packer)
{
    if (in->firstChild(KRA_HWM_PARAMETER) != 0)
        return -1;
    do {
        std::string id;
        std::string value;
        // Example: an id "diskspace" comes back stored under the key "DISKSPACE", undoing the
        // lower-casing done by writeWritableKeys.
        if (in->getValue(&id, KRA_HWM_ID) != 0 || in->getValue(&value, KRA_HWM_VALUE) != 0)
            return -1;
        // A value the key cannot take is still kept as a raw pair.
        packer.setParameter(toUpper(id).c_str(), value.c_str());
    } while (in->nextSibling(KRA_HWM_PARAMETER) == 0);
    in->seekUp();
    return 0;
}

void KRAHWMAgent::serializeRedirectService(const KRARedirectService& service,
                                           KRAMessageIterator* out)
{
    out->putValue(service.id, KRA_HWM_ID);
    out->putValue(service.port, KRA_HWM_PORT);
    out->putValue(service.dstVeid, KRA_HWM_DST_VEID);
    // The default flag is sent as 1 or 0.
    out->putValue(service.isDefault ? 1 : 0, KRA_HWM_DEFAULT);
}

// Id, port and destination VE are required, read in that order, and the first missing one returns
// -1. Fields read before it are already written into service.
int KRAHWMAgent::deserializeRedirectService(KRARedirectService* service, KRAMessageIterator* in)
{
    if (in->getValue(&service->id, KRA_HWM_ID) != 0)
        return -1;
    if (in->getValue(&service->port, KRA_HWM_PORT) != 0)
        return -1;
    if (in->getValue(&service->dstVeid, KRA_HWM_DST_VEID) != 0)
        return -1;
    // The default flag is optional: when absent, service keeps whatever value it already had.
    bool isDefault = false;
    if (in->getValue(&isDefault, KRA_HWM_DEFAULT) == 0)
        service->isDefault = isDefault;
    return 0;
}

// Each source and destination pair becomes one child. A child that cannot be created drops that
// pair and leaves the cursor where it was.
void KRAHWMAgent::SerializeVEMVEListItem::operator()(const std::pair<int, int>& pair)
{
    if (m_cursor.newChild(KRA_HWM_VE_LIST, 0) != 0)
        return;
    m_cursor.putValue(pair.first, KRA_HWM_SOURCE_VE);
    m_cursor.putValue(pair.second, KRA_HWM_DEST_VE);
    m_cursor.seekUp();
}

void KRAHWMAgent::SerializeKRNetIface::operator()(const KRAKRNetInterface& iface)
{
    if (m_cursor.newChild(KRA_HWM_INTERFACE, 0) != 0)
        return;
    m_cursor.putValue(iface.name, KRA_HWM_NAME);
    m_cursor.putValue(iface.bandwidth, KRA_HWM_BANDWIDTH);
    // Each class is written under its interface's element by the inner functor, which shares the
    // same cursor.
    std::for_each(iface.classes.begin(), iface.classes.end(), SerializeKRNetClass(m_cursor));
    m_cursor.seekUp();
}

void KRAHWMAgent::SerializeKRNetIface::SerializeKRNetClass::operator()(
    const KRAKRNetIFaceClass& netClass)
{
    if (m_cursor.newChild(KRA_HWM_CLASS, 0) != 0)
        return;
    m_cursor.putValue(netClass.id, KRA_HWM_ID);
    m_cursor.putValue(netClass.rate, KRA_HWM_RATE);
    m_cursor.putValue(netClass.totalrate, KRA_HWM_TOTALRATE);
    m_cursor.seekUp();
}

void KRAHWMAgent::SerializeKRIPRange::operator()(const KRAKRIPRange& range)
{
    if (m_cursor.newChild(KRA_HWM_RANGE, 0) != 0)
        return;
    m_cursor.putValue(range.id, KRA_HWM_ID);
    m_cursor.putValue(range.subnetMask, KRA_HWM_SUBNET_MASK);
    m_cursor.putValue(range.startIP, KRA_HWM_START_IP);
    // An empty comment is left out of the range element.
    if (!range.comment.empty())
        m_cursor.putValue(range.comment, KRA_HWM_COMMENT);
    m_cursor.seekUp();
}
