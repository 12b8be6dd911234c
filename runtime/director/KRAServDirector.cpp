/*
 * Implements the service director. The constructor listens on kracon.sock, or exits with status 1
 * if it cannot. It then may signal the parent, wraps the uplink descriptor as the director's
 * accesser and reconfigures. Requests for configuration reads, the vocabulary and the system
 * operator return kPassUp, so they go to the uplink. Disconnect and reconfigure reuse the shared
 * DirectorRoles helpers, and unhandled messages answer their sender with a disconnect notice
 * carrying the source index and message id.
 */
#include "runtime/director/KRAServDirector.h"

#include "common/AgentPaths.h"
#include "common/Logger.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"
#include "runtime/core/KRAAccesserOnce.h"
#include "runtime/director/internal/DirectorRoles.h"

#include <csignal>
#include <cstdlib>
#include <memory>
#include <new>

#include <unistd.h>

KRAServDirector::KRAServDirector(const std::string& id, int uplinkFd, KRAEventLoop* loop,
                                 KRAMessage* configuration, bool notifyParent)
    : KRADirector(id, loop, configuration)
{
    ConfigRunAs = KRA_RUN_AS_SERVICE;
    const char* path = getAgentVarPath("kracon.sock");
    if (listen(KRANamedPipeAddress(path), loop) != 0) {
        debug(KRA_LOG_ERROR, "kraserv: Cannot listen %s\n", path);
        exit(1);
    }
    // The signal comes only after listen succeeded, so the parent is told once kracon.sock exists.
    if (notifyParent)
        kill(getppid(), SIGUSR1);
    // The descriptor is owned from here on. If the allocation fails it is closed so it does not
    // leak, and the director goes on without an uplink.
    auto* uplink = new (std::nothrow) KRAAccesserOnce(uplinkFd, this, 0);
    if (uplink)
        initAccesser(uplink);
    else
        ::close(uplinkFd);
    // Reconfiguring last means the queue limit is read and the configuration published only after
    // the uplink is installed.
    reconfigure();
}

int KRAServDirector::newClient(int fd)
{
    return newSshClient(fd);
}

void KRAServDirector::disconnect(KRAAccesser* accesser)
{
    kra_director::disconnectBelow(this, accesser);
}

int KRAServDirector::reconfigure()
{
    return kra_director::reconfigureBelow(this);
}

void KRAServDirector::defaultHandle(KRAMessage* message, KRAAccesser* accesser)
{
    (void)accesser;
    // Nobody to tell about a message without a sender.
    if (message->getOrigin().empty())
        return;
    // The notice carries the message's index and id, so the operation
    // director hands it to the sender's reply handler of that message.
    std::string index, id;
    KRAMessageIteratorPtr cursor(message->newIterator());
    // If no iterator can be made, index stays empty and the notice still goes out with the id
    // alone.
    if (cursor)
        cursor->getValue(&index, "/src/index");
    cursor.reset();
    message->getID(&id);
    broadcastDisconnect(message->getTarget(), "", message->getOrigin(), index, id);
}

int KRAServDirector::configuration(KRAMessageIterator* request, KRAMessageIterator* reply,
                                   KRAMessage* message, KRAAccesser* accesser)
{
    // Passing kSendReply means a failed install still answers the sender.
    return kra_director::installPushed(this, request, reply, message, accesser, kSendReply);
}

bool KRAServDirector::checksOwnRights(const std::string& command) const
{
    return command == "configuration";
}

// The operation director holds the node's configuration, vocabulary and
// system operator.
int KRAServDirector::getConfiguration(KRAMessageIterator*, KRAMessageIterator*, KRAMessage*,
                                      KRAAccesser*)
{
    // kPassUp makes the caller hand the request to the uplink rather than answer it here.
    return kPassUp;
}

int KRAServDirector::getVocabulary(KRAMessageIterator*, KRAMessageIterator*)
{
    return kPassUp;
}

int KRAServDirector::redirectToSystemOperator(KRAMessageIterator*, KRAMessageIterator*)
{
    return kPassUp;
}
