/*
 * Turns commands into packets and sends them on the node's connections. beginCommand fills the
 * calling thread's temporary context (options) and returns a cursor for the command's parameters.
 * endCommand queues the command and sends it at once, unless a transaction gathers several
 * commands into one packet until endTransaction. sendMessage takes the options out of the thread's
 * storage, moves packet, handler and commands into a new request context and picks a connection.
 * It sends asynchronously when a handler was given, and otherwise waits for the replies on the
 * calling thread.
 */
#include "lib/request/KRARequest.h"

#include "common/AutoDestroy.h"
#include "common/ErrorMessage.h"
#include "connection/KRAAsyncConnection.h"
#include "connection/KRASyncConnection.h"
#include "lib/request/KRAErrorMaps.h"
#include "lib/request/KRAHWNodeGeneric.h"
#include "lib/request/KRAMonitorHooks.h"
#include "lib/request/KRARequestComplexAnswer.h"
#include "lib/request/KRARequestContext.h"
#include "lib/request/KRARequestHandler.h"
#include "lib/request/KRATmpRequestContext.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"
#include "msg/KRAMsgFactory.h"

#include <ctime>
#include <memory>

namespace {

// Dictionary numbers of the routing element and its children.
constexpr int kDstID = 1652;
constexpr int kHostID = 1068;
constexpr int kTargetID = 1401;

// The reason behind the -1 of a request that nothing can carry: it has no
// node, or its node lends no connection (the local node is served by the
// local implementations in-process, never through messages).
KRA_COLD void reportNoConnection(KRANodeGeneric* node)
{
    KRANode* named = dynamic_cast<KRANode*>(node);
    // named stays null for a node that is not a KRANode, and the message then shows an empty name.
    if (!node)
        setErrorMessage("the request has no node to be sent to");
    else
        setErrorMessage("node '%s' lends no connection to send a request on",
                        named ? named->getID().c_str() : "");
}

} // namespace

KRARequest::KRARequest() : KRARequest(nullptr, nullptr)
{}

// The request holds its own node reference, which the destructor drops. Options live in per-thread
// storage, so threads sharing a request do not share packets or last errors.
KRARequest::KRARequest(KRANodeGeneric* node, const char* target)
    : m_storage(new KRATmpContextPerThreadStorage), m_node(node ? node->copy() : nullptr),
      m_target(target)
{}

KRARequest::~KRARequest()
{
    if (m_node)
        m_node->destroy();
    delete m_storage;
}

const KRARequestErrorData& KRARequest::getLastError() const
{
    return getTmpRequestContext()->getLastError();
}

void KRARequest::setLastError(const KRARequestErrorData& error)
{
    getTmpRequestContext()->setLastError(error);
}

KRATmpRequestContext* KRARequest::getTmpRequestContext() const
{
    return m_storage->get();
}

KRATmpRequestContext* KRARequest::removeTmpRequestContext()
{
    return m_storage->remove();
}

void KRARequest::copyTmpRequestContext(KRARequest* other)
{
    getTmpRequestContext()->assign(*other->getTmpRequestContext());
}

int KRARequest::setInvalidParamsErr()
{
    KRARequestErrorData error(-6, std::string());
    formatError(KRALibErrors, -6, &error.message);
    setLastError(error);
    // A pending handler is given a start, the error and a finish, so an asynchronous caller sees
    // the request end even though nothing was sent.
    KRARequestHandler* handler = getTmpRequestContext()->getTmpHandler();
    if (handler) {
        handler->handleStart();
        handler->handleError(error);
        handler->handleFinish();
    }
    return -6;
}

int KRARequest::requireAsyncHandler()
{
    // A pending handler marks the call as asynchronous. Without one the call fails with -6 as
    // invalid parameters.
    return getTmpRequestContext()->handler ? 0 : setInvalidParamsErr();
}

KRAMessage* KRARequest::createPacket(int flags, const char* target)
{
    KRAMessage* packet = KRAMsgFactory::createNew();
    if (!packet)
        return nullptr;
    if (packet->create("packet") != 0) {
        packet->destroy();
        return nullptr;
    }
    // An explicit target wins over the request's own; with neither, the target is an empty string.
    if (!(flags & KRA_REQUEST_NO_TARGET)) {
        const char* name = target ? target : m_target;
        packet->setTarget(name ? name : "");
    }
    packet->setTime(static_cast<long>(time(nullptr)));
    if (!(flags & KRA_REQUEST_NO_DATA)) {
        KRAMessageIteratorPtr cursor(packet->newIterator());
        // addCommand later puts the operator and command under the data element. A packet that
        // cannot get one is destroyed and null is returned.
        if (!cursor || cursor->newChild("data", std::string()) != 0) {
            packet->destroy();
            return nullptr;
        }
    }
    return packet;
}

bool KRARequest::routedByNode() const
{
    KRAHWNodeGeneric* hw = dynamic_cast<KRAHWNodeGeneric*>(m_node);
    // Only a hardware node with a non-empty ID needs a destination element to route by.
    return hw && !hw->getID().empty();
}

void KRARequest::addDestination(KRAMessageIterator* it, KRATmpRequestContext* options, bool relayed,
                                const char* target)
{
    // The flag is set before the element is built, so it stays set even when adding the element
    // fails.
    options->flags |= KRA_REQUEST_ROUTED;
    if (it->newChild(kDstID, 0) != 0)
        return;
    // When relayed, the destination names the real operator, because the packet's own target is
    // the relay. Otherwise it names the host: the thread's remote or, when that is empty, the
    // node's ID.
    if (relayed) {
        it->putValue(std::string(target ? target : ""), kTargetID);
    } else {
        std::string host = options->getTmpRemote();
        if (host.empty())
            host = static_cast<KRANode*>(m_node)->getID();
        it->putValue(host, kHostID);
    }
    it->seekUp();
}

KRAMessageIterator* KRARequest::beginCommand(int flags, const char* target)
{
    KRATmpRequestContext* options = getTmpRequestContext();
    const char* effective = target ? target : m_target;
    options->flags = flags;
    options->target = effective;
    bool relayed = !options->remote.empty() && options->relay;
    // Inside a transaction the packet from beginTransaction is reused. Otherwise any leftover
    // packet is destroyed and a fresh one is built. Example: with a remote set and relay on, the
    // packet is addressed to the remote and the operator goes into the destination element.
    if (!options->inTransaction) {
        if (options->packet)
            options->packet->destroy();
        std::string relay;
        if (relayed)
            relay = options->getTmpRemote();
        options->packet = createPacket(flags, relayed ? relay.c_str() : target);
    }
    if (!options->packet)
        return nullptr;
    KRAMessageIterator* it = options->packet->newIterator();
    if (!it)
        return nullptr;
    it->seek("/");
    // The destination element goes under the root whenever a remote is set or the node routes by
    // ID.
    if (relayed || !options->remote.empty() || routedByNode())
        addDestination(it, options, relayed, effective);
    return it;
}

namespace {

// Enters data, then a new element named after the operator; the caller adds
// the command element under it.
bool enterOperator(KRAMessageIterator* it, const char* target)
{
    return it->seek("/data") == 0 &&
           it->newChild(std::string(target ? target : ""), std::string()) == 0;
}

} // namespace

KRAMessageIterator* KRARequest::addCommand(KRAMessageIterator* it, const char* command, int flags,
                                           const char* target)
{
    // With NO_DATA there is no data element, so the cursor is returned without a command. A failed
    // operator element leaves the command out.
    if (!it || (flags & KRA_REQUEST_NO_DATA))
        return it;
    if (enterOperator(it, target ? target : m_target))
        it->newChild(std::string(command ? command : ""), std::string());
    return it;
}

KRAMessageIterator* KRARequest::addCommand(KRAMessageIterator* it, int commandId, int flags,
                                           const char* target)
{
    if (!it || (flags & KRA_REQUEST_NO_DATA))
        return it;
    if (enterOperator(it, target ? target : m_target))
        it->newChild(commandId, 0);
    return it;
}

KRAMessageIterator* KRARequest::beginCommand(const char* command, int flags, const char* target)
{
    return addCommand(beginCommand(flags, target), command, flags, target);
}

KRAMessageIterator* KRARequest::beginCommand(int commandId, int flags, const char* target)
{
    return addCommand(beginCommand(flags, target), commandId, flags, target);
}

int KRARequest::endCommandWithAnswer(KRARequestComplexAnswer* answer)
{
    KRATmpRequestContext* options = getTmpRequestContext();
    KRACommandContext command;
    command.handler = options->handler;
    command.answer = answer;
    // Each command sets the mode: a pending handler makes it asynchronous. In a transaction the
    // command is only queued and the handler is cleared, so it belongs to this command alone.
    options->syncMode = options->handler ? 0 : 1;
    options->commands.push_back(command);
    if (options->inTransaction) {
        options->handler = nullptr;
        return 0;
    }
    return sendMessage();
}

int KRARequest::endCommand()
{
    return endCommandWithAnswer(nullptr);
}

int KRARequest::beginTransaction()
{
    KRATmpRequestContext* options = getTmpRequestContext();
    options->inTransaction = 1;
    if (options->packet)
        options->packet->destroy();
    // With flags 0 the packet gets the request's target and a data element, which the queued
    // commands fill.
    options->packet = createPacket(0, nullptr);
    return 0;
}

int KRARequest::endTransaction(KRARequestHandler* handler)
{
    KRATmpRequestContext* options = getTmpRequestContext();
    options->inTransaction = 0;
    // The final handler is taken only when the last queued command was asynchronous.
    if (options->syncMode == 0 && handler)
        options->handler = handler;
    return sendMessage();
}

int KRARequest::parseProgress(KRAMessageIterator* it, KRARequestProgressData* out)
{
    it->getValue(&out->id, std::string("id"));
    it->getValue(&out->op, std::string("op"));
    it->getValueBase64(&out->message, std::string("message"));
    // Absent fields leave out unchanged: percent and status are stored only when found, and the
    // time is narrowed to 32 bits. Always returns 0.
    int number = 0;
    if (it->getValue(&number, std::string("percent")) == 0)
        out->percent = number;
    if (it->getValue(&number, std::string("status")) == 0)
        out->status = number;
    long when = 0;
    if (it->getValueTime(&when, std::string("time")) == 0)
        out->time = static_cast<int32_t>(when);
    it->getVEList(out->veids, false);
    return 0;
}

int KRARequest::sendMessage()
{
    // The thread's options are owned here and deleted when sendMessage returns.
    std::unique_ptr<KRATmpRequestContext> options(removeTmpRequestContext());
    if (!options)
        return -1;
    KRAMessage* packet = options->packet;
    options->packet = nullptr;
    KRARequestHandler* handler = options->getTmpHandler();
    if (!packet) {
        // Nothing was built: a pending handler is still owed its finish.
        if (handler) {
            handler->handleStart();
            handler->handleDisconnect();
            handler->handleFinish();
        }
        return -1;
    }
    KRARequestContext* context = new KRARequestContext;
    // held drops the creation reference when sendMessage returns; the handler takes its own
    // reference via setContext.
    auto_destroy<KRARequestContext> held(context);
    context->mainHandler = handler;
    context->commands.swap(options->commands);
    context->flags = options->flags;
    context->target = options->target;
    // The context reports progress to this request's handler, taking its own reference to it.
    context->fsetProgressHandler(*this);

    if (options->progress)
        packet->setProgress(1);
    if (options->log)
        packet->setLog(1);
    if (options->priority != 0)
        packet->setPriority(options->priority);

    bool async = options->syncMode == 0;
    // A connection set on the thread wins; otherwise the node lends one that matches the mode.
    // With none, the reason is recorded and both send paths then fail with -1.
    context->connection = options->getTmpConnection();
    if (!context->connection && m_node) {
        if (async)
            context->connection = m_node->getAsyncConnection(options->exclusive);
        else
            context->connection = m_node->getSyncConnection(options->exclusive);
    }
    if (!context->connection)
        reportNoConnection(m_node);
    if (options->taskIdOut && !options->taskIdOut->getMessageId().empty())
        context->taskId = *options->taskIdOut;
    return async ? sendAsync(options.get(), context, packet)
                 : sendSync(options.get(), context, packet);
}

// The caller's reference (held) keeps the context alive through the post,
// since the reply may end the request on the loop thread before post
// returns.
int KRARequest::sendAsync(KRATmpRequestContext* options, KRARequestContext* context,
                          KRAMessage* packet)
{
    KRARequestHandler* handler = context->mainHandler;
    if (handler) {
        // The handler gets its context reference and its start before the post, so a reply on the
        // loop thread finds it ready.
        handler->setContext(context->copy());
        handler->handleStart();
    }
    context->state = KRARequestContext::kSent;
    bool timed = options->timeout > 0 && m_node;
    if (!timed && m_node && isMonitorHandler(handler))
        context->node = m_node->copy();

    KRAAsyncConnection* connection = dynamic_cast<KRAAsyncConnection*>(context->connection);
    // A failed post still gives the handler a disconnect, and the context is then cleared; the
    // call returns -1.
    if (!connection || connection->post(packet, context, context->taskId) != 0) {
        packet->destroy();
        if (handler)
            handler->handleDisconnect();
        context->clearContext();
        return -1;
    }
    // Armed only now: a time-out due at once cannot end the request (and
    // finish its handler) while this thread still uses it.
    if (timed)
        context->armTimer(m_node, options->timeout, options->slidingTimeout);
    if (options->taskIdOut)
        *options->taskIdOut = context->taskId;
    return 0;
}

int KRARequest::sendSync(KRATmpRequestContext* options, KRARequestContext* context,
                         KRAMessage* packet)
{
    KRASyncConnection* connection = dynamic_cast<KRASyncConnection*>(context->connection);
    if (!connection) {
        packet->destroy();
        return -1;
    }
    if (connection->post(packet, context->taskId) != 0) {
        packet->destroy();
        fsetLastError(-1, "post failed\n");
        return -1;
    }
    if (options->taskIdOut)
        *options->taskIdOut = context->taskId;
    // Replies are handled on this thread, matched by task ID, until the context finishes. A null
    // reply fails at once with -1.
    while (!context->isFinished()) {
        KRAMessage* reply = connection->waitForMsg(context->taskId);
        if (!reply)
            return -1;
        context->handle(reply);
    }
    // Only kOk gives 0. kError copies the context's error into the thread's last error.
    if (context->state == KRARequestContext::kError)
        fsetLastError(*context);
    // A reply nobody could parse fails with the code an asynchronous
    // handler would get, not with no code at all.
    if (context->state == KRARequestContext::kBroken) {
        KRARequestErrorData error(-5, std::string());
        formatError(KRALibErrors, -5, &error.message);
        setLastError(error);
    }
    return context->state == KRARequestContext::kOk ? 0 : -1;
}
