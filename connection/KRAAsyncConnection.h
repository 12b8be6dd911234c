// An asynchronous connection: every call goes straight to its pipe, and the
// answers reach the given task handlers on the thread that serves the pipe.
#pragma once

#include "common/Compiler.h"
#include "connection/KRAConnection.h"

#include <memory>
#include <string>

class KRAMessage;
class KRAPipe;
class KRATaskHandler;

class KRA_EXPORT KRAAsyncConnection : public KRAConnection {
public:
    // Takes one reference to pipe, shared by every copy.
    explicit KRAAsyncConnection(KRAPipe* pipe);
    KRAAsyncConnection(const KRAAsyncConnection& other);
    ~KRAAsyncConnection() override;

    KRAConnection* copy() const override;
    int forgetAll(int code) override;
    int forgetMsg(const KRATaskId& id, int code) override;
    int forgetMsg(const std::vector<const KRATaskId*>* ids, int code) override;
    // Closes the pipe from any thread (it reads end of file at once).
    void close() override;

    // Queues message with handler as the receiver of its answers; a new
    // identifier is made into id when it is empty. 0: the pipe owns the
    // message; -1: the caller keeps it.
    virtual int post(KRAMessage* message, KRATaskHandler* handler, KRATaskId& id);
    virtual int subscribe(const std::string& target, KRATaskHandler* handler);
    virtual int unsubscribe(const std::string& target, KRATaskHandler* handler);
    virtual int startRawRead(KRATaskHandler* handler);
    virtual int startRawWrite(KRATaskHandler* handler, char* data, int len);
    virtual int startRawMode(KRATaskHandler* handler);
    virtual int endRawMode();

    // The pipe (no reference taken).
    KRAPipe* getPipe() const { return m_pipe.get(); }

private:
    std::shared_ptr<KRAPipe> m_pipe;
};
