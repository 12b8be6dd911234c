// A synchronous connection inside an operator process: requests go out over
// the operator's link to its director and the answer is read back with a
// blocking read on that link, outside the operator's loop. Messages read
// meanwhile that no wait asked for are given back to the operator once the
// wait is over.
#pragma once

#include "common/Compiler.h"
#include "connection/KRASyncConnection.h"

#include <memory>
#include <string>

class KRAMessage;
class KRAOperatorFunctional;

class KRA_EXPORT KRAAgentSyncConnection : public KRASyncConnection {
public:
    // host: the node the director forwards requests to; "" for its own.
    // Connected from the start, progress muted.
    KRAAgentSyncConnection(const std::string& host, KRAOperatorFunctional* op);
    KRAAgentSyncConnection(const KRAAgentSyncConnection& other);
    // The last copy gives back what no wait took.
    ~KRAAgentSyncConnection() override;

    KRAAgentSyncConnection* copy() const override;
    // Nothing to subscribe to on the operator's link: 0.
    int subscribe(const std::string& target) override;
    int unsubscribe(const std::string& target) override;
    // As the base's, then what no wait took goes back to the operator.
    KRAMessage* waitForMsg() override;
    KRAMessage* waitForMsg(const KRATaskId& id) override;
    KRAMessage* waitForMsg(const std::vector<const KRATaskId*>* ids) override;
    // Writes the task id, marks the message a sub-request of the operator
    // (progress off when muted), addresses the host when the message names
    // no dst, and posts it. 0.
    int send(KRAMessage* message, KRATaskId& id) override;
    // One blocking read on the operator's link; -1 without a link or when
    // nothing could be read.
    int waitData() override;

    void muteProgress(bool muted) { m_muted = muted; }

    // Messages a connection keeps for the operator while it waits; past
    // the limit they are dropped (and logged).
    static constexpr size_t kStrayLimit = 256;

protected:
    // Steps every send takes: the task id, the sub-request bits, the
    // operator as origin, progress off when muted. 0 or -1.
    int stamp(KRAMessage* message, KRATaskId& id);
    KRAOperatorFunctional* getOperator() const;
    // The host, or an exclusive connection's id; shared by all copies.
    std::string getHost() const;
    void setHost(const std::string& host);

private:
    struct Shared;
    // A message read outside the loop: queued for its waiter when a wait
    // posted its id, else kept for the operator (past the limit, dropped).
    void sortReceived(KRAMessage* message);
    // The wait has ended: the messages kept, and those the link's buffer
    // still holds, go to the operator on its loop's next turn.
    KRAMessage* giveBackAfter(KRAMessage* result);

    std::shared_ptr<Shared> m_shared;
    bool m_muted = true;
};
