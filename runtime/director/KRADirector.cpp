// The director's construction and its accessers: reading the agent
// configuration, making the operators' accessers, taking clients, and losing
// an accesser (deleted once no routing pass runs). Routing, the system
// commands, events and notifications, the configuration and the clients have
// files of their own (KRADirectorRouting.cpp, ...Commands, ...Events,
// ...Config, ...Clients).
#include "runtime/director/KRADirector.h"

#include "common/AgentPaths.h"
#include "common/ErrorMessage.h"
#include "common/Logger.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"
#include "msg/KRAMsgFactory.h"
#include "msg/KRAProtocol.h"
#include "runtime/core/KRAAccesserOnce.h"
#include "runtime/core/KRAAccesserRemote.h"
#include "runtime/core/KRAOpFactory.h"
#include "runtime/core/KRAPoolHooks.h"
#include "runtime/director/DRAPluginLoader.h"
#include "runtime/director/internal/DirectorReplies.h"
#include "runtime/director/internal/RestartWait.h"
#include "sys/platform/NodeUtils.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <typeinfo>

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

// A file read as a message but without a data section (a misspelt root or
// section name) still becomes the configuration: every setting then takes
// its default, and no plug-in can merge its sections into it. Said, or an
// agent would run on defaults while its owner believes the file is used.
void warnWithoutData(const std::string& path, KRAMessage* configuration)
{
    KRAMessageIteratorPtr cursor(configuration->newIterator());
    if (cursor && cursor->seek("/data") == 0)
        return;
    debug(KRA_LOG_WARNING,
          "Configuration file '%s' has no data section: every setting takes its default\n",
          path.c_str());
}

} // namespace

// ---- construction -------------------------------------------------------------

KRADirector::KRADirector(const std::string& id, KRAEventLoop* loop, KRAMessage* configuration)
    : KRAOperator(id), m_pluginLoader(new DRAPluginLoader(this))
{
    setLoop(loop);
    if (configuration) {
        setConfiguration(configuration);
    } else {
        KRAMessage* read = nullptr;
        const char* path = getAgentEtcPath("kragent.conf");
        if (readConfigFile(path, &read) == 0) {
            warnWithoutData(path, read);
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
    if (ConfigRunAs >= KRA_RUN_AS_OPERATION && ConfigRunAs <= KRA_RUN_AS_GENERIC &&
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
        if (rc == -2) {
            debug(KRA_LOG_ERROR, "Can't read configuration file '%s' : no memory\n", path.c_str());
        } else {
            // Opening and reading set errno; the parser sets neither errno
            // nor a text of its own, which would leave the last error text
            // empty or an earlier failure's.
            const int cause = errno;
            if (cause != 0)
                setErrorMessage("%s", strerror(cause));
            else
                setErrorMessage("not a message in the agent's XML text form");
            debug(KRA_LOG_ERROR, "Can't read configuration file '%s' : %s\n", path.c_str(),
                  getErrorMessage());
        }
        message->destroy();
        return rc;
    }
    kra_director::dumpMessage(KRA_LOG_DEBUG, "config file message : ", message);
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
