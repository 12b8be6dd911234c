#include "opcommon/DRAHaulControlOperator.h"

#include "common/AgentPaths.h"
#include "common/AutoDestroy.h"
#include "common/ErrorMessage.h"
#include "common/Logger.h"
#include "connection/KRAEventLoop.h"
#include "lib/haul/DRAHandleAgent.h"
#include "lib/haul/DRAHaulConnectorAgent.h"
#include "lib/haul/DRAHaulSerializerBase.h"
#include "lib/haul/DRAHaulSerializerBaseParams.h"
#include "lib/request/KRARequestErrorData.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"
#include "opcommon/DRAConnectHandler.h"
#include "opcommon/DRAHaulControlErrors.h"
#include "opcommon/DRAHaulSerializerBaseAgentInternal.h"
#include "opcommon/internal/HaulOpNames.h"
#include "runtime/agent/KRAAgentHWNode.h"
#include "runtime/agent/KRAAgentRequestHandler.h"
#include "runtime/clientconn/DRAHandleAgentInternal.h"
#include "runtime/clientconn/KRAStreamPipeAddress.h"
#include "runtime/core/KRAErrors.h"

#include <csignal>
#include <memory>
#include <unistd.h>

namespace {

// The commands, in this order; every one needs root rights.
KRAOpMethodMap::MapElem commandRows[] = {
    {"create", {kraOpMethod(&DRAHaulControlOperator::createCmd), false}},
    {"finish", {kraOpMethod(&DRAHaulControlOperator::finishCmd), false}},
    {"connect", {kraOpMethod(&DRAHaulControlOperator::connectCmd), false}},
    {"connect_internal", {kraOpMethod(&DRAHaulControlOperator::connectInternalCmd), false}},
    {"init", {kraOpMethod(&DRAHaulControlOperator::initCmd), false}},
    {"do_stage", {kraOpMethod(&DRAHaulControlOperator::doStageCmd), false}},
};

// Built on the first construction, shared by every instance, gone at exit.
KRAOpMethodMap* commandTable()
{
    static KRAOpMethodMap table(commandRows, int(sizeof(commandRows) / sizeof(commandRows[0])));
    return &table;
}

// A node of this process for the requests to the peer end: a pipe of its
// own per request, to the node named by the peer's address (set when the
// connector is read).
KRAAgentHWNode* newPeerNode(KRAOperatorAsync* op)
{
    return new KRAAgentHWNode("", op, true, true);
}

// The proxy of the peer end named by the target element of request, with
// its connector; false (both null) when target is incomplete.
bool readPeer(KRAOperatorAsync* op, KRAMessageIterator* request,
              std::unique_ptr<DRAHaulSerializerBaseAgentInternal>* peer,
              std::unique_ptr<DRAHaulConnector>* connector)
{
    auto_destroy<KRAAgentHWNode> node(newPeerNode(op));
    peer->reset(new DRAHaulSerializerBaseAgentInternal(node.get()));
    connector->reset((*peer)->createConnectorFromSelf());
    auto* agent = dynamic_cast<DRAHaulConnectorAgent*>(connector->get());
    if (agent && DRAHaulConnectorAgent::deserialize(request, agent,
                                                    kraopcommon_names::elementId("target")) == 0)
        return true;
    connector->reset();
    peer->reset();
    return false;
}

// A last-error text as a format argument: never null.
const char* textOf(const char* text)
{
    return text ? text : "";
}

} // namespace

DRAHaulControlOperator::DRAHaulControlOperator()
{
    setCommands(commandTable());
}

DRAHaulControlOperator::DRAHaulControlOperator(const std::string& id) : KRAOperatorAsync(id)
{
    setCommands(commandTable());
}

DRAHaulControlOperator::~DRAHaulControlOperator()
{
    destroyCmdContext();
    if (m_loop)
        m_loop->delHandler(static_cast<KRAEventHandler*>(this));
}

void DRAHaulControlOperator::init()
{
    KRAOperatorAsync::init();
    if (m_loop)
        m_loop->addHandler(SIGTERM, static_cast<KRAEventHandler*>(this));
}

void DRAHaulControlOperator::process()
{
    debug(KRA_LOG_INFO, "DRAHaulControlOperator::SIGTERM '%d'\n", int(getpid()));
    destroyCmdContext();
}

int DRAHaulControlOperator::reconfigure()
{
    if (!m_configuration)
        return -1;
    KRAMessageIteratorPtr cursor(m_configuration->newIterator());
    const char* director = ConfigRunAs == KRA_RUN_AS_OPERATION ? "opd" : "gend";
    if (!cursor ||
        cursor->seek(std::string("/data/") + director + "/configuration/default_pool") != 0)
        return -1;
    int limit = 0;
    if (cursor->getValue(&limit, std::string("heavy_timeout_limit")) == 0)
        m_heavyTimeout = limit;
    return KRAOperatorFunctional::reconfigure();
}

int DRAHaulControlOperator::changeType(KRAMessageIterator* cursor, int bits)
{
    KRAMessage* message = cursor ? cursor->getMessage() : nullptr;
    if (!message)
        return -1;
    int type = 0;
    message->getType(&type);
    return message->setType(type | bits) == 0 ? 0 : -1;
}

// ---- create, init, do_stage, finish ----------------------------------------

int DRAHaulControlOperator::createCmd(KRAMessageIterator* request, KRAMessageIterator* reply)
{
    // Handed back to be queued again with the heavy time-out: it runs again
    // when it returns.
    if (reportTimeout(request, m_heavyTimeout) != 0)
        return 0;
    // One haul per process: what a haul left without finish ends first.
    destroyCmdContext();
    std::unique_ptr<DRAHaulSerializerBase> serializer(createSerializer());
    if (!serializer || serializer->create() != 0) {
        addError(reply, DRAHaulControlErrors, kDRAHaulCantCreate);
        return -1;
    }
    // The serializer's progress reaches the requester of create.
    auto_destroy<KRAAgentRequestHandler> progress(
        new KRAAgentRequestHandler(this, request->getMessage(), nullptr));
    serializer->setProgressHandler(progress.get());
    m_serializer = serializer.release();
    changeType(reply, kHaulAnswerBits);
    addOk(reply);
    return 0;
}

int DRAHaulControlOperator::initCmd(KRAMessageIterator* request, KRAMessageIterator* reply)
{
    changeType(reply, kHaulAnswerBits);
    if (!m_serializer) {
        addError(reply, DRAHaulControlErrors, kDRAHaulCantInit);
        return -1;
    }
    std::unique_ptr<DRAHaulSerializerBaseParams> params(createParams());
    KRAMessageIteratorPtr param(request->newIterator());
    if (!param || param->firstChild("param") != 0) {
        addError(reply, KRAErrors, 400, "need parameters");
        return -1;
    }
    if (parseParams(param.get(), params.get()) != 0) {
        addError(reply, KRAErrors, 400, "wrong parameters");
        return -1;
    }
    std::unique_ptr<DRAHaulSerializerBaseAgentInternal> peer;
    std::unique_ptr<DRAHaulConnector> connector;
    if (!readPeer(this, request, &peer, &connector)) {
        addError(reply, KRAErrors, 400, "need target to connect");
        return -1;
    }
    KRANode* node = dynamic_cast<KRANode*>(peer->node());
    // The record is the serializer's from here, whatever init answers; the
    // serializer refers to the connector, the connector to the peer proxy.
    DRAHaulSerializerBaseParams* record = params.release();
    int result = m_serializer->init(node, connector.get(), record);
    // init keeps a record as its caller's, so a later init would drop it
    // unfreed: handing the kept record over to the serializer makes it the
    // one owner, which frees it when the next init replaces it or the haul
    // ends.
    if (m_serializer->getParams() == record)
        m_serializer->setParams(record);
    forgetPeer();
    m_peer = peer.release();
    m_peerConnector = connector.release();
    if (result != 0) {
        addError(reply, DRAHaulControlErrors, kDRAHaulStageFailed, "DRAHaulControlOperator",
                 getID(), "init", textOf(m_serializer->getLastErrorStr()));
        return -1;
    }
    m_peer->init(node, nullptr, nullptr);
    addOk(reply);
    return 0;
}

int DRAHaulControlOperator::doStageCmd(KRAMessageIterator* request, KRAMessageIterator* reply)
{
    std::string name;
    if (request->getValue(&name, "name") != 0) {
        addError(reply, KRAErrors, 400, "need stage name");
        return -1;
    }
    changeType(reply, kHaulAnswerBits);
    if (!m_serializer) {
        addError(reply, DRAHaulControlErrors, kDRAHaulCantInit);
        return -1;
    }
    auto row = m_stages ? m_stages->find(name) : KRAOpMethodMap::iterator();
    if (!m_stages || row == m_stages->end() || !row->second.method) {
        addError(reply, DRAHaulControlErrors, kDRAHaulUnknownStage, name.c_str());
        return -1;
    }
    m_currentStage = name;
    m_serializer->fthrowProgress("Processing stage %s", name.c_str());
    return (this->*row->second.method)(request, reply);
}

int DRAHaulControlOperator::finishCmd(KRAMessageIterator* request, KRAMessageIterator* reply)
{
    (void)request;
    DRAHaulSerializerBaseParams* results = m_serializer ? m_serializer->getParams() : nullptr;
    if (results)
        putResultParams(results, reply);
    destroyCmdContext();
    changeType(reply, kHaulFinalBits);
    addOk(reply);
    return 0;
}

void DRAHaulControlOperator::destroyCmdContext()
{
    if (m_serializer) {
        m_serializer->finish();
        m_serializer->setProgressHandler(nullptr);
        m_serializer->setParams(nullptr);
        delete m_serializer;
        m_serializer = nullptr;
    }
    forgetPeer();
    delete m_connectConnector;
    m_connectConnector = nullptr;
    delete m_connectPeer;
    m_connectPeer = nullptr;
    for (auto& entry : m_physHandles) {
        entry.second->closeHandle();
        entry.second->destroy();
    }
    m_physHandles.clear();
}

void DRAHaulControlOperator::forgetPeer()
{
    delete m_peerConnector;
    m_peerConnector = nullptr;
    delete m_peer;
    m_peer = nullptr;
}

// ---- physical handles -------------------------------------------------------

void DRAHaulControlOperator::storePhysHandle(DRAHandleAgentInternal* handle)
{
    if (!handle)
        return;
    if (!m_physHandles.emplace(handle->getName(), handle).second)
        handle->destroy();
}

DRAHandle* DRAHaulControlOperator::getPhysHandle(DRAHandleAgent* agent)
{
    if (!agent)
        return nullptr;
    auto found = m_physHandles.find(agent->getName());
    return found == m_physHandles.end() ? nullptr : found->second->DRAHandle::copy();
}

DRAHandle* DRAHaulControlOperator::getPhysHandle(KRAMessageIterator* request,
                                                 KRAMessageIterator* reply)
{
    auto_destroy<DRAHandleAgent> named(new DRAHandleAgent(std::string()));
    if (DRAHandleAgent::deserialize(request, named.get(), kraopcommon_names::elementId("handle")) !=
        0) {
        addError(reply, KRAErrors, 400, "handle required");
        return nullptr;
    }
    DRAHandle* handle = getPhysHandle(named.get());
    if (!handle)
        addError(reply, DRAHaulControlErrors, kDRAHaulCantCreateHandle);
    return handle;
}

void DRAHaulControlOperator::reportStageError(KRAMessageIterator* reply)
{
    addError(reply, DRAHaulControlErrors, kDRAHaulStageFailed, "DRAHaulControlOperator", getID(),
             m_currentStage.c_str(), m_serializer ? textOf(m_serializer->getLastErrorStr()) : "");
}

// ---- the stream between the two ends ----------------------------------------

int DRAHaulControlOperator::connectCmd(KRAMessageIterator* request, KRAMessageIterator* reply)
{
    std::unique_ptr<DRAHaulSerializerBaseAgentInternal> peer;
    std::unique_ptr<DRAHaulConnector> connector;
    if (!readPeer(this, request, &peer, &connector)) {
        addError(reply, KRAErrors, 400, "need target to connect");
        return -1;
    }
    asyncCommand();
    // The request owns the handler's first reference; this one tells
    // whether the handler answered once the send returned.
    DRAConnectHandler* handler = new DRAConnectHandler(this, request->getMessage());
    handler->copy();
    auto_destroy<DRAConnectHandler> watch(handler);
    peer->exclusive()->async(handler, nullptr);
    // A send that fails before the handler hears of it still owes the
    // client its answer, once.
    if (peer->connectInternal() != 0 && !handler->answered())
        handler->handleError(KRARequestErrorData(-1, textOf(peer->getLastErrorStr())));
    // The request names its target by the proxy's id: the proxy stays until
    // the haul ends (or the next connect).
    delete m_connectConnector;
    delete m_connectPeer;
    m_connectConnector = connector.release();
    m_connectPeer = peer.release();
    return 0;
}

int DRAHaulControlOperator::connectInternalCmd(KRAMessageIterator* request,
                                               KRAMessageIterator* reply)
{
    changeType(reply, kHaulAnswerBits);
    KRAMessage* message = request->getMessage();
    std::string name;
    if (!message || message->getSession(&name) != 0 || name.empty())
        name = message ? message->getOrigin() : std::string();
    // The name becomes a socket path: only a client name reaches a stream.
    // A connect that says why (a path too long for a socket address) hands
    // the reason on; the others have none to give.
    DRAHandleAgentInternal* handle = nullptr;
    std::string why;
    if (isValidClientName(name)) {
        handle = new DRAHandleAgentInternal();
        KRAStreamPipeAddress address(name);
        setErrorMessage("%s", "");
        if (handle->connect(address) != 0) {
            why = getErrorMessage();
            handle->destroy();
            handle = nullptr;
        }
    }
    if (!handle) {
        addError(reply, DRAHaulControlErrors, kDRAHaulConnectFailed, why.c_str());
        return -1;
    }
    storePhysHandle(handle);
    addOk(reply);
    return 0;
}
