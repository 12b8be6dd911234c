#include "runtime/director/KRAOpDirector.h"

#include "common/AgentPaths.h"
#include "common/ErrorMessage.h"
#include "common/Logger.h"
#include "common/internal/ChildCommand.h"
#include "common/internal/ChildLauncher.h"
#include "connection/KRAEventLoop.h"
#include "connection/KRATimeoutHandler.h"
#include "lib/vemodel/KRAVEAccess.h"
#include "lib/vemodel/KRAVECore.h"
#include "lib/vemodel/KRAVEDirect.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"
#include "runtime/core/KRAAccesserOnce.h"
#include "runtime/core/KRAErrors.h"
#include "runtime/functional/KRAOperatorFunctional.h"
#include "sys/internal/PlatformPaths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Whoever holds kragent.sock's other end becomes the node's uplink and is
// trusted with everything: only root and the director's own user.
bool mayLinkUp(uid_t uid)
{
    return uid == 0 || uid == geteuid();
}

const char* firstAddress(const KRAVECore& ve)
{
    for (auto it = ve.ipAddresses.begin(); it != ve.ipAddresses.end(); ++it) {
        if (it->ip && *it->ip)
            return it->ip;
    }
    return nullptr;
}

} // namespace

// kragent.sock: the service director's connection becomes the uplink, one
// at a time.
class KRAOpDirector::ServiceListener : public KRANamedPipeListener {
public:
    explicit ServiceListener(KRAOpDirector* director) : m_director(director) {}

    int newClient(int fd) override
    {
        const uid_t uid = getPeerCredentials().uid;
        if (!mayLinkUp(uid)) {
            debug(KRA_LOG_WARNING, "kragent.sock: uid %d may not connect: closed\n",
                  static_cast<int>(uid));
            ::close(fd);
            return 0;
        }
        // A second service director would take the node's traffic from the
        // first one half-way.
        if (m_director->getAccesser()) {
            debug(KRA_LOG_WARNING, "kragent.sock: a service link exists: closed\n");
            ::close(fd);
            return 0;
        }
        auto* link = new (std::nothrow) KRAAccesserOnce(fd, m_director, 0);
        if (!link) {
            ::close(fd);
            return 0;
        }
        m_director->initAccesser(link);
        debug(KRA_LOG_INFO, "service director linked\n");
        return 0;
    }

private:
    KRAOpDirector* m_director;
};

// The pause before the service director is started again: on the loop, so
// the node's clients are served meanwhile.
class KRAOpDirector::RestartTimer : public KRATimeoutHandler {
public:
    explicit RestartTimer(KRAOpDirector* director) : m_director(director) {}
    void timeoutEvent(long, unsigned int) override { m_director->startServiceDirector(); }

private:
    KRAOpDirector* m_director;
};

KRAOpDirector::KRAOpDirector(const std::string& id, KRAEventLoop* loop)
    : KRADirector(id, loop, nullptr)
{
    ConfigRunAs = KRA_RUN_AS_OPERATION;
    const char* path = getAgentVarPath("kracon.sock");
    if (listen(KRANamedPipeAddress(path), loop) != 0) {
        debug(KRA_LOG_ERROR, "kraop: Cannot listen %s\n", path);
        exit(1);
    }
}

KRAOpDirector::~KRAOpDirector()
{
    if (m_restartTimer && getLoop())
        getLoop()->delHandler(m_restartTimer.get());
}

int KRAOpDirector::newClient(int fd)
{
    return newSshClient(fd);
}

// ---- the service link --------------------------------------------------------------

void KRAOpDirector::connectToServ()
{
    if (openServiceSocket() == 0)
        return;
    const int cause = errno;
    debug(KRA_LOG_ERROR, "%s\n", getErrorMessage());
    errno = cause;
    perror("Cannot listen");
    exit(1);
}

int KRAOpDirector::openServiceSocket()
{
    KRAVEDirect* direct = KRAVEAccess::direct();
    std::unique_ptr<KRAVECore> sve(direct ? direct->getVE(krasys_paths::kServiceVE) : nullptr);
    const char* root = sve ? sve->getVERoot() : nullptr;
    if (!root || !*root) {
        setErrorMessage("can't read SERVICE_VE config");
        return -1;
    }
    const char* address = firstAddress(*sve);
    if (!address) {
        setErrorMessage("can't read SERVICE_VE IP address");
        return -1;
    }
    ConfigSveRoot = root;
    ConfigSveIp = address;
    // Kept at 0600 as the agent always made it. The directory lies in a tree
    // the VE's own users write: a link there would carry the socket (and
    // root's trust in it) anywhere on the node.
    const std::string dir = ConfigSveRoot + "/" + getAgentVarPath("");
    struct stat info;
    if (mkdir(dir.c_str(), 0600) != 0 && errno != EEXIST) {
        setErrorMessage("mkdir %m");
        return -1;
    }
    if (lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        errno = ENOTDIR;
        setErrorMessage("mkdir %m");
        return -1;
    }
    // The old listener goes first: the new one binds the same path.
    m_serviceListener.reset();
    std::unique_ptr<ServiceListener> listener(new (std::nothrow) ServiceListener(this));
    if (!listener) {
        errno = ENOMEM;
        setErrorMessage("%m");
        return -1;
    }
    listener->setSocketMode(0600);
    const std::string path = dir + "/kragent.sock";
    if (listener->listen(KRANamedPipeAddress(path), getLoop()) != 0) {
        const int cause = errno;
        setErrorMessage("can't listen on %s", path.c_str());
        errno = cause;
        return -1;
    }
    m_serviceListener = std::move(listener);
    return 0;
}

int KRAOpDirector::restartOther()
{
    connectToServ();
    debug(KRA_LOG_ERROR, "Restarting Service Director\n");
    if (!getLoop())
        return -1;
    if (!m_restartTimer)
        m_restartTimer.reset(new RestartTimer(this));
    else
        getLoop()->delHandler(m_restartTimer.get());
    m_restartTimer->set(kRestartDelay, 0);
    return getLoop()->addHandler(m_restartTimer.get()) == 0 ? 0 : -1;
}

int KRAOpDirector::startServiceDirector()
{
    KRAChildCommand command({krasys_paths::kKragentCtl, "start_service"},
                            KRAChildCommand::environmentWith({}));
    KRAChildRequest request;
    request.command = &command;
    // Detached: the service director outlives this process's sessions;
    // the loop reaps the script when it ends.
    request.newSession = true;
    request.awaitExec = true;
    int execError = 0;
    const pid_t pid = KRAChildLauncher::start(request, &execError);
    if (pid <= 0 || execError != 0) {
        debug(KRA_LOG_ERROR, "can't run %s: %s\n", krasys_paths::kKragentCtl,
              strerror(pid <= 0 ? errno : execError));
        return -1;
    }
    return 0;
}

// ---- replacements ------------------------------------------------------------------

void KRAOpDirector::disconnect(KRAAccesser* accesser)
{
    if (!accesser || accesser != m_accesser) {
        KRADirector::disconnect(accesser);
        return;
    }
    // The node goes on serving its own clients without the link.
    debug(KRA_LOG_ERROR, "Lost connection to Service Director\n");
    dropUplink();
    restartOther();
}

KRAAccesser* KRAOpDirector::remoteMessage(KRAMessage* message, KRAAccesser* accesser,
                                          const std::string& nodeId, const std::string& host)
{
    (void)message;
    (void)nodeId;
    (void)host;
    // What the service director sent up must not go back down: without a
    // link, or from it, the request is answered 422.
    return accesser == m_accesser ? nullptr : m_accesser;
}

int KRAOpDirector::configuration(KRAMessageIterator* request, KRAMessageIterator* reply,
                                 KRAMessage* message, KRAAccesser* accesser)
{
    (void)accesser;
    if (!request->checkRootAccess()) {
        KRAOperatorFunctional::addError(reply, KRAErrors, 414);
        return kSendReply;
    }
    if (applyConfiguration(request, reply, message, true) != 0)
        return kSendReply;
    KRAOperatorFunctional::addOk(reply);
    // The service director installs the same configuration. The copy is
    // sent as the director's own, so the client gets one answer only: the
    // service director's reply comes back here and ends.
    KRAMessage* copy = m_accesser ? message->copy() : nullptr;
    if (copy && copy->hardcopy() != 0) {
        copy->destroy();
        copy = nullptr;
    }
    if (copy) {
        copy->setTarget("servd");
        copy->setOrigin(m_id);
        m_accesser->send(copy);
    }
    return kSendReply;
}
