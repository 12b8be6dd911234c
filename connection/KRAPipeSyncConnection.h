// A synchronous connection over a pipe served by an event loop in another
// thread: replies are stored by the pipe's thread and taken by the waiters.
#pragma once

#include "common/Compiler.h"
#include "connection/KRASyncConnection.h"
#include "connection/KRAWaiter.h"

#include <memory>

class KRAPipe;
class KRAPipeSyncConnectionHandler;

class KRA_EXPORT KRAPipeSyncConnection : public KRASyncConnection, public KRAWaiter {
public:
    // Takes one reference to pipe, shared by every copy.
    explicit KRAPipeSyncConnection(KRAPipe* pipe);
    // Shares the state, the pipe, the handler and the waiting state.
    KRAPipeSyncConnection(const KRAPipeSyncConnection& other);
    // The last copy forgets every posted request on the pipe, releases the
    // held messages, the handler and the pipe.
    ~KRAPipeSyncConnection() override;

    KRAConnection* copy() const override;
    int forgetAll(int code) override;
    int forgetMsg(const KRATaskId& id, int code) override;
    int forgetMsg(const std::vector<const KRATaskId*>* ids, int code) override;
    void close() override;
    int subscribe(const std::string& target) override;
    int unsubscribe(const std::string& target) override;
    bool isConnected() override;
    int send(KRAMessage* message, KRATaskId& id) override;
    // Watches for a delivery for up to kSpinMicroseconds, then sleeps until
    // woken; 0.
    int waitData() override;
    static constexpr int kSpinMicroseconds = 50;

    int privForgetAll(int code);
    KRAPipe* getPipe() const;

private:
    struct Link;
    std::shared_ptr<Link> m_link;
};
