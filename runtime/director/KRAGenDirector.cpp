/*
 * Implements a generic director: it takes the configuration pushed to it, hands the client socket
 * to the remote agent user during ssh setup, and answers unhandled messages with a disconnect
 * notice to their sender. Disconnection and reconfiguration go through the shared helpers in
 * DirectorRoles, which call the base class and then read the client queue limit and publish the
 * configuration. The constructor sets the run-as role and may signal the parent before any
 * configuration has been read.
 */
#include "runtime/director/KRAGenDirector.h"

#include "common/AgentPaths.h"
#include "common/Logger.h"
#include "lib/clients-content/KRAUser.h"
#include "msg/KRAMessage.h"
#include "runtime/director/internal/DirectorRoles.h"
#include "sys/internal/PlatformPaths.h"
#include "sys/users/UGM.h"

#include <csignal>

#include <unistd.h>

KRAGenDirector::KRAGenDirector(const std::string& id, KRAEventLoop* loop, bool signalParent)
    : KRADirector(id, loop, nullptr)
{
    ConfigRunAs = KRA_RUN_AS_GENERIC;
    if (signalParent)
        kill(getppid(), SIGUSR1);
    // 32 holds until reconfigure finds a non-negative value at
    // /data/<id>/configuration/client/queue, which then replaces it.
    setClientQueueLimit(32);
}

KRAGenDirector::~KRAGenDirector() = default;

void KRAGenDirector::disconnect(KRAAccesser* accesser)
{
    kra_director::disconnectBelow(this, accesser);
}

int KRAGenDirector::reconfigure()
{
    return kra_director::reconfigureBelow(this);
}

void KRAGenDirector::defaultHandle(KRAMessage* message, KRAAccesser* accesser)
{
    (void)accesser;
    // Nobody to tell about a message without a sender. Without the index
    // and id the notice reaches the sender's subscribers, not the reply
    // handler of the message.
    if (!message->getOrigin().empty())
        broadcastDisconnect(message->getTarget(), "", message->getOrigin(), "", "");
}

int KRAGenDirector::configuration(KRAMessageIterator* request, KRAMessageIterator* reply,
                                  KRAMessage* message, KRAAccesser* accesser)
{
    // With kNoReply as the failure result, a configuration that fails to apply gets no answer
    // here. The service director passes kSendReply instead.
    return kra_director::installPushed(this, request, reply, message, accesser, kNoReply);
}

bool KRAGenDirector::checksOwnRights(const std::string& command) const
{
    return command == "configuration";
}

int KRAGenDirector::initSsh()
{
    const int rc = KRADirector::initSsh();
    if (rc != 0)
        return rc;
    const char* path = getAgentVarPath("kracon.sock");
    KRAUser user;
    // A lookup failure, a negative uid or a failed chown is only logged, and initSsh still returns
    // 0. The gid of -1 leaves the socket's group unchanged.
    if (UGMSVE::getUser(std::string(krasys_paths::kRemoteAgentUser), user) != 0 || user.uid < 0 ||
        chown(path, static_cast<uid_t>(user.uid), static_cast<gid_t>(-1)) != 0)
        debug(KRA_LOG_UNDEFINED, "Can't change permission on %s\n", path);
    return 0;
}
