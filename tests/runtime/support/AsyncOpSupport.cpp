#include "runtime/support/AsyncOpSupport.h"

#include "connection/KRATaskId.h"
#include "lib/TreeBuilder.h"
#include "msg/KRAMessageIterator.h"

#include <memory>

namespace kratest {

ScriptedLink::~ScriptedLink()
{
    for (KRAMessage* message : m_incoming)
        message->destroy();
}

bool ScriptedLink::send(KRAMessage* message)
{
    if (responder)
        responder(message);
    return RecordingAccesser::send(message);
}

KRAMessage* ScriptedLink::receive()
{
    if (m_incoming.empty())
        return nullptr;
    KRAMessage* message = m_incoming.front();
    m_incoming.pop_front();
    return message;
}

namespace {

KRAOpMethodMap& relayCommands()
{
    static KRAOpMethodMap::MapElem rows[] = {
        {"forward", {kraOpMethod(&RelayOperator::forward), true}},
    };
    static KRAOpMethodMap table(rows, int(sizeof rows / sizeof *rows));
    return table;
}

} // namespace

RelayOperator::RelayOperator() : KRAOperatorAsync(kRelayOp)
{
    setCommands(&relayCommands());
    m_link = new ScriptedLink(this);
    initAccesser(m_link);
    init();
}

RelayOperator::~RelayOperator()
{
    if (m_kept)
        m_kept->destroy();
}

void RelayOperator::process(KRAMessage* request)
{
    ++processed;
    KRAOperatorAsync::process(request);
}

int RelayOperator::forward(KRAMessageIterator* request, KRAMessageIterator* reply)
{
    (void)reply;
    if (m_kept)
        m_kept->destroy();
    m_kept = request->getMessage()->copy();
    asyncCommand();
    return 0;
}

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

int KeepingHandler::abort(int code)
{
    ++aborts;
    lastAbort = code;
    return 0;
}

KRAMessage* packetOf(const std::string& notation, const std::string& id,
                     const std::string& origin, const std::string& target, int type)
{
    // TreeBuilder takes one path below the root; several are split here.
    KRAMessage* message = kralibtest::TreeBuilder::packet(std::string());
    std::unique_ptr<KRAMessageIterator> cursor(message ? message->newIterator() : nullptr);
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

std::vector<std::string> rootTargets(KRAMessage* message)
{
    std::vector<std::string> targets;
    std::unique_ptr<KRAMessageIterator> cursor(message->newIterator());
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
