/*
 * Connection to another node's director through a link the own director grants. connectExclusive
 * and closeExclusive ask the own director through ask, which sets m_system so that send passes the
 * command straight on. Every other message is stamped and rewritten to go out over the link.
 */
#include "runtime/agent/KRAAgentExclusiveSyncConnection.h"

#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"
#include "runtime/agent/internal/AgentPackets.h"
#include "runtime/functional/KRAOperatorFunctional.h"
#include "runtime/internal/RemoteRewrite.h"

#include <memory>

KRAAgentExclusiveSyncConnection::KRAAgentExclusiveSyncConnection(KRAOperatorFunctional* op)
    : KRAAgentSyncConnection(std::string(), op)
{}

KRAAgentExclusiveSyncConnection::KRAAgentExclusiveSyncConnection(
    const KRAAgentExclusiveSyncConnection& other)
    : KRAAgentSyncConnection(other)
{}

KRAAgentExclusiveSyncConnection::~KRAAgentExclusiveSyncConnection()
{
    // Copies share the link, so only the last copy closes it, and only while one is open.
    if (isLast() && !getHost().empty())
        closeExclusive();
}

KRAAgentExclusiveSyncConnection* KRAAgentExclusiveSyncConnection::copy() const
{
    return new KRAAgentExclusiveSyncConnection(*this);
}

int KRAAgentExclusiveSyncConnection::send(KRAMessage* message, KRATaskId& id)
{
    // Set only inside ask: system commands go to the own director unrewritten.
    if (m_system)
        return KRAAgentSyncConnection::send(message, id);
    std::string link = getHost();
    if (link.empty() || stamp(message, id) != 0 ||
        !kra_remote::rewriteExclusiveOutbound(message, link))
        return -1;
    getOperator()->post(message, 0);
    return 0;
}

KRAMessage* KRAAgentExclusiveSyncConnection::ask(KRAMessage* command)
{
    if (!command)
        return nullptr;
    KRATaskId id;
    // The flag holds only for this post, so messages sent later go to the link again.
    m_system = true;
    int sent = post(command, id);
    m_system = false;
    if (sent != 0) {
        // A failed send leaves the command with the caller, so it is destroyed here.
        command->destroy();
        return nullptr;
    }
    return waitForMsg(id);
}

int KRAAgentExclusiveSyncConnection::connectExclusive(const std::string& name, bool byHost)
{
    // Cleared first, so a failed connect leaves no link, and getConnectionID gives "" while
    // waiting.
    setHost(std::string());
    KRAMessage* answer = ask(kra_agent::systemCommand(getOperator(), std::string(), "connect",
                                                      byHost ? "host" : "id", name));
    std::string link = kra_agent::connectAnswer(answer);
    if (answer)
        answer->destroy();
    setHost(link);
    return link.empty() ? -1 : 0;
}

int KRAAgentExclusiveSyncConnection::closeExclusive()
{
    std::string link = getHost();
    // Forgotten before asking, so the link counts as closed even when the director does not
    // confirm.
    setHost(std::string());
    KRAMessage* answer =
        ask(kra_agent::systemCommand(getOperator(), std::string(), "close", "id", link));
    if (!answer)
        return -1;
    KRAMessageIteratorPtr cursor(answer->newIterator());
    bool ok = cursor && cursor->seekPresence("/data/system/ok") == 0;
    // The cursor is released before the message it reads is destroyed.
    cursor.reset();
    answer->destroy();
    return ok ? 0 : -1;
}
