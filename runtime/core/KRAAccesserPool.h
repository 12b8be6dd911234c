// The accesser of an operator that runs in a pool of child processes, one
// request per process at a time: idle processes are reused, new ones start
// within limits set by the waiting request's priority class, a process
// silent past its request's time limit is ended, the limits shrink on
// time-outs and grow back as requests finish, answers to a process's
// sub-requests find their way back to it, and what a lost process left open
// is cancelled. A process that could not start is tried again kRestartSeconds
// later.
#pragma once

#include "common/Compiler.h"
#include "connection/KRATimeoutHandler.h"
#include "runtime/core/KRAAccesser.h"

#include <map>
#include <set>
#include <string>
#include <vector>

// Priority classes; the smaller number is served first.
KRA_EXPORT bool isHeavy(int priority);     // 2000 and above
KRA_EXPORT bool isNormal(int priority);    // -1999 to 1999
KRA_EXPORT bool isUrgent(int priority);    // -9999 to -2000
KRA_EXPORT bool isEmergency(int priority); // -10000 and below

class KRA_EXPORT KRAAccesserPool : public KRAAccesser, public virtual KRATimeoutHandler {
public:
    static constexpr unsigned int kDefaultTimeout = 10;
    static constexpr unsigned int kDefaultKillTimeout = 10;
    static constexpr unsigned int kDefaultComebackRatio = 4;
    static constexpr unsigned int kDefaultTimeoutLimit = 300;
    static constexpr unsigned int kDefaultHeavyTimeoutLimit = 360000;
    static constexpr unsigned int kDefaultUrgentTimeoutLimit = 30;
    static constexpr int kEmergencyTimeoutLimit = 2147483647;
    static constexpr int kCancelMessagePriority = kEmergencyPriority;

    // No process until the first request; the queue limit is the factory's.
    KRAAccesserPool(KRAOperator* owner, KRAOpFactory* factory, int pool, int urgentPool,
                    int heavyPool);
    // Ends and lets go of every process, busy or idle.
    ~KRAAccesserPool() override;

    void handleIncoming(KRAMessage* message, KRATransport* transport) override;
    bool send(KRAMessage* message) override;
    // 1 when the configuration was read, else 0; no process is started.
    int init() override;
    void disconnect(KRATransport* transport) override;
    void handleFinish(KRAMessage* message, KRATransport* transport) override;
    void handleTimeout(KRATransport* transport) override;
    // 0, or -1 when the configuration lacks the pool's section.
    int reconfigure() override;
    int getState(KRAMessageIterator* cursor) override;
    KRATransport* getFreeTransport() override;
    // The next attempt at a process for what waits, after one could not start.
    void timeoutEvent(long lateness, unsigned int missed) override;
    // Ends the process; it gets no cancel message. -1 without transport.
    int terminate(KRAMessage* cancelMessage, KRATransport* transport) override;
    void disconnectMessages(KRATransport* transport, int code) override;
    int getTimeoutLimit(KRAMessage* message) override;
    int recalculatePriority(int priority, int timeout) override;
    // A process finished its request: idle again, or ended when surplus or
    // of an older configuration.
    virtual void freeTransport(KRATransport* transport);

    void scheduleTimeout(KRATransport* transport);
    void scheduleFinish(KRATransport* transport);
    // The cancel message for a complex request, owned by the caller.
    KRAMessage* createCancelMessage(KRAMessage* request);
    void rememberComplexRequestMessage(KRAMessage* message, KRATransport* transport);
    void forgetComplexRequestMessage(KRAMessage* message, KRATransport* transport);

    unsigned int getProcessCount() const { return m_processCount; }
    unsigned int getHeavyCount() const { return m_heavyCount; }
    size_t getBusyCount() const { return m_busy.size(); }
    size_t getFreeCount() const { return m_free.size(); }
    int getGeneration() const { return m_generation; }
    double getNormalLimit() const { return m_normalLimit; }
    double getUrgentLimit() const { return m_urgentLimit; }
    double getHeavyLimit() const { return m_heavyLimit; }
    // The processes of the pool, busy and idle.
    std::vector<KRATransport*> transports() const;
    // Complex requests recorded for transport.
    size_t countComplex(KRATransport* transport) const;

protected:
    int m_pool;
    int m_urgentPool;
    int m_heavyPool;
    double m_normalLimit;
    double m_urgentLimit;
    double m_heavyLimit;
    unsigned int m_processCount = 0;
    unsigned int m_heavyCount = 0;
    int m_generation = 0;
    unsigned int m_defaultTimeout = kDefaultTimeout;
    unsigned int m_killTimeout = kDefaultKillTimeout;
    unsigned int m_comebackRatio = kDefaultComebackRatio;
    unsigned int m_timeoutLimit = kDefaultTimeoutLimit;
    unsigned int m_heavyTimeoutLimit = kDefaultHeavyTimeoutLimit;
    unsigned int m_urgentTimeoutLimit = kDefaultUrgentTimeoutLimit;
    int m_indexCounter = 0;
    std::set<KRATransport*> m_busy;
    std::set<KRATransport*> m_free;
    std::map<KRATransport*, std::map<std::string, KRAMessage*>> m_complexRequests;

private:
    void readSection(KRAMessageIterator* section);
    unsigned int reportedPeriod(int timeout, int priority, unsigned int current) const;
    bool isSubRequest(int type, KRAMessage* message, KRATransport* transport) const;
    void stampIndex(KRAMessage* message, KRATransport* transport);
    KRATransport* busyWithIndex(int index) const;
    void passOn(KRAMessage* message);
    void logLimits(const char* change);
};
