// The director's clients and its links to other nodes: the two local
// listeners, the naming and greeting of clients, opening a remote node and
// the connect and close commands.
#include "runtime/director/KRADirector.h"

#include "common/AgentPaths.h"
#include "common/Logger.h"
#include "connection/KRAEventLoopPipe.h"
#include "connection/KRASshAddress.h"
#include "connection/KRASshPipe.h"
#include "lib/vemodel/KRAVEAccess.h"
#include "lib/vemodel/KRAVECore.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"
#include "msg/KRAProtocol.h"
#include "runtime/clientconn/KRAOperatorConnection.h"
#include "runtime/core/KRAAccesserOnce.h"
#include "runtime/core/KRAAccesserRemote.h"
#include "runtime/director/KRADirectorListeners.h"
#include "runtime/director/internal/DirectorReplies.h"
#include "runtime/functional/KRAOperatorFunctional.h"
#include "runtime/internal/ConnectionRights.h"
#include "sys/internal/PlatformPaths.h"

#include <sys/socket.h>
#include <unistd.h>

#include <initializer_list>
#include <memory>
#include <new>
#include <string>
#include <typeinfo>

namespace {

// Numbers the links the connect command opens, so that a second connect
// to one node gets an accesser of its own.
unsigned int connect_uniq = 0;

std::string nextClientName()
{
    return "krclient" + std::to_string(++KRADirector::client_uniq);
}

// A kracon.sock client keeps the rights its packets carry, so only those
// who hold every right anyway may speak there: root, the director's own
// user and the agent user.
bool mayUseConsole(uid_t uid)
{
    return uid == 0 || uid == geteuid() || kra_connection::isAgentUser(uid);
}

// The peer's uid, -1 when the socket cannot tell. The listener handing fd
// over (the director's own, or the director itself) read it as it
// accepted: a second system call would give the same.
uid_t peerUid(int fd, std::initializer_list<const KRANamedPipeListener*> listeners)
{
    for (const KRANamedPipeListener* listener : listeners) {
        const struct ucred* accepted = listener ? listener->peerOf(fd) : nullptr;
        if (accepted)
            return accepted->uid;
    }
    struct ucred peer {};
    socklen_t length = sizeof(peer);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof(peer))
        return static_cast<uid_t>(-1);
    return peer.uid;
}

// Makes listener listen on the agent socket name in loop; the listener is
// deleted when it cannot.
template <class Listener>
Listener* startListener(KRADirector* director, KRAEventLoop* loop, const char* name)
{
    auto* listener = new (std::nothrow) Listener(director);
    if (!listener)
        return nullptr;
    if (!loop || listener->listen(KRANamedPipeAddress(getAgentVarPath(name)), loop) != 0) {
        debug(KRA_LOG_ERROR, "can't listen on %s\n", getAgentVarPath(name));
        delete listener;
        return nullptr;
    }
    return listener;
}

} // namespace

// ---- listeners -----------------------------------------------------------------------

int KRADirector::initSsh()
{
    delete m_sshListener;
    m_sshListener = startListener<KRASshConListener>(this, m_loop, "kracon.sock");
    return m_sshListener ? 0 : -1;
}

int KRADirector::initNamedPipe()
{
    delete m_namedListener;
    m_namedListener = startListener<KRANamedConListener>(this, m_loop, "kranpipe.sock");
    return m_namedListener ? 0 : -1;
}

void KRADirector::endListeners()
{
    delete m_sshListener;
    delete m_namedListener;
    m_sshListener = nullptr;
    m_namedListener = nullptr;
}

int KRADirector::newSshClient(int fd)
{
    const uid_t uid = peerUid(fd, {m_sshListener, dynamic_cast<const KRANamedPipeListener*>(this)});
    if (!mayUseConsole(uid)) {
        debug(KRA_LOG_WARNING, "kracon.sock: uid %d may not connect: closed\n",
              static_cast<int>(uid));
        ::close(fd);
        return 0;
    }
    const std::string name = nextClientName();
    auto* accesser = new (std::nothrow) KRAAccesserOnce(fd, this, 0);
    if (!accesser) {
        ::close(fd);
        return 0;
    }
    // The greeting goes first: it tells the client the name its requests
    // travel under.
    KRAMessage* greeting = genPacket(name, 0, "0", KRA_PROTOCOL_VERSION);
    if (greeting)
        accesser->send(greeting);
    if (addClient(name, accesser))
        debug(KRA_LOG_INFO, "new client: %s\n", name.c_str());
    return 0;
}

int KRADirector::newPipeClient(int fd)
{
    const std::string name = nextClientName();
    OpConFactory.setID(name);
    OpConFactory.setClientFd(fd);
    OpConFactory.setPacketMode(1);
    auto* accesser = new (std::nothrow) KRAAccesserOnce(this, &OpConFactory);
    // The factory describes only this client: a process that did not start
    // now must not be restarted later on another client's socket.
    if (accesser && accesser->init() == 0) {
        debug(KRA_LOG_ERROR, "%s: no connection process\n", name.c_str());
        delete accesser;
        accesser = nullptr;
    }
    OpConFactory.setClientFd(-1);
    // The connection process holds the socket now; a copy kept here would
    // keep the client's close from reaching it.
    ::close(fd);
    if (!accesser)
        return 0;
    accesser->setQueueLimit(static_cast<int>(m_clientQueueLimit));
    accesser->setID(name);
    m_accessers[name] = accesser;
    debug(KRA_LOG_INFO, "new client: %s\n", name.c_str());
    return 0;
}

// ---- remote nodes --------------------------------------------------------------------

std::string KRADirector::learnServiceRoot()
{
    std::unique_ptr<KRAVECore> sve(veaccess ? veaccess->getVE(krasys_paths::kServiceVE) : nullptr);
    const char* root = sve ? sve->getVERoot() : nullptr;
    if (!root || !*root)
        return "";
    ConfigSveRoot = root;
    return ConfigSveRoot;
}

KRAAccesser* KRADirector::newRemoteClient(const std::string& nodeId, const std::string& host,
                                          KRAMessage* request)
{
    if (learnServiceRoot().empty()) {
        debug(KRA_LOG_ERROR, "no Service VE root: no link to %s\n", host.c_str());
        return nullptr;
    }
    KRASshAddress address;
    address.user = krasys_paths::kRemoteAgentUser;
    address.host = host;
    address.compress = false;
    // Current ssh refuses the old cipher lists and protocol switches: the
    // client's defaults, with the RSA identity of the agent user.
    address.keyType = 2;
    address.keyPath = ConfigSveRoot + krasys_paths::kAgentLinkIdentity;
    auto* pipe = new (std::nothrow) KRAEventLoopPipe<KRASshPipe>();
    if (!pipe)
        return nullptr;
    if (pipe->connect(address) != 0) {
        debug(KRA_LOG_ERROR, "can't connect to %s\n", host.c_str());
        pipe->destroy();
        return nullptr;
    }
    OpConFactory.setID(nodeId);
    OpConFactory.setClientFd(pipe->getReadHandle());
    OpConFactory.setPacketMode(0);
    auto* remote = new (std::nothrow) KRAAccesserRemote(this, &OpConFactory, pipe, nodeId, request);
    pipe->destroy(); // the accesser holds its own reference
    if (remote) {
        remote->setQueueLimit(static_cast<int>(m_clientQueueLimit));
        remote->setID(nodeId);
        if (remote->init() == 0) {
            delete remote;
            remote = nullptr;
        }
    }
    OpConFactory.setClientFd(-1);
    OpConFactory.setPacketMode(1);
    if (!remote)
        return nullptr;
    m_accessers[nodeId] = remote;
    debug(KRA_LOG_INFO, "new remote client id=%s host=%s\n", nodeId.c_str(), host.c_str());
    return remote;
}

int KRADirector::connect(KRAMessageIterator* request, KRAMessageIterator* reply)
{
    std::string name, host;
    if (request->getValue(&name, "id") == 0) {
        auto mapped = m_nodeMap.find(name);
        if (mapped == m_nodeMap.end())
            return kra_director::addError(reply, 421, name.c_str());
        host = mapped->second;
    } else if (request->getValue(&host, "host") == 0) {
        name = host;
    } else {
        return kra_director::addError(reply, 400, "either host or id is expected");
    }
    name += std::to_string(++connect_uniq);
    // A name already taken keeps its accesser: a client or operator is
    // never replaced by a link.
    if (m_accessers.count(name) || !newRemoteClient(name, host, request->getMessage()))
        return kra_director::addError(reply, 422);
    reply->putValue(name, "id");
    return kSendReply;
}

int KRADirector::close(KRAMessageIterator* request, KRAMessageIterator* reply)
{
    std::string id;
    if (request->getValue(&id, "id") != 0)
        return kra_director::addError(reply, 400, "id is expected");
    KRAAccesser* accesser = findAccesser(id);
    // Only links to other nodes are closed this way; a client or an
    // operator stays.
    if (!accesser || typeid(*accesser) != typeid(KRAAccesserRemote))
        return kra_director::addError(reply, 421, id.c_str());
    accesser->terminate(nullptr, nullptr);
    if (findAccesser(id) == accesser)
        disconnect(accesser);
    KRAOperatorFunctional::addOk(reply);
    return kSendReply;
}
