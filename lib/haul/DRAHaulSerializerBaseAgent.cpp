/*
 * Sends each operation of a remote haul end as one command built through the request base.
 * beginHaulCommand opens the command, and putIndex stamps it with the proxy's task identifier, the
 * complex bit, progress and log, plus dst/index once an index is set. create has to come first so
 * that later commands can carry the index. init and connect accept only another proxy's connector,
 * which they write as target. The stage helpers let a concrete haul send do_stage commands with an
 * optional stream handle.
 */
#include "lib/haul/DRAHaulSerializerBaseAgent.h"

#include "lib/haul/DRAConnectSerializerParser.h"
#include "lib/haul/DRACreateSerializerParser.h"
#include "lib/haul/DRAFinishSerializerParser.h"
#include "lib/haul/DRAHandleAgent.h"
#include "lib/haul/DRAHandlePairAgent.h"
#include "lib/haul/DRAHaulConnectorAgent.h"
#include "lib/haul/internal/HaulIDs.h"
#include "lib/request/KRATmpRequestContext.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"
#include "msg/KRAProtocol.h"

#include <memory>

// A null id becomes empty. The member is filled before setTarget so that the target points into
// text the proxy owns.
DRAHaulSerializerBaseAgent::DRAHaulSerializerBaseAgent(KRANodeGeneric* node, const char* id)
    : KRARequestModificatorImpl<DRAHaulSerializerBaseAgent>(node, nullptr), m_id(id ? id : "")
{
    setTarget(m_id.c_str());
}

DRAHaulSerializerBaseAgent::~DRAHaulSerializerBaseAgent()
{}

DRAHaulSerializerBaseAgent* DRAHaulSerializerBaseAgent::getThis()
{
    return this;
}

void DRAHaulSerializerBaseAgent::setId(const std::string& id)
{
    // Reassigning may reallocate m_id, so the target is set again from the new text.
    m_id = id;
    // The request keeps the pointer, and assigning may have moved the text.
    setTarget(m_id.c_str());
}

int DRAHaulSerializerBaseAgent::putIndex(KRAMessageIterator* it)
{
    if (!it)
        return -1;
    // Every command of the end goes out under the identifier of the first:
    // the request sends under a non-empty one and writes a new one back.
    getTmpRequestContext()->taskIdOut = &m_taskId;
    KRAMessage* packet = it->getMessage();
    // Returns -1 after the task identifier was already attached, so the command keeps that
    // binding.
    if (!packet)
        return -1;
    // A complex request: the serving operator keeps its process bound to the
    // haul while the bit is set.
    int type = 0;
    packet->getType(&type);
    // The OR keeps any type bits the request set before.
    packet->setType(type | KRA_MSG_COMPLEX);
    packet->setProgress(1);
    packet->setLog(1);
    // Before an index is known, as for create itself, the command goes without dst.
    if (m_index.empty())
        return 0;
    // Beside whatever routing the request wrote into dst already.
    KRAMessageIteratorPtr root(it->newIterator());
    // Seeking the root puts dst at the top of the message rather than under the command the cursor
    // is on.
    if (!root || root->seek("/") != 0)
        return -1;
    // An existing dst is reused, and one is made only when none is found; -1 only if both fail.
    if (root->firstChild(DRA_HAUL_DST) != 0 && root->newChild(DRA_HAUL_DST, 0) != 0)
        return -1;
    return root->putValue(m_index, DRA_HAUL_INDEX) == 0 ? 0 : -1;
}

KRAMessageIterator* DRAHaulSerializerBaseAgent::beginHaulCommand(int id)
{
    KRAMessageIterator* it = beginCommand(id, 0);
    // putIndex's result is ignored, so a command whose dst could not be written is still sent.
    if (it)
        putIndex(it);
    return it;
}

int DRAHaulSerializerBaseAgent::refusePeer()
{
    // Sets the invalid-parameters error, so the refusal shows up through the error process and not
    // only as -1.
    setInvalidParamsErr();
    return -1;
}

int DRAHaulSerializerBaseAgent::create()
{
    KRAMessageIteratorPtr it(beginHaulCommand(DRA_HAUL_CREATE));
    // For example, the priority becomes 3000 when the message exists; without a message, create
    // still goes at its default priority.
    if (it && it->getMessage())
        it->getMessage()->setPriority(kDRAHaulCreatePriority);
    return endCommandWithAnswer(new DRACreateSerializerParser(this));
}

int DRAHaulSerializerBaseAgent::init(KRANode* node, DRAHaulConnector* peer,
                                     DRAHaulSerializerBaseParams* params)
{
    DRAHaulConnectorAgent* target = dynamic_cast<DRAHaulConnectorAgent*>(peer);
    // Refuses before anything is sent, so a local connector never reaches the operator.
    if (!target)
        return refusePeer();
    {
        KRAMessageIteratorPtr it(beginHaulCommand(DRA_HAUL_INIT));
        if (it) {
            DRAHaulConnectorAgent::serialize(target, it.get(), DRA_HAUL_TARGET);
            // param goes out even when the record writes nothing into it.
            if (it->newChild(DRA_HAUL_PARAM, 0) == 0) {
                serializeParams(params, it.get());
                it->seekUp();
            }
        }
    }
    // A failed command returns before the base init, so the node, peer and record held stay as
    // they were.
    if (endCommand() != 0)
        return -1;
    return DRAHaulSerializerBase::init(node, peer, params);
}

DRAHaulConnector* DRAHaulSerializerBaseAgent::createConnectorFromSelf()
{
    return new DRAHaulConnectorAgent(this);
}

int DRAHaulSerializerBaseAgent::finish()
{
    KRAMessageIteratorPtr it(beginHaulCommand(DRA_HAUL_FINISH));
    return endCommandWithAnswer(new DRAFinishSerializerParser(this));
}

DRAHandlePair* DRAHaulSerializerBaseAgent::connect(DRAHaulConnector* peer)
{
    DRAHaulConnectorAgent* target = dynamic_cast<DRAHaulConnectorAgent*>(peer);
    if (!target) {
        refusePeer();
        return nullptr;
    }
    // The pair is made before the command so the answer's parser can fill in its two handle names.
    DRAHandlePairAgent* pair = new DRAHandlePairAgent;
    {
        KRAMessageIteratorPtr it(beginHaulCommand(DRA_HAUL_CONNECT));
        if (it)
            DRAHaulConnectorAgent::serialize(target, it.get(), DRA_HAUL_TARGET);
    }
    if (endCommandWithAnswer(new DRAConnectSerializerParser(pair)) != 0) {
        // On a failed answer the pair's only reference is released.
        pair->destroy();
        return nullptr;
    }
    return pair;
}

KRAMessageIterator* DRAHaulSerializerBaseAgent::beginStage(const char* name)
{
    KRAMessageIterator* it = beginHaulCommand(DRA_HAUL_DO_STAGE);
    // A null name goes out as an empty name.
    if (it)
        it->putValue(std::string(name ? name : ""), DRA_HAUL_NAME);
    return it;
}

int DRAHaulSerializerBaseAgent::endStage()
{
    return endCommand();
}

int DRAHaulSerializerBaseAgent::endStageWithAnswer(KRARequestComplexAnswer* parser)
{
    return endCommandWithAnswer(parser);
}

int DRAHaulSerializerBaseAgent::callStage(const char* name)
{
    KRAMessageIteratorPtr it(beginStage(name));
    return endStage();
}

int DRAHaulSerializerBaseAgent::callStageWithHandle(const char* name, DRAHandle* handle)
{
    {
        KRAMessageIteratorPtr it(beginStage(name));
        if (it)
            putHandle(it.get(), handle);
    }
    return endStage();
}

int DRAHaulSerializerBaseAgent::putHandle(KRAMessageIterator* it, DRAHandle* handle)
{
    DRAHandleAgent* named = dynamic_cast<DRAHandleAgent*>(handle);
    if (!it || !named)
        return -1;
    return DRAHandleAgent::serialize(named, it, DRA_HAUL_HANDLE);
}
