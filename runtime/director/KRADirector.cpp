#include "runtime/director/KRADirector.h"

#include "common/AgentPaths.h"
#include "common/ErrorMessage.h"
#include "common/Logger.h"
#include "connection/KRAEventLoop.h"
#include "connection/KRATimeoutHandler.h"
#include "lib/request/KRAErrorMaps.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"
#include "msg/KRAMsgFactory.h"
#include "msg/KRAProtocol.h"
#include "msg/internal/ProtocolIDs.h"
#include "runtime/core/KRAAccesserOnce.h"
#include "runtime/core/KRAAccesserRemote.h"
#include "runtime/core/KRAAccesserSingle.h"
#include "runtime/core/KRAErrors.h"
#include "runtime/core/KRAOpFactory.h"
#include "runtime/core/KRAPoolHooks.h"
#include "runtime/core/KRATransport.h"
#include "runtime/director/DRAPluginLoader.h"
#include "runtime/director/internal/ConfigRedaction.h"
#include "runtime/director/internal/DirectorRules.h"
#include "runtime/functional/KRAOperatorFunctional.h"
#include "sys/platform/NodeUtils.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <typeinfo>
#include <utility>

unsigned int KRADirector::client_uniq = 0;

namespace {

// The pool's late link: a lost operator process that had sent sub-requests
// is announced like a lost client.
void poolLost(KRAOperator* owner, const std::string& accesser, const std::string& index,
              const std::string& target, const std::string& dstIndex, const std::string& id)
{
    if (auto* director = dynamic_cast<KRADirector*>(owner))
        director->broadcastDisconnect(accesser, index, target, dstIndex, id);
}

bool isRequest(KRAMessage* message)
{
    int type = 0;
    return message->getType(&type) == 0 && (type & KRA_MSG_REQUEST) != 0;
}

// A cursor on message's data; null when there is none.
KRAMessageIterator* dataCursor(KRAMessage* message)
{
    KRAMessageIteratorPtr data(message->newIterator());
    if (!data || data->seek(KRA_ID_DATA) != 0)
        return nullptr;
    return data.release();
}

// A reply's cursor, held on the stack as the router's own: every request
// the director answers makes one.
using ReplyCursor = std::optional<kra_director::MessageCursor>;

// A reply from replier with its cursor on data; null when none could be made.
KRAMessage* replyTo(KRAMessage* request, const std::string& replier, ReplyCursor* data)
{
    KRAMessage* reply = request->genReply(replier);
    if (!reply)
        return nullptr;
    data->emplace(reply);
    if (!**data || (*data)->get()->seek(KRA_ID_DATA) != 0) {
        data->reset();
        reply->destroy();
        return nullptr;
    }
    return reply;
}

// The message in the text form after what, when the debug level shows it.
// Writes name = value below the root through the elements of path, each
// made when missing; the cursor ends on the root.
void putBelow(KRAMessageIterator* cursor, std::initializer_list<const char*> path,
              const char* name, const std::string& value)
{
    cursor->seekRoot();
    for (const char* step : path) {
        if (cursor->seek(step) != 0 && cursor->newChild(step, "") != 0)
            break;
    }
    if (cursor->newChild(name, "") == 0 && !value.empty())
        cursor->putValue(value, std::string());
    cursor->seekRoot();
}

void dumpMessage(int level, const char* what, KRAMessage* message)
{
    if (debug_level < level)
        return;
    char* text = message->toText();
    debug(level, "%s%s\n", what, text ? text : "");
    free(text);
}

} // namespace

// The wait of restart for its reply to be written, at most five seconds.
class KRADirector::RestartWait : public KRATimeoutHandler {
public:
    RestartWait(KRADirector* director, KRAAccesser* accesser)
        : m_director(director), m_accesser(accesser)
    {
        set(1, 0);
        once = false;
    }
    void timeoutEvent(long, unsigned int) override
    {
        if (++m_ticks >= 5 || written())
            m_director->m_loop->stopLoop();
    }
    void lost(KRAAccesser* accesser)
    {
        if (accesser == m_accesser)
            m_accesser = nullptr;
    }

private:
    bool written() const
    {
        if (!m_accesser)
            return true;
        auto* single = dynamic_cast<KRAAccesserSingle*>(m_accesser);
        return m_accesser->getQueueSize() == 0 &&
               (!single || !single->getTransport() || !single->getTransport()->getBusy());
    }

    KRADirector* m_director;
    KRAAccesser* m_accesser;
    int m_ticks = 0;
};

struct KRADirector::Route {
    std::vector<KRAAccesser*> destinations; // once dropRepeats ran: each once, as first found
    std::vector<std::string> unresolved;
    bool system = false;
    bool notAccesser = false;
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
        if (count > kCompared) {
            std::vector<std::pair<KRAAccesser*, size_t>> sorted;
            sorted.reserve(count);
            for (size_t at = 0; at < count; ++at)
                sorted.emplace_back(destinations[at], at);
            std::sort(sorted.begin(), sorted.end());
            first.resize(count);
            for (size_t at = 0; at < count; ++at)
                first[sorted[at].second] = at == 0 || sorted[at].first != sorted[at - 1].first;
        }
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

// ---- construction -------------------------------------------------------------

KRADirector::KRADirector(const std::string& id, KRAEventLoop* loop, KRAMessage* configuration)
    : KRAOperator(id), m_pluginLoader(new DRAPluginLoader(this))
{
    setLoop(loop);
    if (configuration) {
        setConfiguration(configuration);
    } else {
        KRAMessage* read = nullptr;
        if (readConfigFile(getAgentEtcPath("kragent.conf"), &read) == 0) {
            read->setVersion(KRA_PROTOCOL_VERSION);
            setConfiguration(read);
            read->destroy();
        }
    }
    if (m_configuration)
        KRADirector::reconfigure();
    // Before the operators' processes are forked: they find the clients'
    // stream sockets below that root, and learn it from no one later.
    learnServiceRoot();
    addOperators(nullptr);
    if (ConfigRunAs >= 0 && ConfigRunAs <= 2 &&
        !m_pluginLoader->loadAllPlugins(getAgentVarPath("plugins/")))
        debug(KRA_LOG_ERROR, "can't load plugins\n");
    KRAPoolHooks::table().broadcastDisconnect = &poolLost;
}

KRADirector::~KRADirector()
{
    m_closing = true;
    if (m_restart && m_loop)
        m_loop->delHandler(m_restart.get());
    for (auto& entry : m_accessers)
        delete entry.second;
    m_accessers.clear();
    reap();
    endListeners();
}

int KRADirector::readConfigFile(const std::string& path, KRAMessage** out)
{
    *out = nullptr;
    KRAMessage* message = KRAMsgFactory::createNew();
    if (!message) {
        debug(KRA_LOG_ERROR, "Can't read configuration file '%s' : no memory\n", path.c_str());
        return -2;
    }
    errno = 0;
    int rc = message->fromTextFile(path);
    if (rc != 0) {
        if (rc == -2)
            debug(KRA_LOG_ERROR, "Can't read configuration file '%s' : no memory\n",
                  path.c_str());
        else
            debug(KRA_LOG_ERROR, "Can't read configuration file '%s' : %s\n", path.c_str(),
                  errno != 0 ? strerror(errno) : getErrorMessage());
        message->destroy();
        return rc;
    }
    dumpMessage(KRA_LOG_DEBUG, "config file message : ", message);
    *out = message;
    return 0;
}

int KRADirector::reconfigure()
{
    if (!m_configuration)
        return 0;
    m_nodeMap.clear();
    KRAMessageIteratorPtr cursor(m_configuration->newIterator());
    if (!cursor)
        return 0;
    if (cursor->seek("/data/global/configuration") == 0) {
        if (cursor->getValue(&m_masterId, "master/id") != 0)
            m_masterId = "local";
        if (cursor->seek("map") == 0 && cursor->firstChild("node") == 0) {
            do {
                std::string node, host;
                if (cursor->getValue(&node, "id") == 0 && cursor->getValue(&host, "host") == 0)
                    m_nodeMap[node] = host;
            } while (cursor->nextSibling("node") == 0);
        }
    }
    std::string backup;
    if (cursor->getValue(&backup, "/data/backm/configuration/backup_node") == 0 &&
        backup != "local")
        m_nodeMap[backup] = backup;
    return 0;
}

int KRADirector::addOperators(std::vector<std::string>* names)
{
    if (!OpVocabulary)
        return -1;
    for (KRAOpFactory* factory : *OpVocabulary) {
        const std::string name = factory->getID();
        if (m_accessers.count(name))
            continue;
        KRAAccesser* made = nullptr;
        try {
            made = factory->newAccesser(this);
            if (!made)
                continue;
            made->init();
            m_accessers[name] = made;
            if (names)
                names->push_back(name);
        } catch (const std::exception& failure) {
            debug(KRA_LOG_WARNING, "Can't initialize Operator: %s\n", failure.what());
            if (made && !m_accessers.count(name))
                delete made;
        }
    }
    return 0;
}

void KRADirector::delOperators(const std::vector<std::string>& names)
{
    for (const std::string& name : names) {
        KRAAccesser* accesser = findAccesser(name);
        if (accesser)
            disconnect(accesser);
    }
}

bool KRADirector::addClient(const std::string& name, KRAAccesser* accesser)
{
    if (!accesser)
        return false;
    if (name.empty() || !m_accessers.emplace(name, accesser).second) {
        delete accesser;
        return false;
    }
    accesser->setID(name);
    accesser->setQueueLimit(static_cast<int>(m_clientQueueLimit));
    m_clients[accesser] = name;
    return true;
}

KRAAccesser* KRADirector::findAccesser(const std::string& name) const
{
    auto found = m_accessers.find(name);
    return found == m_accessers.end() ? nullptr : found->second;
}

// ---- routing -------------------------------------------------------------------

void KRADirector::handleIncoming(KRAMessage* message, KRAAccesser* accesser)
{
    if (!message)
        return;
    if (m_closing || isGone(accesser)) {
        message->destroy();
        return;
    }
    ++m_routing;
    dumpMessage(KRA_LOG_DEBUG, "message ", message);
    // One cursor reads what admission and routing need, element by number.
    bool admitted = false;
    Route route;
    {
        kra_director::MessageCursor cursor(message);
        kra_director::TopLevel top;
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
    if (!client && !(accesser && typeid(*accesser) == typeid(KRAAccesserRemote)))
        return true;
    const std::string_view published = kra_director::publishedTarget(*top);
    if (published.empty())
        return true;
    debug(KRA_LOG_WARNING, "%s may not publish on %.*s: refused\n", message->getOrigin().c_str(),
          int(published.size()), published.data());
    if (isRequest(message)) {
        ReplyCursor data;
        KRAMessage* reply = replyTo(message, m_id, &data);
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
    cursor->seekRoot();
    bool fromHost = false;
    if (!top.src && cursor->newChild(KRA_ID_SRC, 0) == 0) {
        // The director's own route stamp: nothing in it to read yet.
        cursor->putValue(m_id, KRA_ID_DIRECTOR);
    } else {
        if (top.src && cursor->seek(KRA_ID_SRC) != 0)
            cursor->newChild(KRA_ID_SRC, 0);
        std::string value;
        if (cursor->getValue(&value, KRA_ID_DIRECTOR) != 0)
            cursor->putValue(m_id, KRA_ID_DIRECTOR);
        fromHost = cursor->seek(KRA_ID_HOST) == 0;
    }

    if (top.dstHost) {
        std::string node = top.dstNode;
        if (node == "master")
            node = m_masterId;
        auto mapped = m_nodeMap.find(node);
        if (mapped == m_nodeMap.end() ? node != "local" : mapped->second != "local") {
            if (mapped == m_nodeMap.end()) {
                route->unresolved.push_back("remote");
                return;
            }
            m_remoteAnswered = false;
            KRAAccesser* remote = remoteMessage(message, accesser, node, mapped->second);
            if (remote)
                route->add(remote);
            else if (!m_remoteAnswered && isRequest(message))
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
    const bool anyTarget = !top.targets.empty();
    if (!anyTarget)
        route->system = true;
    route->allEmpty = anyTarget && !anyNamed;
}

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
    if (fromHost || subscribers.first == subscribers.second) {
        route->unresolved.push_back(name);
        return;
    }
    for (auto entry = subscribers.first; entry != subscribers.second; ++entry)
        route->add(entry->second);
}

void KRADirector::deliver(KRAMessage* message, KRAAccesser* accesser, Route* route)
{
    if (route->system)
        systemMessage(message, accesser);
    // Publications of the configuration are shaped to each subscriber's
    // rights; other messages are copied as they are.
    const bool publication =
        !route->destinations.empty() && kra_config::targets(message, kra_config::kPublication);
    for (KRAAccesser* destination : route->destinations) {
        KRAMessage* copy = publication ? copyFor(message, destination) : message->copy();
        if (!hand(destination, copy))
            notify(message, 9, "");
    }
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
    ReplyCursor data;
    KRAMessage* reply = replyTo(message, m_id, &data);
    if (!reply)
        return;
    KRAOperatorFunctional::addError(data->get(), KRAErrors, code);
    data.reset();
    sendTo(accesser, reply);
}

KRAAccesser* KRADirector::remoteMessage(KRAMessage* message, KRAAccesser* accesser,
                                        const std::string& nodeId, const std::string& host)
{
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
    if (message->getOrigin().empty() || !isRequest(message))
        return;
    dumpMessage(KRA_LOG_WARNING, "OpD: can not process ", message);
    KRAMessage* reply = message->genReply(m_id);
    if (!reply)
        return;
    int version = 0;
    if (message->getVersion(&version) != 0 || version != KRA_PROTOCOL_VERSION)
        reply->setVersion(KRA_PROTOCOL_VERSION);
    KRAMessageIteratorPtr data(dataCursor(reply));
    if (!data) {
        reply->destroy();
        return;
    }
    KRAOperatorFunctional::addError(data.get(), KRAErrors, 2);
    data.reset();
    sendTo(accesser, reply);
}

// ---- losing accessers ------------------------------------------------------------

void KRADirector::disconnect(KRAAccesser* accesser)
{
    if (!accesser || m_closing || isGone(accesser))
        return;
    if (m_restart)
        m_restart->lost(accesser);
    if (accesser == m_accesser) {
        m_accesser = nullptr;
        if (m_loop)
            m_loop->stopLoop();
        m_gone.push_back(accesser);
        reap();
        return;
    }
    auto entry = std::find_if(m_accessers.begin(), m_accessers.end(),
                              [accesser](const auto& named) { return named.second == accesser; });
    if (entry == m_accessers.end())
        return;
    const std::string name = entry->first;
    ++m_routing;
    if (isClient(accesser))
        removeClientDirectory(name);
    forget(accesser);
    debug(KRA_LOG_INFO, "Disconnect: Name: %s\n", name.c_str());
    m_accessers.erase(entry);
    m_clients.erase(accesser);
    m_gone.push_back(accesser);
    const std::type_info& kind = typeid(*accesser);
    if (kind == typeid(KRAAccesserOnce) || kind == typeid(KRAAccesserRemote))
        broadcastDisconnect(name, "", "", "", "");
    --m_routing;
    reap();
}

void KRADirector::forget(KRAAccesser* accesser)
{
    forgetSubscriber(accesser); // its root-rights flags
    for (auto* held : {&m_subscriptions, &m_registeredClients}) {
        for (auto entry = held->begin(); entry != held->end();) {
            if (entry->second == accesser)
                entry = held->erase(entry);
            else
                ++entry;
        }
    }
}

void KRADirector::removeClientDirectory(const std::string& name)
{
    // Only a name that is one path component is a directory of ours; the
    // removal renames the tree first, so a client coming back under the
    // name finds a fresh one.
    if (!isValidClientName(name))
        return;
    std::string path = std::string(getAgentVarPath("tmp")) + "/" + name;
    struct stat info;
    if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return;
    if (removeDirectory(path.c_str()) != 0)
        debug(KRA_LOG_ERROR, "can't clean client directory : %s\n", path.c_str());
}

bool KRADirector::isGone(KRAAccesser* accesser) const
{
    return accesser && std::find(m_gone.begin(), m_gone.end(), accesser) != m_gone.end();
}

void KRADirector::reap()
{
    if (m_routing > 0)
        return;
    std::vector<KRAAccesser*> gone;
    gone.swap(m_gone);
    for (KRAAccesser* accesser : gone)
        delete accesser;
}

// ---- system commands ---------------------------------------------------------------

namespace {

// What one command's handler is given.
struct CommandCall {
    KRAMessageIterator* request; // on the command element
    KRAMessageIterator* reply;   // on the reply's data/system
    KRAMessage* message;
    KRAAccesser* accesser;
};

using CommandHandler = int (*)(KRADirector* director, const CommandCall& call);

// needsRoot: changing commands (and state of the director's own) answer
// 414 to a request without root rights before their handler runs.
struct CommandRow {
    std::string_view name; // its length known: most rows differ there
    bool needsRoot;
    CommandHandler handler;
};

const CommandRow kCommands[] = {
    {"subscribe", false,
     [](KRADirector* d, const CommandCall& c) { return d->subscribe(c.request, c.reply, 1); }},
    {"unsubscribe", false,
     [](KRADirector* d, const CommandCall& c) { return d->subscribe(c.request, c.reply, 2); }},
    {"load_plugin", false,
     [](KRADirector* d, const CommandCall& c) {
         return d->loadPlugin(c.request, c.reply, c.accesser);
     }},
    {"unload_plugin", true,
     [](KRADirector* d, const CommandCall& c) {
         return d->unloadPlugin(c.request, c.reply, c.accesser);
     }},
    {"broadcast", true,
     [](KRADirector* d, const CommandCall& c) {
         return d->broadcast(c.request, c.reply, c.message);
     }},
    {"cancel", false,
     [](KRADirector* d, const CommandCall& c) { return d->cancel(c.request, c.reply, c.accesser); }},
    {"configuration", true,
     [](KRADirector* d, const CommandCall& c) {
         return d->configuration(c.request, c.reply, c.message, c.accesser);
     }},
    {"get_configuration", false,
     [](KRADirector* d, const CommandCall& c) {
         return d->getConfiguration(c.request, c.reply, c.message, c.accesser);
     }},
    {"get_state", false,
     [](KRADirector* d, const CommandCall& c) {
         return d->getState(c.request, c.reply, c.message, c.accesser);
     }},
    {"get_version", false,
     [](KRADirector* d, const CommandCall& c) { return d->getVersion(c.request, c.reply); }},
    {"ping", false, [](KRADirector* d, const CommandCall& c) { return d->ping(c.request, c.reply); }},
    {"connect", true,
     [](KRADirector* d, const CommandCall& c) { return d->connect(c.request, c.reply); }},
    {"close", true,
     [](KRADirector* d, const CommandCall& c) { return d->close(c.request, c.reply); }},
    {"register_client", false,
     [](KRADirector* d, const CommandCall& c) {
         return d->registerClient(c.request, c.reply, c.accesser);
     }},
    {"count_registered", false,
     [](KRADirector* d, const CommandCall& c) { return d->countRegistered(c.request, c.reply); }},
    {"get_vocabulary", false,
     [](KRADirector* d, const CommandCall& c) { return d->getVocabulary(c.request, c.reply); }},
    {"distribute", false,
     [](KRADirector* d, const CommandCall& c) {
         return d->redirectToSystemOperator(c.request, c.reply);
     }},
    {"uninstall", false,
     [](KRADirector* d, const CommandCall& c) {
         return d->redirectToSystemOperator(c.request, c.reply);
     }},
    {"restart", true, nullptr}, // run by systemMessage itself
};

const CommandRow* findCommand(const std::string& name)
{
    for (const CommandRow& row : kCommands) {
        if (name == row.name)
            return &row;
    }
    return nullptr;
}

int addError(KRAMessageIterator* reply, int code, const char* text = nullptr)
{
    KRAOperatorFunctional::addError(reply, KRAErrors, code, text);
    return KRADirector::kSendReply;
}

} // namespace

void KRADirector::systemMessage(KRAMessage* message, KRAAccesser* accesser)
{
    kra_director::MessageCursor request(message);
    ReplyCursor reply;
    KRAMessage* answer = request ? replyTo(message, m_id, &reply) : nullptr;
    if (!answer)
        return;
    KRAMessageIterator* out = reply->get();
    int result = kNoReply;
    if (request->seek(KRA_ID_DATA) == 0 && request->seek(KRA_ID_SYSTEM) == 0 &&
        request->firstChild() == 0) {
        out->newChild("system", "");
        const std::string name = request->curName();
        const CommandRow* row = findCommand(name);
        if (!row) {
            addError(out, 401, name.c_str());
            result = isRequest(message) ? kSendReply : kNoReply;
        } else if (row->needsRoot && !checksOwnRights(name) && !request->checkRootAccess()) {
            result = addError(out, 414);
        } else if (!row->handler) {
            KRAOperatorFunctional::addOk(out);
            reply.reset();
            restart(accesser, answer);
            return;
        } else {
            KRAAccesser* outer = m_commandSender;
            m_commandSender = accesser;
            result = row->handler(this, CommandCall{request.get(), out, message, accesser});
            m_commandSender = outer;
        }
    }
    reply.reset();
    request.reset();
    if (result == kSendReply) {
        sendTo(accesser, answer);
        return;
    }
    answer->destroy();
    if (result != kPassUp)
        return;
    if (!atTop(accesser))
        hand(m_accesser, message->copy());
    else
        defaultHandle(message, accesser); // nowhere to pass it: error 2
}

void KRADirector::restart(KRAAccesser* accesser, KRAMessage* reply)
{
    // The reply is written before the loop stops: at once when the link is
    // idle, else within the five seconds the wait allows.
    auto* single = dynamic_cast<KRAAccesserSingle*>(accesser);
    KRATransport* transport = single && !isGone(single) ? single->getTransport() : nullptr;
    if (transport && !transport->getBusy() && single->getQueueSize() == 0) {
        transport->send(reply, true);
        if (m_loop)
            m_loop->stopLoop();
        return;
    }
    sendTo(accesser, reply);
    if (!m_loop)
        return;
    if (m_restart)
        m_loop->delHandler(m_restart.get());
    m_restart.reset(new RestartWait(this, accesser));
    m_loop->addHandler(m_restart.get());
}

int KRADirector::pluginCommand(KRAMessageIterator* request, KRAMessageIterator* reply,
                               KRAAccesser* accesser, bool load)
{
    if (!request->checkRootAccess())
        return addError(reply, 414);
    if (request->firstChild("library") != 0)
        return addError(reply, 400, "library is absent");
    int result = kSendReply;
    do {
        std::string name;
        if (request->getValue(&name, "") != 0 || name.empty()) {
            addError(reply, 400, "library is absent");
            break;
        }
        bool done = load ? m_pluginLoader->loadPlugin(name, nullptr, nullptr)
                         : m_pluginLoader->unloadPlugin(name);
        if (done) {
            KRAOperatorFunctional::addOk(reply);
            if (load)
                debug(KRA_LOG_INFO, "Library %s is loaded\n", name.c_str());
            else
                debug(KRA_LOG_INFO, "Library unloaded: %s\n", name.c_str());
        } else if (!atTop(accesser)) {
            result = kPassUp;
            break;
        } else {
            KRAOperatorFunctional::addError(reply, KRAErrors, 302, name.c_str(),
                                            getErrorMessage());
        }
    } while (request->nextSibling("library") == 0);
    request->seekUp();
    return result;
}

int KRADirector::loadPlugin(KRAMessageIterator* request, KRAMessageIterator* reply,
                            KRAAccesser* accesser)
{
    if (!OpVocabulary)
        return kNoReply;
    return pluginCommand(request, reply, accesser, true);
}

int KRADirector::unloadPlugin(KRAMessageIterator* request, KRAMessageIterator* reply,
                              KRAAccesser* accesser)
{
    return pluginCommand(request, reply, accesser, false);
}

int KRADirector::cancel(KRAMessageIterator* request, KRAMessageIterator* reply,
                        KRAAccesser* accesser)
{
    std::string origin, messageId, target;
    if (request->getOrigin(&origin) != 0)
        return kNoReply;
    if (request->getValue(&messageId, "message_id") != 0)
        return addError(reply, 400, "message_id is absent");
    const bool global = request->seekPresence("global") == 0;
    // Matching by id alone reaches other senders' requests.
    if (global && !request->checkRootAccess())
        return addError(reply, 414);
    KRAMessage* message = request->getMessage();
    bool cancelled = false;
    if (request->getValue(&target, "target") == 0) {
        if (KRAAccesser* named = findAccesser(target)) {
            if (named->cancel(messageId, origin, message, global) == 0)
                KRAOperatorFunctional::addOk(reply);
            else
                addError(reply, 303, messageId.c_str());
            return kSendReply;
        }
    } else {
        ++m_routing; // a cancellation may answer and lose senders on the way
        std::vector<KRAAccesser*> all;
        for (auto& entry : m_accessers)
            all.push_back(entry.second);
        for (KRAAccesser* each : all) {
            if (!isGone(each) && each->cancel(messageId, origin, message, global) == 0)
                cancelled = true;
        }
        --m_routing;
        reap();
        if (cancelled) {
            KRAOperatorFunctional::addOk(reply);
            return kSendReply;
        }
    }
    if (!atTop(accesser))
        return kPassUp;
    return addError(reply, 303, messageId.c_str());
}

// configuration and getConfiguration: KRADirectorConfig.cpp.

int KRADirector::getState(KRAMessageIterator* request, KRAMessageIterator* reply,
                          KRAMessage* message, KRAAccesser* accesser)
{
    (void)request;
    for (auto& entry : m_accessers)
        entry.second->getState(reply);
    if (!atTop(accesser))
        hand(m_accesser, message->copy());
    return kSendReply;
}

int KRADirector::getVersion(KRAMessageIterator*, KRAMessageIterator* reply)
{
    reply->putValue("4.0.0-79.dromlek", "version");
    return kSendReply;
}

int KRADirector::ping(KRAMessageIterator*, KRAMessageIterator* reply)
{
    KRAOperatorFunctional::addOk(reply);
    return kSendReply;
}

// connect, close, the listeners and their clients: KRADirectorClients.cpp

int KRADirector::registerClient(KRAMessageIterator* request, KRAMessageIterator* reply,
                                KRAAccesser* accesser)
{
    std::string id;
    if (request->getValue(&id, "id") != 0)
        return addError(reply, 400, "id is absent");
    if (!accesser || isGone(accesser))
        return kNoReply;
    m_registeredClients.emplace(id, accesser);
    KRAOperatorFunctional::addOk(reply);
    return kSendReply;
}

namespace {

void addRegistered(KRAMessageIterator* reply, const std::string& id, size_t count)
{
    if (reply->newChild("registered", "") != 0)
        return;
    reply->putValue(id, "id");
    reply->putValue(static_cast<int>(count), "count");
    reply->seekUp();
}

} // namespace

int KRADirector::countRegistered(KRAMessageIterator* request, KRAMessageIterator* reply)
{
    std::string id;
    if (request->getValue(&id, "id") == 0) {
        addRegistered(reply, id, m_registeredClients.count(id));
        return kSendReply;
    }
    for (auto entry = m_registeredClients.begin(); entry != m_registeredClients.end();
         entry = m_registeredClients.upper_bound(entry->first))
        addRegistered(reply, entry->first, m_registeredClients.count(entry->first));
    return kSendReply;
}

int KRADirector::getVocabulary(KRAMessageIterator* request, KRAMessageIterator* reply)
{
    getVOC(request, reply, nullptr);
    return kSendReply;
}

int KRADirector::redirectToSystemOperator(KRAMessageIterator* request, KRAMessageIterator* reply)
{
    KRAMessage* message = request->getMessage();
    message->setTarget("system");
    KRAAccesser* system = findAccesser("system");
    if (!system) {
        // Without an operator system the request still gets its answer
        // where there is nobody above to pass it to.
        if (atTop(m_commandSender))
            return addError(reply, 2);
        return kPassUp;
    }
    if (!hand(system, message->copy()))
        notify(message, 9, "");
    return kNoReply;
}

// ---- subscriptions, broadcast and notifications ------------------------------------

int KRADirector::subscribe(KRAMessageIterator* request, KRAMessageIterator* reply, int kind)
{
    std::string origin;
    KRAAccesser* subscriber = request->getOrigin(&origin) == 0 ? findAccesser(origin) : nullptr;
    if (!subscriber)
        return kNoReply;
    if (request->firstChild("name") != 0)
        return addError(reply, 400, "name is absent");
    do {
        std::string name;
        if (request->getValue(&name, "") != 0 || name.empty()) {
            addError(reply, 400, "name is absent");
            break;
        }
        auto held = m_subscriptions.equal_range(name);
        auto entry = std::find_if(held.first, held.second,
                                  [subscriber](const auto& each) { return each.second == subscriber; });
        const bool present = entry != held.second;
        if (kind == 1 && present) {
            addError(reply, 300, name.c_str());
        } else if (kind == 1) {
            m_subscriptions.emplace_hint(held.second, name, subscriber);
            // Root rights here decide the form of the configuration's publications.
            markSubscriber(name, subscriber, request->checkRootAccess());
            KRAOperatorFunctional::addOk(reply);
            debug(KRA_LOG_INFO, "Subscribe: %s\n", name.c_str());
        } else if (kind == 2 && !present) {
            addError(reply, 301, name.c_str());
        } else if (kind == 2) {
            m_subscriptions.erase(entry);
            KRAOperatorFunctional::addOk(reply);
            debug(KRA_LOG_INFO, "Unsubscribe: %s\n", name.c_str());
        } else {
            KRAOperatorFunctional::addOk(reply);
        }
    } while (request->nextSibling("name") == 0);
    request->seekUp();
    return kSendReply;
}

int KRADirector::broadcast(KRAMessageIterator* request, KRAMessageIterator* reply,
                           KRAMessage* message)
{
    (void)reply;
    if (request->seekPresence("disconnected") != 0)
        return kNoReply;
    // Only the single-process operators keep per-client state; clients,
    // nodes, pools and once-processes are not told.
    std::vector<KRAAccesser*> singles;
    for (auto& entry : m_accessers) {
        if (typeid(*entry.second) == typeid(KRAAccesserSingle))
            singles.push_back(entry.second);
    }
    for (KRAAccesser* single : singles)
        hand(single, message->copy());
    return kNoReply;
}

void KRADirector::broadcastDisconnect(const std::string& origin, const std::string& srcIndex,
                                      const std::string& target, const std::string& dstIndex,
                                      const std::string& messageId)
{
    KRAMessage* notice = KRAMsgFactory::createNew();
    if (!notice)
        return;
    if (notice->create("packet") != 0) {
        notice->destroy();
        return;
    }
    // Headers first: a header write may rebuild the tree under an open
    // cursor.
    notice->setVersion(KRA_PROTOCOL_VERSION);
    if (!messageId.empty())
        notice->setID(messageId);
    notice->setOrigin(origin);
    if (!target.empty())
        notice->setTarget(target);
    notice->setPriority(-10000);
    KRAMessageIteratorPtr cursor(notice->newIterator());
    if (!cursor) {
        notice->destroy();
        return;
    }
    if (!target.empty() && !dstIndex.empty())
        putBelow(cursor.get(), {"dst"}, "index", dstIndex);
    if (!srcIndex.empty())
        putBelow(cursor.get(), {"src"}, "index", srcIndex);
    putBelow(cursor.get(), {"data", "system", "broadcast"}, "disconnected", "");
    cursor.reset();
    ++m_routing;
    systemMessage(notice, nullptr);
    if (m_accesser)
        hand(m_accesser, notice);
    else
        notice->destroy();
    --m_routing;
    reap();
}

void KRADirector::notify(KRAMessage* message, int code, const std::string& sender)
{
    std::string id;
    if (!message || m_closing || message->getID(&id) != 0 || !isRequest(message))
        return;
    int progress = 0, log = 0;
    if (message->getProgress(&progress) != 0)
        progress = 0;
    if (message->getLog(&log) != 0)
        log = 0;
    const bool report = code == KRAAccesser::kQueued || code == KRAAccesser::kStarted;
    if (report && !progress)
        return;
    const long now = static_cast<long>(KRAEventLoop::now());
    KRAMessage* reply = message->genReply(sender.empty() ? m_id : sender);
    if (!reply)
        return;
    reply->setTime(now);
    reply->setPriority(KRAAccesser::kCancelPriority);
    KRAMessage* copy = log ? message->genReply(m_id) : nullptr;
    if (copy) {
        copy->setTime(now);
        copy->setTarget(KRAOperatorFunctional::kLogSubscription);
        copy->setPriority(KRAAccesser::kCancelPriority);
        // The copy is shown to those whose rights cover the request's.
        if (message->authorization.checkAccess(0))
            copy->authorization.addVE(0);
        else
            copy->authorization.addVEList(message->authorization.getAccessList());
    }
    // The cursors open after the headers are written: a header write may
    // rebuild the tree under an open cursor.
    KRAMessageIteratorPtr data(dataCursor(reply)), logData(copy ? dataCursor(copy) : nullptr);
    const auto& codes = kra_director::notificationCodes();
    auto mapped = codes.find(code);
    if (!data || (copy && !logData)) {
        data.reset();
        logData.reset();
        reply->destroy();
        if (copy)
            copy->destroy();
        return;
    }
    if (report) {
        const char* text = code == KRAAccesser::kQueued ? "Queueing" : "Processing started";
        KRAOperatorFunctional::addProgress(data.get(), text, -1, 0, nullptr, nullptr);
        if (copy)
            KRAOperatorFunctional::addProgress(logData.get(), text, -1, 2, nullptr, nullptr);
    } else if (mapped != codes.end()) {
        KRAOperatorFunctional::addError(data.get(), KRAErrors, mapped->second);
        if (copy)
            KRAOperatorFunctional::addProgress(logData.get(),
                                               formatErrorWithCode(KRAErrors, mapped->second), -1,
                                               KRAOperatorFunctional::kFailed, nullptr, nullptr);
    }
    data.reset();
    logData.reset();
    ++m_routing;
    if (copy)
        handleIncoming(copy, nullptr);
    KRAAccesser* origin = findAccesser(message->getOrigin());
    sendTo(origin ? origin : m_accesser, reply);
    --m_routing;
    reap();
}

// ---- operation, service and generic directors
void KRADirector::dropUplink()
{
    if (!m_accesser)
        return;
    if (m_restart)
        m_restart->lost(m_accesser);
    m_gone.push_back(m_accesser);
    m_accesser = nullptr;
    reap();
}
// ---- end of operation, service and generic directors
