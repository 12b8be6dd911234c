// A synchronous connection: a thread posts a request and then blocks until
// a message with its task identifier (or any message) has been delivered.
#pragma once

#include "common/Compiler.h"
#include "connection/KRAConnection.h"

#include <memory>
#include <string>

class KRAMessage;
class KRASyncPrivate;

class KRA_EXPORT KRASyncConnection : public KRAConnection {
public:
    KRASyncConnection();
    KRASyncConnection(const KRASyncConnection& other);
    ~KRASyncConnection() override;

    int forgetAll(int code) override;
    int forgetMsg(const KRATaskId& id, int code) override;
    int forgetMsg(const std::vector<const KRATaskId*>* ids, int code) override;

    // Sends message (a new identifier is made into id when it is empty) and
    // remembers id as posted. -1 when not connected (the caller keeps the
    // message), else the result of send().
    virtual int post(KRAMessage* message, KRATaskId& id);
    virtual int subscribe(const std::string& target) = 0;
    virtual int unsubscribe(const std::string& target) = 0;
    // Block until a message is held (of the smallest identifier; of id; of
    // the first identifier of ids that has one) and return it, owned by the
    // caller; null once the connection is lost or waitData() gives up.
    virtual KRAMessage* waitForMsg();
    virtual KRAMessage* waitForMsg(const KRATaskId& id);
    virtual KRAMessage* waitForMsg(const std::vector<const KRATaskId*>* ids);
    virtual bool isConnected();
    // Holds a delivered message for the waiters (see KRASyncPrivate::store
    // for the limit); 0, or -1 when refused (the caller keeps the message).
    virtual int queueMessage(KRAMessage* message);
    virtual int send(KRAMessage* message, KRATaskId& id) = 0;
    // Blocks until something may have been delivered: 0 to look again,
    // non-zero to give up.
    virtual int waitData() = 0;

    int privForgetAll(int code);
    void setConnected(bool connected);

protected:
    // The shared state, for subclasses whose helpers outlive a handle.
    const std::shared_ptr<KRASyncPrivate>& getPrivate() const { return m_private; }

private:
    template <class Pick>
    KRAMessage* waitFor(Pick pick);

    std::shared_ptr<KRASyncPrivate> m_private;
};
