/*
 * Runs an operator's exclusive link to another node's director as a pipe with three states. The
 * constructor sends "connect" through the operator's agent pipe and registers itself as pending
 * under a generated id. setConnected later replaces that id with the director-given name, moves to
 * connected and flushes the queue, with each message rewritten for the link. Incoming messages are
 * rewritten back and dispatched, and a disconnected broadcast closes the pipe. A raw switch
 * installs a stream handle and a handle pair, which are released on endRawMode, close and
 * destruction.
 */
#include "runtime/agent/KRAExclusivePipe.h"

#include "common/Logger.h"
#include "connection/KRATaskId.h"
#include "lib/haul/DRAHandlePairAgent.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"
#include "runtime/agent/KRAOperatorAsync.h"
#include "runtime/agent/internal/AgentPackets.h"
#include "runtime/clientconn/DRAHandleAgentInternal.h"
#include "runtime/clientconn/KRAStreamPipeAddress.h"
#include "runtime/internal/RemoteRewrite.h"

#include <memory>

KRAExclusivePipe::KRAExclusivePipe(KRAOperatorAsync* op, const std::string& name, bool byHost)
    : KRAAgentPipe(op), m_agent(op ? op->getAgentPipe() : nullptr), m_state(kConnecting)
{
    // The generated id names the pending connect until the director answers; setConnected then
    // overwrites it.
    KRATaskId::generateID(m_connectionID);
    KRAMessage* connect =
        m_agent ? kra_agent::systemCommand(op, m_connectionID, "connect", byHost ? "host" : "id",
                                           name)
                : nullptr;
    if (!connect) {
        m_agent = nullptr;
        m_state = kClosed;
        return;
    }
    // Takes a reference on the agent pipe that the destructor releases; every path that skips this
    // sets m_agent to null.
    m_agent->copy();
    // Registered first: the answer can come no earlier than the next turn
    // of the loop, but nothing is lost if it did.
    m_agent->addPending(m_connectionID, this);
    m_agent->send(connect);
}

KRAExclusivePipe::~KRAExclusivePipe()
{
    releaseStream();
    if (m_agent)
        m_agent->destroy();
}

bool KRAExclusivePipe::isConnected()
{
    return m_state != kClosed;
}

// ---- the link ---------------------------------------------------------------

void KRAExclusivePipe::setConnected(const std::string& id)
{
    // Only the first naming counts; a pipe that is already connected or closed ignores it.
    if (m_state != kConnecting)
        return;
    m_connectionID = id;
    m_state = kConnected;
    notifyWriteReady();
}

int KRAExclusivePipe::close(int code)
{
    if (m_state == kConnected) {
        // The id goes out of the map first: the close answer must not find
        // a pipe that is on its way out.
        m_agent->removeConnected(m_connectionID);
        sendClose(m_connectionID);
    } else if (m_state == kConnecting && m_agent) {
        // The director's answer will name an accesser nobody uses.
        m_agent->abandonPending(m_connectionID);
    }
    m_state = kClosed;
    releaseStream();
    return KRAPipe::close(code);
}

void KRAExclusivePipe::defaultHandler(KRAMessage* message)
{
    KRAMessageIteratorPtr cursor(message->newIterator());
    bool lost = cursor && cursor->seekPresence("/data/system/broadcast/disconnected") == 0;
    cursor.reset();
    message->destroy();
    if (lost)
        close(0);
}

// ---- sending ----------------------------------------------------------------

void KRAExclusivePipe::notifyWriteReady()
{
    if (m_state != kConnected)
        return;
    while (KRAMessage* message = popQueue()) {
        // A message that cannot be rewritten for the link is aborted with -1, and the rest of the
        // queue still goes out.
        if (!kra_remote::rewriteExclusiveOutbound(message, m_connectionID)) {
            abortMessage(message, -1);
            continue;
        }
        send(message);
    }
}

int KRAExclusivePipe::send(KRAMessage* message)
{
    if (!message)
        return 0;
    KRATaskId id;
    bool hasID = id.getFromMessage(message) == 0;
    int result = KRAAgentPipe::send(message);
    // Only a successful send of a message that carries a task id reaches a handler; that handler
    // is told the write finished and is then released.
    if (result != 0 || !hasID)
        return result;
    if (KRATaskHandler* handler = getHandler(id)) {
        handler->writeFinished();
        handler->destroy();
    }
    return result;
}

// ---- receiving --------------------------------------------------------------

void KRAExclusivePipe::handleIncoming(KRAMessage* message)
{
    if (!message)
        return;
    kra_remote::rewriteExclusiveInbound(message);
    dispatch(message);
}

// ---- raw mode ---------------------------------------------------------------

int KRAExclusivePipe::switchToRawEvent(KRAMessage* message)
{
    std::string origin = message->getOrigin();
    std::string value;
    KRAMessageIteratorPtr cursor(message->newIterator());
    // Without a value under /data/switch_to_raw the switch fails before any stream is made, and
    // the pipe stays in packet mode.
    if (!cursor || cursor->getValue(&value, "/data/switch_to_raw/value") != 0)
        return -1;
    DRAHandleAgentInternal* stream = new DRAHandleAgentInternal();
    KRAStreamPipeAddress address(origin);
    if (stream->connect(address) != 0) {
        debug(KRA_LOG_ERROR, "%s: no raw stream from %s\n", getOperator()->getID(),
              origin.c_str());
        stream->destroy();
        return -1;
    }
    // The old stream and pair are released only after the new stream connected, so a failed switch
    // leaves them in place.
    releaseStream();
    m_stream = stream;
    m_pair = new DRAHandlePairAgent(origin, value);
    return KRAPipe::switchToRawEvent(message);
}

int KRAExclusivePipe::endRawMode()
{
    releaseStream();
    return KRAPipe::endRawMode();
}

void KRAExclusivePipe::releaseStream()
{
    if (m_stream)
        m_stream->destroy();
    if (m_pair)
        m_pair->destroy();
    m_stream = nullptr;
    m_pair = nullptr;
    m_streamBound = false;
}

int KRAExclusivePipe::startRawRead(KRATaskHandler* handler)
{
    if (!m_stream)
        return -1;
    // The stream is bound to the operator's loop on the first raw read or write; m_streamBound
    // prevents binding again, and releaseStream resets it.
    if (!m_streamBound && m_stream->initialize(getOperator()->getLoop()) != 0)
        return -1;
    m_streamBound = true;
    return m_stream->startRawRead(handler);
}

int KRAExclusivePipe::startRawWrite(KRATaskHandler* handler, char* data, int len)
{
    if (!m_stream)
        return -1;
    if (!m_streamBound && m_stream->initialize(getOperator()->getLoop()) != 0)
        return -1;
    m_streamBound = true;
    return m_stream->startRawWrite(handler, data, len);
}

DRAHandleAgentInternal* KRAExclusivePipe::getStreamHandle()
{
    return m_stream ? m_stream->copy() : nullptr;
}

DRAHandlePairAgent* KRAExclusivePipe::getStreamHandlePair()
{
    if (!m_pair)
        return nullptr;
    // Adds a reference through the DRAHandlePair base for the caller, while the pipe keeps its
    // own.
    m_pair->DRAHandlePair::copy();
    return m_pair;
}
