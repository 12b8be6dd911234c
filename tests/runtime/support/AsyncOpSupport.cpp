/*
 * Support for tests of asynchronous operators. ScriptedLink records each message sent and hands
 * out queued incoming ones. RelayOperator runs either scripted, with a ScriptedLink installed at
 * construction, or as a process. In process mode, forward sends funcop a ping through an agent
 * node, and ValueHandler copies funcop's value into the answer; ask does the same ping
 * synchronously. KeepingHandler keeps what it is handed. The free functions build packets and read
 * ids, types, targets and close notices from them.
 */
#include "runtime/support/AsyncOpSupport.h"

#include "connection/KRASyncConnection.h"
#include "connection/KRATaskId.h"
#include "lib/TreeBuilder.h"
#include "lib/request/KRARequest.h"
#include "lib/request/KRATmpRequestContext.h"
#include "msg/KRAMessageIterator.h"
#include "msg/KRAProtocol.h"
#include "runtime/agent/KRAAgentHWNode.h"
#include "runtime/agent/KRAAgentRequestHandler.h"
#include "runtime/agent/KRASyncNode.h"
#include "runtime/core/KRAAccesserPool.h"
#include "runtime/core/KRAAccesserSingle.h"
#include "runtime/core/KRAErrors.h"
#include "runtime/core/KRAOpFactory.h"
#include "runtime/support/DirectorTestSupport.h"

#include <memory>

namespace kratest {

// Messages queued but never taken by receive are still owned here.
ScriptedLink::~ScriptedLink()
{
    for (KRAMessage* message : m_incoming)
        message->destroy();
}

// The responder, when set, sees each message before RecordingAccesser::send records it.
bool ScriptedLink::send(KRAMessage* message)
{
    if (responder)
        responder(message);
    return RecordingAccesser::send(message);
}

// First in, first out. Returns null when the queue is empty, and ownership of the message passes
// to the caller.
KRAMessage* ScriptedLink::receive()
{
    if (m_incoming.empty())
        return nullptr;
    KRAMessage* message = m_incoming.front();
    m_incoming.pop_front();
    return message;
}

namespace {

// One static table shared by every RelayOperator: forward maps to forward, and ping maps to ask.
KRAOpMethodMap& relayCommands()
{
    static KRAOpMethodMap::MapElem rows[] = {
        {"forward", {kraOpMethod(&RelayOperator::forward), true}},
        {"ping", {kraOpMethod(&RelayOperator::ask), true}},
    };
    static KRAOpMethodMap table(rows, int(sizeof rows / sizeof *rows));
    return table;
}

// funcop's value of the reply being handled goes into the relay's answer.
class ValueHandler : public KRAAgentRequestHandler {
public:
    using KRAAgentRequestHandler::KRAAgentRequestHandler;
    // Reads /data/<funcop>/value from the processed message, puts it into the reply as "value",
    // and destroys that message before adding the base handler's ok output.
    int addOkOutput(KRAMessageIterator* reply) override
    {
        std::string value;
        KRAMessage* answer = getProcessedMessage();
        KRAMessageIteratorPtr cursor(answer ? answer->newIterator() : nullptr);
        if (cursor && cursor->getValue(&value, std::string("/data/") + kFuncOp + "/value") == 0)
            reply->putValue(value, "value");
        cursor.reset();
        if (answer)
            answer->destroy();
        return KRAAgentRequestHandler::addOkOutput(reply);
    }
};

// Pooled mode gives a pool accesser built with 2, 2, 2; otherwise each operator gets a single
// accesser.
class RelayProcessFactory : public KRAOpFactory {
public:
    // Not registered: asyncVocabulary() adds it where a test wants it.
    explicit RelayProcessFactory(bool pooled) : KRAOpFactory(kRelayOp), m_pooled(pooled) {}
    KRAOperator* newOperator() override { return new RelayOperator(false); }
    KRAAccesser* newAccesser(KRAOperator* owner) override
    {
        if (m_pooled)
            return new KRAAccesserPool(owner, this, 2, 2, 2);
        return new KRAAccesserSingle(owner, this);
    }

private:
    bool m_pooled;
};

} // namespace

// The agent node and the request object on it, made at the first forward.
class RelayOperator::Node {
public:
    // Agent node with an empty name, owned by this Node and released through destroy. The request
    // is aimed at funcop.
    explicit Node(RelayOperator* op)
        : node(new KRAAgentHWNode("", op, false, false)), request(node, kFuncOp)
    {}
    ~Node() { node->destroy(); }

    KRAAgentHWNode* node;
    KRARequest request;
};

// A scripted relay installs its ScriptedLink as the accesser and initialises at once. A process
// relay returns before either step.
RelayOperator::RelayOperator(bool scripted) : KRAOperatorAsync(kRelayOp)
{
    setCommands(&relayCommands());
    if (!scripted)
        return;
    m_link = new ScriptedLink(this);
    initAccesser(m_link);
    init();
}

RelayOperator::~RelayOperator()
{
    delete m_node;
    if (m_kept)
        m_kept->destroy();
}

// When the post fails, the ping is destroyed here and "post" is reported. Any value found is put
// into the reply before the missing-answer check, which returns error 400.
int RelayOperator::ask(KRAMessageIterator* request, KRAMessageIterator* reply)
{
    std::string value;
    request->getValue(&value, std::string());
    KRASyncNode node(std::string(), this);
    std::unique_ptr<KRASyncConnection> connection(node.getSyncConnection(false));
    KRATaskId id;
    KRAMessage* ping = funcPing(this, value);
    if (connection->post(ping, id) != 0) {
        ping->destroy();
        return addError(reply, KRAErrors, 400, "post");
    }
    KRAMessage* answer = connection->waitForMsg(id);
    KRAMessageIteratorPtr cursor(answer ? answer->newIterator() : nullptr);
    if (cursor && cursor->getValue(&value, std::string("/data/") + kFuncOp + "/value") == 0)
        reply->putValue(value, "value");
    cursor.reset();
    if (!answer)
        return addError(reply, KRAErrors, 400, "no answer");
    answer->destroy();
    return addOk(reply);
}

void RelayOperator::process(KRAMessage* request)
{
    ++processed;
    KRAOperatorAsync::process(request);
}

// Keeps a copy of the request in place of any earlier one; that copy is what the ValueHandler
// answers. A scripted relay returns 0 right after asyncCommand and leaves the answer to the test.
int RelayOperator::forward(KRAMessageIterator* request, KRAMessageIterator* reply)
{
    (void)reply;
    if (m_kept)
        m_kept->destroy();
    m_kept = request->getMessage()->copy();
    asyncCommand();
    if (m_link)
        return 0;
    // A process: the request goes to funcop, its outcome becomes the answer.
    std::string value;
    request->getValue(&value, std::string());
    // The node and its request are made once, at the first forward, and reused after that.
    if (!m_node)
        m_node = new Node(this);
    m_node->request.getTmpRequestContext()->handler = new ValueHandler(this, m_kept, nullptr);
    KRAMessageIteratorPtr command(m_node->request.beginCommand("ping"));
    if (command)
        command->putValue(value, std::string());
    command.reset();
    return m_node->request.endCommand();
}

// Every message handed to handle stays owned here until destruction.
KeepingHandler::~KeepingHandler()
{
    for (KRAMessage* message : got)
        message->destroy();
}

int KeepingHandler::handle(KRAMessage* message)
{
    got.push_back(message);
    return 0;
}

// Counts aborts and keeps the latest code; always returns 0.
int KeepingHandler::abort(int code)
{
    ++aborts;
    lastAbort = code;
    return 0;
}

// Two static factories, one per mode; each call returns the same object for that mode.
KRAOpFactory& relayFactory(bool pooled)
{
    static RelayProcessFactory single(false);
    static RelayProcessFactory pool(true);
    return pooled ? pool : single;
}

// Each call appends the relay factory to the vocabulary once more, after testVocabulary().
void asyncVocabulary(bool pooled)
{
    testVocabulary();
    OpVocabulary->push_back(&relayFactory(pooled));
}

// With value "x", the packet gets <funcop>/ping=x under /data and is made a request.
KRAMessage* funcPing(KRAOperator* op, const std::string& value)
{
    KRAMessage* message = op->genPacket(kFuncOp, 0, std::string(), KRA_PROTOCOL_VERSION);
    KRAMessageIteratorPtr cursor(message->newIterator());
    cursor->seek("/data");
    kralibtest::TreeBuilder::add(cursor.get(), std::string(kFuncOp) + "/ping=" + value);
    cursor.reset();
    message->setType(KRA_MSG_REQUEST);
    return message;
}

// Splits the notation at commas outside braces. For example, "a{b,c},d" is added as "a{b,c}" and
// then "d", and empty pieces are skipped. If any piece fails, the message is destroyed and null
// returned. Empty strings and type -1 leave their fields unset.
KRAMessage* packetOf(const std::string& notation, const std::string& id,
                     const std::string& origin, const std::string& target, int type)
{
    // TreeBuilder takes one path below the root; several are split here.
    KRAMessage* message = kralibtest::TreeBuilder::packet(std::string());
    KRAMessageIteratorPtr cursor(message ? message->newIterator() : nullptr);
    if (!cursor)
        return nullptr;
    int depth = 0;
    size_t start = 0;
    for (size_t i = 0; i <= notation.size(); ++i) {
        char c = i < notation.size() ? notation[i] : ',';
        depth += c == '{' ? 1 : c == '}' ? -1 : 0;
        if (c != ',' || depth != 0)
            continue;
        if (i > start && !kralibtest::TreeBuilder::add(cursor.get(), notation.substr(start, i - start))) {
            cursor.reset();
            message->destroy();
            return nullptr;
        }
        start = i + 1;
    }
    cursor.reset();
    if (!id.empty())
        message->setID(id);
    if (!origin.empty())
        message->setOrigin(origin);
    if (!target.empty())
        message->setTarget(target);
    if (type != -1)
        message->setType(type);
    return message;
}

// Values of every root child named target, in order; the result is empty when there is none.
std::vector<std::string> rootTargets(KRAMessage* message)
{
    std::vector<std::string> targets;
    KRAMessageIteratorPtr cursor(message->newIterator());
    if (cursor && cursor->firstChild("target") == 0) {
        do {
            std::string text;
            cursor->getValue(&text, "");
            targets.push_back(text);
        } while (cursor->nextSibling("target") == 0);
    }
    return targets;
}

std::string at(KRAMessage* message, const std::string& path)
{
    return kralibtest::TreeBuilder::renderAt(message, path);
}

// The id of every close notice the link sent, in sending order.
std::vector<std::string> closesSent(ScriptedLink& link)
{
    std::vector<std::string> named;
    for (KRAMessage* message : link.sent()) {
        KRAMessageIteratorPtr cursor(message->newIterator());
        std::string id;
        if (cursor && cursor->getValue(&id, "/data/system/close/id") == 0)
            named.push_back(id);
    }
    return named;
}

// -1 when the type cannot be read.
int typeOf(KRAMessage* message)
{
    int type = 0;
    return message->getType(&type) == 0 ? type : -1;
}

std::string idOf(KRAMessage* message)
{
    KRATaskId id;
    id.getFromMessage(message);
    return id.getMessageId();
}

} // namespace kratest
