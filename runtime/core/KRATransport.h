// The accesser's end of one stream socket to a peer process: messages in the
// binary form both ways on the owner's event loop, and the end of the peer:
// SIGTERM to its process group, SIGKILL ten seconds later.
#pragma once

#include "common/Compiler.h"
#include "connection/KRAEventLoopPipe.h"
#include "connection/KRANamedPipe.h"
#include "connection/KRATimeoutHandler.h"

#include <sys/types.h>

class KRAAccesser;
class KRAMessage;

class KRA_EXPORT KRATransportPipe : public KRAEventLoopPipe<KRANamedPipe> {};

// Reference counted: the accesser holds one reference until disconnect(),
// the loop registration another until close().
class KRA_EXPORT KRATransport : public KRATransportPipe, public virtual KRATimeoutHandler {
public:
    static constexpr int kKillDelaySeconds = 10;

    // Takes fd (made close-on-exec) and registers with the loop of the
    // accesser's owner.
    KRATransport(int fd, KRAAccesser* accesser);
    ~KRATransport() override;

    int close(int code) override;
    void defaultHandler(KRAMessage* message) override;
    void writeComplete() override;

    // message belongs to the transport whatever the result. With sync and
    // nothing waiting it is written at once; otherwise it is queued. False:
    // the message was destroyed unsent, and a pipe past its output bound
    // is closed as well.
    virtual bool send(KRAMessage* message, bool sync);
    // send, without taking a request's priority: for a message routed to a
    // process that serves another request, whose class it must not change,
    // not even while a write done at once lets the accesser hand out work.
    bool deliver(KRAMessage* message, bool sync);
    virtual int getFD();
    virtual bool getBusy();
    void timeoutEvent(long lateness, unsigned int missed) override;
    // SIGTERM to the peer's group the first time, SIGKILL after.
    virtual void terminate();
    // No later event reaches the accesser; its reference is released.
    virtual void disconnect();
    // The transport's one timer on its loop: its expiry goes to the
    // accesser's handleTimeout. Arming again replaces the earlier deadline
    // (a timer added twice would run twice); close() disarms it.
    void armTimer(int seconds);
    void disarmTimer();
    bool isTimerArmed() const { return m_timerArmed; }

    void setPid(pid_t pid) { m_pid = pid; }
    pid_t getPid() const { return m_pid; }
    int getPriority() const { return m_priority; }
    void setPriority(int priority) { m_priority = priority; }
    bool isKilled() const { return m_killed; }
    bool isCancelled() const { return m_cancelled; }
    void setCancelled(bool cancelled) { m_cancelled = cancelled; }
    int getGeneration() const { return m_generation; }
    void setGeneration(int generation) { m_generation = generation; }
    int getIndex() const { return m_index; }
    void setIndex(int index) { m_index = index; }
    KRAAccesser* getAccesser() const { return m_accesser; }

protected:
    pid_t m_pid = -1;
    int m_priority = 0;
    bool m_killed = false;
    bool m_cancelled = false;
    int m_generation = 0;
    int m_index = 0;
    KRAAccesser* m_accesser;
    bool m_busy = false;

private:
    void logMessage(const char* direction, const char* whole, KRAMessage* message);
    void signalGroup(int number);
    bool m_timerArmed = false;
};
