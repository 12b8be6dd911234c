// The chainable request options every management interface offers in front
// of its calls (asynchronous with a handler, a time-out, a remote node, ...),
// their remote implementation, which writes them into the calling thread's
// pending options of a request, and the local twin whose options do nothing.
#pragma once

#include "connection/KRAConnection.h"
#include "lib/request/KRAErrorProcess.h"
#include "lib/request/KRAProgressProcess.h"
#include "lib/request/KRARequest.h"
#include "lib/request/KRATmpRequestContext.h"

#include <string>

class KRARequestHandler;
class KRATaskId;

template <class T>
class KRARequestModificator : public virtual KRAErrorProcess, public virtual KRAProgressProcess {
public:
    ~KRARequestModificator() override {}

    virtual int beginTransaction() = 0;
    // Sends the transaction; the send's result.
    virtual int endTransaction(KRARequestHandler* handler) = 0;
    // The next call runs asynchronously; taskIdOut (may be null) receives
    // the packet's identifier.
    virtual T* async(KRARequestHandler* handler, KRATaskId* taskIdOut) = 0;
    // Asynchronous calls only; sliding restarts it at every reply.
    virtual T* timeout(int seconds, bool sliding) = 0;
    virtual T* remote(const std::string& name, bool relay) = 0;
    virtual T* priority(int priority) = 0;
    virtual T* exclusive() = 0;
    // The request deletes connection when the command ends.
    virtual T* connect(KRAConnection* connection) = 0;
    virtual T* progress(bool on) = 0;
    virtual T* log(bool on) = 0;
    virtual T* getThis() = 0;
};

// Every option writes the calling thread's options of this proxy; the
// thread's next send consumes them.
template <class T>
class KRARequestModificatorImpl : public virtual KRARequestModificator<T>, public KRARequest {
public:
    KRARequestModificatorImpl(KRANodeGeneric* node, const char* target) : KRARequest(node, target)
    {}
    ~KRARequestModificatorImpl() override {}

    const KRARequestErrorData& getLastError() const override { return KRARequest::getLastError(); }
    const char* getLastErrorStr() const override { return KRARequest::getLastErrorStr(); }
    void setLastError(const KRARequestErrorData& error) override
    {
        KRARequest::setLastError(error);
    }
    int beginTransaction() override { return KRARequest::beginTransaction(); }
    int endTransaction(KRARequestHandler* handler) override
    {
        return KRARequest::endTransaction(handler);
    }
    T* async(KRARequestHandler* handler, KRATaskId* taskIdOut) override
    {
        KRATmpRequestContext* options = getTmpRequestContext();
        options->handler = handler;
        options->taskIdOut = taskIdOut;
        return this->getThis();
    }
    T* timeout(int seconds, bool sliding) override
    {
        KRATmpRequestContext* options = getTmpRequestContext();
        options->timeout = seconds;
        options->slidingTimeout = sliding;
        return this->getThis();
    }
    T* priority(int value) override
    {
        getTmpRequestContext()->priority = value;
        return this->getThis();
    }
    T* exclusive() override
    {
        getTmpRequestContext()->exclusive = true;
        return this->getThis();
    }
    T* remote(const std::string& name, bool relay) override
    {
        KRATmpRequestContext* options = getTmpRequestContext();
        options->remote = name;
        options->relay = relay;
        return this->getThis();
    }
    T* connect(KRAConnection* connection) override
    {
        KRATmpRequestContext* options = getTmpRequestContext();
        // A connection given before and never used is replaced, not leaked.
        if (options->connection != connection)
            delete options->connection;
        options->connection = connection;
        return this->getThis();
    }
    T* progress(bool on) override
    {
        getTmpRequestContext()->progress = on;
        return this->getThis();
    }
    T* log(bool on) override
    {
        getTmpRequestContext()->log = on;
        return this->getThis();
    }
};

// The base of the local implementations: transactions answer 0 and every
// option ignores its arguments (a handler given to async is never called).
template <class T>
class KRARequestModificatorDummy : public virtual KRARequestModificator<T>,
                                   public virtual KRAErrorProcessSys,
                                   public virtual KRAProgressProcessSys {
public:
    ~KRARequestModificatorDummy() override {}

    int beginTransaction() override { return 0; }
    int endTransaction(KRARequestHandler*) override { return 0; }
    T* async(KRARequestHandler*, KRATaskId*) override { return this->getThis(); }
    T* timeout(int, bool) override { return this->getThis(); }
    T* remote(const std::string&, bool) override { return this->getThis(); }
    T* priority(int) override { return this->getThis(); }
    T* exclusive() override { return this->getThis(); }
    T* connect(KRAConnection*) override { return this->getThis(); }
    T* progress(bool) override { return this->getThis(); }
    T* log(bool) override { return this->getThis(); }
};
