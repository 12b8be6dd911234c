// The director's routing: a message is admitted (a client's stamped as its
// request, a publication on the agent's own names refused), its destinations
// found by target, node and subscription, and a copy handed to each; what
// finds no destination goes up the uplink or is answered with an error.
#include "runtime/director/KRADirector.h"

#include "common/Logger.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"
#include "msg/KRAProtocol.h"
#include "msg/internal/ProtocolIDs.h"
#include "runtime/core/KRAAccesserRemote.h"
#include "runtime/core/KRAErrors.h"
#include "runtime/director/internal/ConfigRedaction.h"
#include "runtime/director/internal/DirectorReplies.h"
#include "runtime/director/internal/DirectorRules.h"
#include "runtime/functional/KRAOperatorFunctional.h"

#include <algorithm>
#include <memory>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

// Collects where one message goes: the accessers that receive copies, the names nothing answers
// to, and flags for director handling, non-accesser targets and all-empty targets.
struct KRADirector::Route {
    std::vector<KRAAccesser*> destinations; // once dropRepeats ran: each once, as first found
    // Names with neither an accesser nor subscribers, or remote for a node with no mapping; any
    // entry sends the message up or to defaultHandle.
    std::vector<std::string> unresolved;
    // Set when the message names the director, or names no target at all.
    bool system = false;
    // Set when some target was not an accesser; a message not from the uplink then also goes up.
    bool notAccesser = false;
    // True only when targets exist and every one is empty; such a message goes to defaultHandle.
    bool allEmpty = false;

    void add(KRAAccesser* accesser) { destinations.push_back(accesser); }

    // Keeps the first of repeated destinations. A name's subscribers come
    // in by the hundred, so many are sorted once instead of compared each
    // with each.
    void dropRepeats()
    {
        const size_t count = destinations.size();
        if (count < 2)
            return;
        std::vector<bool> first;
        // Up to kCompared entries, each one is compared with those already kept, and this
        // quadratic check stays small.
        if (count > kCompared) {
            std::vector<std::pair<KRAAccesser*, size_t>> sorted;
            sorted.reserve(count);
            for (size_t at = 0; at < count; ++at)
                sorted.emplace_back(destinations[at], at);
            // Pairs sort by accesser, then by position, so the first pair of each run marks the
            // earliest occurrence. Example: [A,B,A,...] sorts into (A,0),(A,2),(B,1), so first[0]
            // and first[1] are true and first[2] is false.
            std::sort(sorted.begin(), sorted.end());
            first.resize(count);
            for (size_t at = 0; at < count; ++at)
                first[sorted[at].second] = at == 0 || sorted[at].first != sorted[at - 1].first;
        }
        // Kept entries are packed toward the front in place, so their first-found order is
        // preserved.
        auto kept = destinations.begin();
        for (size_t at = 0; at < count; ++at) {
            KRAAccesser* each = destinations[at];
            if (first.empty() ? std::find(destinations.begin(), kept, each) == kept : first[at])
                *kept++ = each;
        }
        destinations.erase(kept, destinations.end());
    }

private:
    static constexpr size_t kCompared = 16;
};

// Owns message and destroys it on every path, after copies have gone to its destinations. A null
// accesser stands for the director's own messages, such as notify's log copy.
void KRADirector::handleIncoming(KRAMessage* message, KRAAccesser* accesser)
{
    if (!message)
        return;
    // Messages that arrive while the director is closing, or from an accesser already gone, are
    // dropped unrouted.
    if (m_closing || isGone(accesser)) {
        message->destroy();
        return;
    }
    ++m_routing;
    kra_director::dumpMessage(KRA_LOG_DEBUG, "message ", message);
    // One cursor reads what admission and routing need, element by number.
    bool admitted = false;
    Route route;
    {
        kra_director::MessageCursor cursor(message);
        kra_director::TopLevel top;
        // A refused message is destroyed below with no route, and no copy is made.
        admitted = cursor && admit(message, accesser, cursor, &top);
        if (admitted)
            findDestinations(message, accesser, cursor.get(), top, &route);
    }
    if (admitted) {
        route.dropRepeats();
        deliver(message, accesser, &route);
    }
    message->destroy();
    --m_routing;
    reap();
}

bool KRADirector::admit(KRAMessage* message, KRAAccesser* accesser,
                        kra_director::MessageCursor& cursor, kra_director::TopLevel* top)
{
    auto named = accesser ? m_clients.find(accesser) : m_clients.end();
    const bool client = named != m_clients.end();
    kra_director::readTopLevel(cursor, client ? &named->second : nullptr, top);
    // Only clients and remote accessers are checked; messages from any other sender are always
    // admitted.
    if (!client && !(accesser && typeid(*accesser) == typeid(KRAAccesserRemote)))
        return true;
    const std::string_view published = kra_director::publishedTarget(*top);
    if (published.empty())
        return true;
    debug(KRA_LOG_WARNING, "%s may not publish on %.*s: refused\n", message->getOrigin().c_str(),
          int(published.size()), published.data());
    // A refused request is answered with 414; any other refused message is dropped silently.
    if (kra_director::isRequest(message)) {
        kra_director::ReplyCursor data;
        KRAMessage* reply = kra_director::replyTo(message, m_id, &data);
        if (reply) {
            KRAOperatorFunctional::addError(data->get(), KRAErrors, 414);
            data.reset();
            sendTo(accesser, reply);
        }
    }
    return false;
}

void KRADirector::findDestinations(KRAMessage* message, KRAAccesser* accesser,
                                   KRAMessageIterator* cursor, const kra_director::TopLevel& top,
                                   Route* route)
{
    // Every routed message carries a src element stamped with the director's id; a director value
    // already present is kept.
    cursor->seekRoot();
    bool fromHost = false;
    // A freshly made src can hold no host, so in this branch fromHost stays false.
    if (!top.src && cursor->newChild(KRA_ID_SRC, 0) == 0) {
        // The director's own route stamp: nothing in it to read yet.
        cursor->putValue(m_id, KRA_ID_DIRECTOR);
    } else {
        if (top.src && cursor->seek(KRA_ID_SRC) != 0)
            cursor->newChild(KRA_ID_SRC, 0);
        std::string value;
        if (cursor->getValue(&value, KRA_ID_DIRECTOR) != 0)
            cursor->putValue(m_id, KRA_ID_DIRECTOR);
        // fromHost marks a message whose src names a host; such a message is never fanned out to
        // subscribers.
        fromHost = cursor->seek(KRA_ID_HOST) == 0;
    }

    // A destination host routes the whole message by node. master stands for m_masterId, and a
    // node mapped to local, or named local with no mapping, falls through to the local targets.
    if (top.dstHost) {
        std::string node = top.dstNode;
        if (node == "master")
            node = m_masterId;
        auto mapped = m_nodeMap.find(node);
        // Example: local with no mapping routes locally; n1 with no mapping becomes unresolved as
        // remote; n1 mapped to another host goes to remoteMessage.
        if (mapped == m_nodeMap.end() ? node != "local" : mapped->second != "local") {
            if (mapped == m_nodeMap.end()) {
                route->unresolved.push_back("remote");
                return;
            }
            // remoteMessage sets m_remoteAnswered when it has already sent 422, so the error is
            // not sent twice.
            m_remoteAnswered = false;
            KRAAccesser* remote = remoteMessage(message, accesser, node, mapped->second);
            if (remote)
                route->add(remote);
            else if (!m_remoteAnswered && kra_director::isRequest(message))
                answerError(message, accesser, 422);
            return;
        }
    }

    bool anyNamed = false;
    for (size_t n = 0; n < top.targets.size(); ++n) {
        const std::string& target = top.targets[n];
        if (target.empty()) {
            std::string id;
            message->getID(&id);
            debug(KRA_LOG_INFO, "target tag is empty %s\n", id.c_str());
            continue;
        }
        anyNamed = true;
        if (KRA_LOG_INFO <= debug_level) // a call per message otherwise
            debug(KRA_LOG_INFO, "Target: %s\n", target.c_str());
        routeTarget(target, fromHost, route);
    }
    // A message with no targets is the director's own; one whose targets are all empty goes to
    // defaultHandle instead.
    const bool anyTarget = !top.targets.empty();
    if (!anyTarget)
        route->system = true;
    route->allEmpty = anyTarget && !anyNamed;
}

// A name resolves first to the director, then to an accesser of that name, then to its
// subscribers.
void KRADirector::routeTarget(const std::string& name, bool fromHost, Route* route)
{
    if (name == m_id) {
        route->system = true;
        return;
    }
    if (KRAAccesser* named = findAccesser(name)) {
        route->add(named);
        return;
    }
    route->notAccesser = true;
    auto subscribers = m_subscriptions.equal_range(name);
    // A message from a host, or one whose name has no subscribers, leaves the name unresolved.
    if (fromHost || subscribers.first == subscribers.second) {
        route->unresolved.push_back(name);
        return;
    }
    for (auto entry = subscribers.first; entry != subscribers.second; ++entry)
        route->add(entry->second);
}

void KRADirector::deliver(KRAMessage* message, KRAAccesser* accesser, Route* route)
{
    // System messages are handled by the director itself, and copies still go to any destinations.
    if (route->system)
        systemMessage(message, accesser);
    // Publications of the configuration are shaped to each subscriber's
    // rights; other messages are copied as they are.
    const bool publication =
        !route->destinations.empty() && kra_config::targets(message, kra_config::kPublication);
    for (KRAAccesser* destination : route->destinations) {
        KRAMessage* copy = publication ? copyFor(message, destination) : message->copy();
        // A copy that is not handed over makes notify answer the request with kBusy.
        if (!hand(destination, copy))
            notify(message, KRAAccesser::kBusy, "");
    }
    // What came from the uplink is never sent back up; unresolved names then get defaultHandle's
    // error.
    const bool fromUplink = m_accesser && accesser == m_accesser;
    if (route->allEmpty) {
        defaultHandle(message, accesser);
    } else if (!route->unresolved.empty() || (!fromUplink && route->notAccesser)) {
        if (!fromUplink && m_accesser)
            hand(m_accesser, message->copy());
        else
            defaultHandle(message, accesser);
    }
}

bool KRADirector::hand(KRAAccesser* accesser, KRAMessage* copy)
{
    if (!copy)
        return false;
    // copy belongs to hand: it is destroyed here when the accesser is missing or gone. The result
    // is true only when send accepted the copy.
    if (!accesser || isGone(accesser)) {
        copy->destroy();
        return false;
    }
    if (accesser->send(copy))
        return true;
    // A client that reads its answers slower than they come would make the
    // director hold them without bound: once more wait for it than its
    // queue holds, it is closed like a lost one. A transport that gave up on
    // its own has announced the loss already, so this is logged once.
    auto client = m_clients.find(accesser);
    if (client != m_clients.end() && !isGone(accesser)) {
        // The refused message waits too; the one being written does not count.
        debug(KRA_LOG_ERROR,
              "client %s reads its messages slower than they come: %zu wait for it, more "
              "than its queue limit of %d: closed\n",
              client->second.c_str(), accesser->getQueueSize() + 1, accesser->getQueueLimit());
        disconnect(accesser);
    }
    return false;
}

bool KRADirector::sendTo(KRAAccesser* accesser, KRAMessage* reply)
{
    // A missing or gone accesser is replaced by the accesser named by the reply's target, and then
    // by the uplink. With neither, the reply is destroyed.
    if (!accesser || isGone(accesser)) {
        accesser = findAccesser(reply->getTarget());
        if (!accesser)
            accesser = m_accesser;
    }
    if (!accesser) {
        reply->destroy();
        return false;
    }
    return hand(accesser, reply);
}

void KRADirector::answerError(KRAMessage* message, KRAAccesser* accesser, int code)
{
    kra_director::ReplyCursor data;
    // Nothing is sent when no reply can be built.
    KRAMessage* reply = kra_director::replyTo(message, m_id, &data);
    if (!reply)
        return;
    KRAOperatorFunctional::addError(data->get(), KRAErrors, code);
    data.reset();
    sendTo(accesser, reply);
}

KRAAccesser* KRADirector::remoteMessage(KRAMessage* message, KRAAccesser* accesser,
                                        const std::string& nodeId, const std::string& host)
{
    // A known accesser for the node id is reused; otherwise a remote client to host is opened, and
    // failing that the request gets 422.
    if (KRAAccesser* known = findAccesser(nodeId))
        return known;
    if (KRAAccesser* opened = newRemoteClient(nodeId, host, nullptr))
        return opened;
    answerError(message, accesser, 422);
    m_remoteAnswered = true;
    return nullptr;
}

void KRADirector::defaultHandle(KRAMessage* message, KRAAccesser* accesser)
{
    // Only requests with an origin get an answer. The answer is error 2 from the director, with
    // the reply's version set to the current protocol when the request's version is unreadable or
    // differs.
    if (message->getOrigin().empty() || !kra_director::isRequest(message))
        return;
    kra_director::dumpMessage(KRA_LOG_WARNING, "OpD: can not process ", message);
    KRAMessage* reply = message->genReply(m_id);
    if (!reply)
        return;
    int version = 0;
    if (message->getVersion(&version) != 0 || version != KRA_PROTOCOL_VERSION)
        reply->setVersion(KRA_PROTOCOL_VERSION);
    KRAMessageIteratorPtr data(kra_director::dataCursor(reply));
    if (!data) {
        reply->destroy();
        return;
    }
    KRAOperatorFunctional::addError(data.get(), KRAErrors, 2);
    data.reset();
    sendTo(accesser, reply);
}
