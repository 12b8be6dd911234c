// The accesser of an operator that runs in exactly one child process: every
// message goes to that process, several at a time, and a lost process is
// started again three seconds later. The base of the once-accesser and of the
// accesser of a remote node.
#pragma once

#include "common/Compiler.h"
#include "connection/KRATimeoutHandler.h"
#include "runtime/core/KRAAccesser.h"

class KRA_EXPORT KRAAccesserSingle : public KRAAccesser, public virtual KRATimeoutHandler {
public:
    // No process until init(); the queue limit is the factory's.
    KRAAccesserSingle(KRAOperator* owner, KRAOpFactory* factory);
    // A transport on fd, already connected, without a process of its own.
    KRAAccesserSingle(int fd, KRAOperator* owner);
    // Ends the process and lets go of its transport.
    ~KRAAccesserSingle() override;

    // Reads the configuration and starts the process: 1, or 0 when it cannot
    // be started (then it is tried again every kRestartSeconds). Queued
    // messages go to a new process at once.
    int init() override;
    void disconnect(KRATransport* transport) override;
    // Reads "queue" from the accesser's section or "default_single"; a running
    // process gets the owner's whole configuration: the result of that send,
    // else 0.
    int reconfigure() override;
    KRATransport* getFreeTransport() override;
    void timeoutEvent(long lateness, unsigned int missed) override;

    KRATransport* getTransport() const { return m_transport; }

protected:
    // Starts the process through opStart and hands it what waited; false
    // when it cannot start.
    bool startProcess();

    KRATransport* m_transport = nullptr;

private:
    void releaseTransport();
};
