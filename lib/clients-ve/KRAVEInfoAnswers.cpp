/*
 * Turns the VE manager's replies into the caller's records, one parser class per command. Each
 * parse walks the reply with the shared helpers: forEachChild runs a body for each named child,
 * inChild runs a body inside one element, and readWholeInt refuses a number that does not read
 * whole. A body's -1 fails the whole reply, while records written by earlier items stay. The VE
 * list parsers look each veid up in the caller's list and pass config and alert elements to
 * KRAVEInfoAgent's static readers, which resolve QoS names through the parser's own copy of the
 * node.
 */
#include "lib/clients-ve/KRAVEInfoAnswers.h"

#include "lib/clients-monitor/KRANetClassListParser.h"
#include "lib/clients-monitor/KRAQuotaParsers.h"
#include "lib/clients-ve/KRAVEInfoAgent.h"
#include "lib/clients-ve/internal/ClientElements.h"
#include "lib/internal/ReplyValues.h"
#include "lib/request/KRANode.h"
#include "lib/vemodel/KRAVECoreList.h"
#include "lib/vemodel/KRAVEStateNames.h"
#include "msg/KRAMessageIterator.h"

#include <string>
#include <utility>

using kralib_clients::forEachChild;
using kralib_clients::inChild;
using kralib_clients::readWholeInt;

namespace {

// The core of veid in list; null when the list does not hold it.
KRAVECore* coreOf(KRAVECoreList* list, int veid)
{
    // Lookup only; a veid the list lacks is never inserted, so an answer cannot add VEs to the
    // caller's list.
    auto found = list->find(veid);
    return found == list->end() ? nullptr : found->second;
}

// status {state, transition}: absent words give "nonexistent" and "none".
void readStatus(KRAMessageIterator* in, KRAVECore& core)
{
    KRAVEStatus status(1, 0);
    std::string word;
    if (in->getValue(&word, KRA_EL_STATE) == 0)
        status.state = getVEStateByString(word);
    if (in->getValue(&word, KRA_EL_TRANSITION) == 0)
        status.transition = getVETransitionByString(word);
    core.setStatus(status);
}

} // namespace

// The node is copied because the parser is owned by the request and may outlive the caller's node;
// the destructor releases that copy.
KRAVEListAnswer::KRAVEListAnswer(KRAVECoreList* list, KRANode* node)
    : m_list(list), m_node(node ? node->copy() : nullptr)
{}

KRAVEListAnswer::~KRAVEListAnswer()
{
    if (m_node)
        m_node->destroy();
}

int KRAGetVEInfoParser::parse(KRARequestContext*, KRAMessageIterator* reply)
{
    // With false, an answer without any "ve" succeeds and leaves the list untouched, unlike the
    // validation parser below.
    return forEachChild(reply, KRA_EL_VE, false, [&] {
        int veid = 0;
        // Unlike the alert parser, this answer carries VE rights, so a readable veid outside them
        // still breaks the reply.
        if (readWholeInt(reply, KRA_EL_VEID, &veid) != 0 || !reply->checkAccess(veid))
            return -1;
        // A parser made with a null list refuses the first VE, so such an answer only succeeds
        // when it holds no VE at all.
        KRAVECore* core = m_list ? coreOf(m_list, veid) : nullptr;
        if (!core)
            return -1;
        if (reply->seek(KRA_EL_STATUS) == 0) {
            readStatus(reply, *core);
            // Returns to the "ve" element so that the config lookup below searches its children
            // and not those of status.
            reply->seekUp();
        }
        // A VE without config is complete with its status alone.
        if (reply->seekPresence(KRA_EL_CONFIG) != 0)
            return 0;
        return inChild(reply, KRA_EL_CONFIG, [&] {
            // replaceLists makes the answer's lists replace the cached ones, and checkQoS skips
            // QoS names that the node's vocabulary does not define.
            return KRAVEInfoAgent::parseVEConfig(reply, *core, m_node, true, true);
        });
    });
}

int KRAGetVEAlertsParser::parse(KRARequestContext*, KRAMessageIterator* reply)
{
    // There is no checkAccess here; only membership in the list decides which VEs are written.
    return forEachChild(reply, KRA_EL_ALERTS, false, [&] {
        int veid = 0;
        if (readWholeInt(reply, KRA_EL_VEID, &veid) != 0)
            return -1;
        KRAVECore* core = m_list ? coreOf(m_list, veid) : nullptr;
        if (!core)
            return -1;
        // Appends without clearing, so asking twice doubles the VE's alerts unless the caller
        // empties them first.
        return KRAVEInfoAgent::parseVEAlerts(reply, core->alerts, m_node);
    });
}

int KRANetInfoParser::parse(KRARequestContext* context, KRAMessageIterator* reply)
{
    return inChild(reply, KRA_EL_NET, [&] {
        if (readWholeInt(reply, KRA_EL_VEID, &m_info.veid) != 0)
            return -1;
        typedef KRANetClassListParser<int, KRANetClass<int>> ClassList;
        // The true flag requires at least one class, and parseInfo reads each one into
        // m_info.classes.
        ClassList classes(m_info.classes, KRA_EL_CLASS, true, ClassList::parseInfo);
        return classes.parse(context, reply);
    });
}

int KRAUBCInfoParser::parse(KRARequestContext* context, KRAMessageIterator* reply)
{
    // The report reader takes any text as a number; the VE must read whole.
    int veid = 0;
    if (readWholeInt(reply, KRA_EL_VEID, &veid) != 0)
        return -1;
    KRAUBCStats stats;
    if (KRAUBCStatsParser(stats, true).parseData(context, reply) != 0)
        return -1;
    // Reached only when both the veid and the report have read, so the caller never sees a
    // half-read record.
    m_info = std::move(stats.info);
    return 0;
}

int KRAVEScriptListParser::parse(KRARequestContext*, KRAMessageIterator* reply)
{
    return forEachChild(reply, KRA_EL_SCRIPT, false, [&] {
        KRAVEScript script;
        // The type is plain text and the body is Base64; a script missing either field breaks the
        // reply, and the scripts already appended stay.
        if (reply->getValue(&script.type, KRA_EL_TYPE) != 0 ||
            reply->getValueBase64(&script.body, KRA_EL_BODY) != 0)
            return -1;
        m_scripts.push_back(std::move(script));
        return 0;
    });
}

int KRAUGIDQuotaGracePeriodParser::parse(KRARequestContext*, KRAMessageIterator* reply)
{
    return inChild(reply, KRA_EL_UGID_QUOTA, [&] {
        if (reply->getValue(&m_grace.type, KRA_EL_TYPE) != 0)
            return -1;
        return inChild(reply, KRA_EL_GRACE_PERIOD, [&] {
            // Inodes are read first, so a bad space value leaves m_grace.inodes already written.
            if (readWholeInt(reply, KRA_EL_INODES, &m_grace.inodes) != 0)
                return -1;
            return readWholeInt(reply, KRA_EL_SPACE, &m_grace.space);
        });
    });
}

int KRAUGIDQuotaLimitsParser::parse(KRARequestContext*, KRAMessageIterator* reply)
{
    // Enters the named limits block and reads it with the shared quota limits reader.
    auto readLimits = [reply](int id, KRAQuotaLimits& limits) {
        return inChild(reply, id, [&] {
            return KRAVEQuotaParser::parseQuotaLimits(limits, reply, false, true);
        });
    };
    return inChild(reply, KRA_EL_UGID_QUOTA, [&] {
        if (reply->getValue(&m_limits.type, KRA_EL_TYPE) != 0 ||
            readWholeInt(reply, KRA_EL_ID, &m_limits.id) != 0)
            return -1;
        if (readLimits(KRA_EL_DISKINODES, m_limits.diskinodes) != 0)
            return -1;
        return readLimits(KRA_EL_DISKSPACE, m_limits.diskspace);
    });
}

int KRAVEValidationListParser::parse(KRARequestContext*, KRAMessageIterator* reply)
{
    return forEachChild(reply, KRA_EL_VALIDATION, true, [&] {
        KRAVEValidation validation;
        // The true flag means a validation without any qos_id breaks the reply.
        int ids = forEachChild(reply, KRA_EL_QOS_ID, true, [&] {
            std::string id;
            if (reply->getValue(&id, 0) != 0)
                return -1;
            validation.qosIds.push_back(id);
            return 0;
        });
        if (ids != 0 || reply->getValue(&validation.type, KRA_EL_TYPE) != 0 ||
            reply->getValue(&validation.warning, KRA_EL_WARNING) != 0 ||
            reply->getValue(&validation.formula, KRA_EL_FORMULA) != 0)
            return -1;
        // A validation is appended only when all four parts have read.
        m_result.push_back(std::move(validation));
        return 0;
    });
}
