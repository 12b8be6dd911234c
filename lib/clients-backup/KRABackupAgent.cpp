/*
 * Builds the backup service's commands and reads their answers. Each command method opens a
 * message with beginCommand, writes its fields only when an iterator came back, and closes with
 * endCommand, or with endCommandWithAnswer and a parser that fills the caller's output from the
 * reply. The VE-list and search answers go through KRABackupVEsParser, and the configuration and
 * node-id answers have parsers of their own. A restore between two nodes is handed to
 * KRARestoreHandler instead of being sent as one command. serializeListFilter and
 * deserializeListFilter write and read the same filter fields, so either end can carry a filter in
 * a message.
 */
#include "lib/clients-backup/KRABackupAgent.h"

#include "lib/clients-backup/KRABackupParse.h"
#include "lib/clients-backup/KRABackupRecords.h"
#include "lib/clients-backup/KRARestoreHandler.h"
#include "lib/clients-backup/KRAVEBackupListFilter.h"
#include "lib/clients-backup/internal/BackupElements.h"
#include "lib/clients-backup/internal/BackupValues.h"
#include "lib/clients-ve/KRAVEInfoAgent.h"
#include "lib/internal/RefuseUnsent.h"
#include "lib/internal/ReplyValues.h"
#include "lib/internal/VocabularyIDs.h"
#include "lib/request/KRANode.h"
#include "lib/request/KRATmpRequestContext.h"
#include "lib/request/KRAVOC.h"
#include "lib/request/KRAVOCIterator.h"
#include "msg/KRAMessageIterator.h"

#include "common/AutoDestroy.h"
#include "common/IDRangeArray.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <utility>

using kralib_clients::addMarker;
using kralib_clients::hasChild;
using kralib_clients::readDate;
using kralib_clients::readText;
using kralib_clients::readWholeInt;

namespace {

// The two-node restore is driven from here only for these client nodes.
const char kTwoNodePlatform[] = "Linux";
// Only the first character of the client's agent version is compared, so "3.2" matches and "13.0"
// does not.
const char kTwoNodeVersion = '3';

// backup{id}, always or only for a non-empty id.
void putBackupId(KRAMessageIterator* it, const std::string& id)
{
    // When the child cannot be made, nothing is written and the cursor has not moved, so there is
    // nothing to climb back from.
    if (it->newChild(KRA_BK_BACKUP, 0) != 0)
        return;
    it->putValue(id, KRA_BK_ID);
    it->seekUp();
}

// An empty id writes no backup element at all, whereas putBackupId writes the element even for an
// empty id (remove and getVEInfo use that form).
void putBackupIdWhenSet(KRAMessageIterator* it, const std::string& id)
{
    if (!id.empty())
        putBackupId(it, id);
}

// A child with text children, written in order; a null text is left out.
struct NamedText {
    int id;
    const std::string* text;
};
void putNode(KRAMessageIterator* it, std::initializer_list<NamedText> texts)
{
    if (it->newChild(KRA_BK_NODE, 0) != 0)
        return;
    for (const NamedText& named : texts)
        it->putValue(*named.text, named.id);
    it->seekUp();
}

// The data value of the vocabulary parameter name; false when the
// parameter or its value is missing.
bool vocabularyData(const KRAVOC& voc, const char* name, std::string* out)
{
    // The iterator returned by readParameter is owned here and freed on both return paths.
    std::unique_ptr<KRAVOCIterator> parameter(voc.readParameter(name));
    return parameter && parameter->getValue(out, KRA_VOC_DATA) == 0;
}

// Runs write in the new child id (or at the cursor for 0) and climbs back.
template <class Write>
int inElement(KRAMessageIterator* it, int id, Write write)
{
    // With id 0 the writes go at the cursor and no climb happens. The result is -1 only when
    // descending or climbing fails; failures inside write are not reported.
    if (id != 0 && it->newChild(id, 0) != 0)
        return -1;
    write();
    return id != 0 && it->seekUp() != 0 ? -1 : 0;
}

} // namespace

KRABackupAgent::KRABackupAgent(KRANodeGeneric* node)
    : KRARequestModificatorImpl<KRABackup>(node, "backm")
{}

KRABackupAgent::~KRABackupAgent()
{}

template <class PutClient>
int KRABackupAgent::sendBackup(int command, const IDRangeArray& ves,
                               const KRABackupOptions& options, std::vector<KRAVEBackup>* result,
                               PutClient putClient)
{
    // endCommand... runs whether or not an iterator came back, so the begun command is always
    // ended and its error reported through the answer path.
    KRAMessageIteratorPtr it(beginCommand(command, 0));
    if (it) {
        // A single VE travels as a plain veid; any other count, including none, goes as a range
        // list.
        if (ves.count() == 1)
            it->putValue(int(*ves.begin_perve()), KRA_BK_VEID);
        else
            // The ids name the backups' VEs: the packet's own rights stay.
            it->putVEList(ves, false);
        KRABackupParse::putBackupOptions(it.get(), options);
        putClient(it.get());
    }
    return endCommandWithAnswer(new KRABackupVEsParser(result));
}

int KRABackupAgent::backup(const IDRangeArray& ves, KRANode*, KRANode* client,
                           const KRABackupOptions& options, std::vector<KRAVEBackup>* result)
{
    // The client node is written last, after the options, by the lambda each overload supplies.
    return sendBackup(KRA_BK_BACKUP_VE, ves, options, result, [&](KRAMessageIterator* it) {
        KRABackupParse::putClientNode(it, client, node());
    });
}

int KRABackupAgent::backup(const IDRangeArray& ves, const KRABackupNodeInfo& client,
                           const KRABackupOptions& options, std::vector<KRAVEBackup>* result)
{
    return sendBackup(KRA_BK_BACKUP, ves, options, result,
                      [&](KRAMessageIterator* it) { KRABackupParse::putClientNode(it, client); });
}

int KRABackupAgent::restore(int veid, KRANode* first, KRANode* client, const std::string& id)
{
    // Both nodes are needed: the client's vocabulary decides the path, and the first node's
    // address is compared with the client's.
    if (!first || !client)
        return setInvalidParamsErr();
    auto_destroy<const KRAVOC> voc(client->getVocabulary());
    std::string platform;
    std::string version;
    if (!voc.get() || !vocabularyData(*voc, "platform", &platform) ||
        !vocabularyData(*voc, "krversion", &version))
        return kralib_report::refuseUnsent(*this, -1,
                                           "The client node's vocabulary names no platform "
                                           "or agent version");
    // The vocabulary is released before any further request is made on the client node.
    voc.reset();
    std::string clientAddress = client->getAgentAddress();
    // The two-node path is taken only for a "Linux" client whose version starts with '3' and whose
    // agent address differs from the first node's. For example, version "3.0" at the same address
    // as first still restores on the client alone.
    if (platform != kTwoNodePlatform || version.empty() || version[0] != kTwoNodeVersion ||
        first->getAgentAddress() == clientAddress)
        return restoreOnNode(veid, client, id);
    // The steps report to the caller's handler only: none, nothing starts.
    if (requireAsyncHandler() != 0)
        return -6;
    KRABackupNodeInfo peer;
    peer.address = clientAddress;
    // The temporary request context is taken out of this agent, so later commands here do not use
    // it; it is freed once the handler has been built from it.
    std::unique_ptr<KRATmpRequestContext> options(removeTmpRequestContext());
    // The handler owns itself from here on and goes when it finished.
    KRARestoreHandler* handler = new KRARestoreHandler(options.get(), veid, node(), peer, id);
    options.reset();
    // The result of start is the caller's result; the handler is not touched again here.
    return handler->start();
}

int KRABackupAgent::restoreOnNode(int veid, KRANode* client, const std::string& id)
{
    KRAMessageIteratorPtr it(beginCommand(KRA_BK_RESTORE, 0));
    if (it) {
        it->putValue(veid, KRA_BK_VEID);
        KRABackupParse::putClientNode(it.get(), client, node());
        putBackupIdWhenSet(it.get(), id);
    }
    return endCommand();
}

int KRABackupAgent::selectiveRestore(int veid, KRANode*, KRANode* client, const std::string& id,
                                     const std::vector<std::string>& paths,
                                     const KRASelectiveRestoreOptions& options)
{
    KRAMessageIteratorPtr it(beginCommand(KRA_BK_SELECTIVE_RESTORE, 0));
    if (it) {
        it->putValue(veid, KRA_BK_VEID);
        KRABackupParse::putClientNode(it.get(), client, node());
        putBackupIdWhenSet(it.get(), id);
        kraMessagePutVectorBase64(it.get(), paths, KRA_BK_PATH, 0);
        kraMessagePutValue(it.get(), options, KRA_BK_OPTIONS);
    }
    return endCommand();
}

int KRABackupAgent::list(int veid, const KRABackupNodeInfo& client,
                         std::vector<KRAVEBackup>* result, bool latest,
                         const std::vector<std::string>& ids)
{
    KRAMessageIteratorPtr it(beginCommand(KRA_BK_LIST, 0));
    if (it) {
        // veid 0 leaves the VE out of the request entirely.
        if (veid != 0)
            it->putValue(veid, KRA_BK_VEID);
        KRABackupParse::putClientNode(it.get(), client);
        if (latest)
            addMarker(it.get(), KRA_BK_LATEST);
        kraMessagePutVector(it.get(), ids, KRA_BK_ID, 0);
    }
    return endCommandWithAnswer(new KRABackupVEsParser(result));
}

int KRABackupAgent::remove(int veid, const KRABackupNodeInfo& client, const std::string& id,
                           bool prev)
{
    KRAMessageIteratorPtr it(beginCommand(KRA_BK_REMOVE, 0));
    if (it) {
        it->putValue(veid, KRA_BK_VEID);
        KRABackupParse::putClientNode(it.get(), client);
        putBackupId(it.get(), id);
        if (prev)
            addMarker(it.get(), KRA_BK_PREV);
    }
    return endCommand();
}

int KRABackupAgent::restore(int veid, const KRABackupNodeInfo& client, const std::string& id)
{
    KRAMessageIteratorPtr it(beginCommand(KRA_BK_RESTORE, 0));
    if (it) {
        it->putValue(veid, KRA_BK_VEID);
        KRABackupParse::putClientNode(it.get(), client);
        putBackupIdWhenSet(it.get(), id);
    }
    return endCommand();
}

int KRABackupAgent::search(const KRABackupNodeInfo& client, std::vector<KRAVEBackup>* result,
                           const std::string& hostname, const std::string& ip, int startVeid,
                           int endVeid, long startDate, long endDate)
{
    KRAMessageIteratorPtr it(beginCommand(KRA_BK_SEARCH, 0));
    if (it) {
        KRABackupParse::putClientNode(it.get(), client);
        // The return of inElement is ignored here; if the options element cannot be made, the
        // command still goes out with the client node only.
        inElement(it.get(), KRA_BK_OPTIONS, [&] {
            if (!hostname.empty())
                it->putValue(hostname, KRA_BK_HOSTNAME);
            if (!ip.empty())
                it->putValue(ip, KRA_BK_IP);
            // INT_MAX for a VE bound and 0 for a date mean "unset" and leave that field out.
            if (startVeid != INT_MAX)
                it->putValue(startVeid, KRA_BK_START_VEID);
            if (endVeid != INT_MAX)
                it->putValue(endVeid, KRA_BK_END_VEID);
            if (startDate != 0)
                it->putValueTime(startDate, KRA_BK_START_DATE);
            if (endDate != 0)
                it->putValueTime(endDate, KRA_BK_END_DATE);
        });
    }
    return endCommandWithAnswer(new KRABackupVEsParser(result));
}

int KRABackupAgent::getVEInfo(const KRAVEBackup& backup, KRAVEConfig* config, bool global)
{
    if (!config)
        return setInvalidParamsErr();
    KRAMessageIteratorPtr it(beginCommand(KRA_BK_GET_VEINFO, 0));
    if (it) {
        it->putValue(backup.veid, KRA_BK_VEID);
        putBackupId(it.get(), backup.id);
        if (global)
            addMarker(it.get(), KRA_BK_GLOBAL);
    }
    // The parser gets a node only when node() is a KRANode; otherwise the dynamic_cast yields null
    // and the parser holds no node.
    return endCommandWithAnswer(new KRAVEConfigParser(*config, dynamic_cast<KRANode*>(node())));
}

int KRABackupAgent::getNodeID(std::string* id)
{
    if (!id)
        return setInvalidParamsErr();
    KRAMessageIteratorPtr it(beginCommand(KRA_BK_GET_NODE_ID, 0));
    return endCommandWithAnswer(new KRANodeIDParser(*id));
}

int KRABackupAgent::setConf(const KRABackupNodeInfo& client, const Parameters& parameters)
{
    KRAMessageIteratorPtr it(beginCommand(KRA_BK_SETCONF, 0));
    if (it) {
        KRABackupParse::putClientNode(it.get(), client);
        std::for_each(parameters.begin(), parameters.end(), SerializeConfigParam(it.get()));
    }
    return endCommand();
}

int KRABackupAgent::getConf(const KRABackupNodeInfo& client, Parameters* parameters)
{
    if (!parameters)
        return setInvalidParamsErr();
    KRAMessageIteratorPtr it(beginCommand(KRA_BK_GETCONF, 0));
    if (it)
        KRABackupParse::putClientNode(it.get(), client);
    return endCommandWithAnswer(new KRABackupConfigParser(*parameters));
}

int KRABackupAgent::restoreServerPart(int veid, const KRABackupNodeInfo& server,
                                      const std::string& id)
{
    KRAMessageIteratorPtr it(beginCommand(KRA_BK_RESTORE, 0));
    if (it) {
        it->putValue(veid, KRA_BK_VEID);
        // Only the server's address goes in the node element, under KRA_BK_SERVER.
        putNode(it.get(), {{KRA_BK_SERVER, &server.address}});
        putBackupIdWhenSet(it.get(), id);
    }
    return endCommand();
}

int KRABackupAgent::restoreClientPart(int veid, const KRABackupNodeInfo& client,
                                      const std::string& id)
{
    KRAMessageIteratorPtr it(beginCommand(KRA_BK_RESTORE, 0));
    if (it) {
        it->putValue(veid, KRA_BK_VEID);
        // The client part sends the client's id and address, in that order, inside one node
        // element.
        putNode(it.get(), {{KRA_BK_ID, &client.id}, {KRA_BK_CLIENT, &client.address}});
        putBackupIdWhenSet(it.get(), id);
    }
    return endCommand();
}

// ---- list filter

int KRABackupAgent::serializeListFilter(const KRAVEBackupListFilter& filter, KRAMessageIterator* it,
                                        int id)
{
    // Uses the same "unset" sentinels as search, so a default filter writes only the id vector and
    // nothing else.
    return inElement(it, id, [&] {
        if (filter.start_veid != INT_MAX)
            it->putValue(filter.start_veid, KRA_BK_START_VEID);
        if (filter.end_veid != INT_MAX)
            it->putValue(filter.end_veid, KRA_BK_END_VEID);
        if (filter.start_date != 0)
            it->putValueTime(filter.start_date, KRA_BK_START_DATE);
        if (filter.end_date != 0)
            it->putValueTime(filter.end_date, KRA_BK_END_DATE);
        if (!filter.ip.empty())
            it->putValue(filter.ip, KRA_BK_IP);
        if (!filter.hostname.empty())
            it->putValue(filter.hostname, KRA_BK_HOSTNAME);
        if (filter.latest)
            addMarker(it, KRA_BK_LATEST);
        kraMessagePutVector(it, filter.ids, KRA_BK_ID, 0);
    });
}

int KRABackupAgent::deserializeListFilter(KRAMessageIterator* it, KRAVEBackupListFilter* filter,
                                          int id)
{
    // With id 0 the fields are read at the cursor; otherwise the cursor descends into id first and
    // climbs back afterward.
    if (!filter || (id != 0 && it->seek(id) != 0))
        return -1;
    // The results of these single reads are ignored; only the id vector's result and any failed
    // seek or climb reach the caller.
    readWholeInt(it, KRA_BK_START_VEID, &filter->start_veid);
    readWholeInt(it, KRA_BK_END_VEID, &filter->end_veid);
    readDate(it, KRA_BK_START_DATE, &filter->start_date);
    readDate(it, KRA_BK_END_DATE, &filter->end_date);
    readText(it, KRA_BK_IP, &filter->ip);
    readText(it, KRA_BK_HOSTNAME, &filter->hostname);
    // latest is always overwritten: false when the marker is absent.
    filter->latest = hasChild(it, KRA_BK_LATEST);
    int result = kraMessageGetVector(it, &filter->ids, KRA_BK_ID, 0);
    if (id != 0 && it->seekUp() != 0)
        return -1;
    return result;
}

// ---- answers

int KRABackupVEsParser::parse(KRARequestContext*, KRAMessageIterator* reply)
{
    // Each backup child is parsed in turn and a failed one makes the callback return -1. With a
    // null m_list the backups are parsed but dropped.
    return kralib_clients::forEachChild(reply, KRA_BK_BACKUP, [&] {
        KRAVEBackup backup;
        if (KRABackupParse::getBackup(reply, backup, 0) != 0)
            return -1;
        if (m_list)
            m_list->push_back(std::move(backup));
        return 0;
    });
}

// The parser keeps its own copy of the node, so the caller's node may go before the answer
// arrives; a null node stays null.
KRABackupAgent::KRAVEConfigParser::KRAVEConfigParser(KRAVEConfig& config, KRANode* node)
    : m_config(config), m_node(node ? node->copy() : nullptr)
{}

KRABackupAgent::KRAVEConfigParser::~KRAVEConfigParser()
{
    // The copy made in the constructor is released here, and only when one was made.
    if (m_node)
        m_node->destroy();
}

int KRABackupAgent::KRAVEConfigParser::parse(KRARequestContext*, KRAMessageIterator* reply)
{
    // A reply without a VE or config element counts as success and leaves the caller's config
    // untouched.
    if (reply->seek(KRA_BK_VE) != 0)
        return 0;
    if (reply->seek(KRA_BK_CONFIG) != 0)
        return 0;
    return KRAVEInfoAgent::parseVEConfig(reply, m_config, m_node, true, true) == 0 ? 0 : -1;
}

int KRABackupAgent::KRABackupConfigParser::parse(KRARequestContext*, KRAMessageIterator* reply)
{
    return kralib_clients::forEachChild(reply, KRA_BK_PARAMETER, [&] {
        std::pair<std::string, std::string> parameter;
        // Both the id and the base64 value must be present; otherwise the callback returns -1.
        if (reply->getValue(&parameter.first, KRA_BK_ID) != 0 ||
            reply->getValueBase64(&parameter.second, KRA_BK_VALUE) != 0)
            return -1;
        m_parameters.push_back(std::move(parameter));
        return 0;
    });
}

int KRABackupAgent::KRANodeIDParser::parse(KRARequestContext*, KRAMessageIterator* reply)
{
    std::string id;
    if (reply->seek(KRA_BK_NODE) != 0 || reply->getValue(&id, KRA_BK_ID) != 0)
        return -1;
    // The caller's string is written only after both reads succeed, so it keeps its old value on
    // failure.
    m_id = id;
    return 0;
}

void KRABackupAgent::SerializeConfigParam::operator()(
    const std::pair<std::string, std::string>& parameter) const
{
    // Writes the same id and base64 value layout that KRABackupConfigParser reads; if the child
    // cannot be made, the parameter is skipped silently.
    if (m_it->newChild(KRA_BK_PARAMETER, 0) != 0)
        return;
    m_it->putValue(parameter.first, KRA_BK_ID);
    m_it->putValueBase64(parameter.second, KRA_BK_VALUE);
    m_it->seekUp();
}
