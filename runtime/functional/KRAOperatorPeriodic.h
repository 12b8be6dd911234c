// The base of operators that work on a timer as well as answer commands: a
// functional operator and a timer of its process's loop, with the log and
// monitor priorities and the shortest monitoring periods read from its
// configuration section. The work and the timer's period are the concrete
// operator's.
#pragma once

#include "common/Compiler.h"
#include "connection/KRATimeoutHandler.h"
#include "runtime/functional/KRAOperatorFunctional.h"

#include <string>

class KRA_EXPORT KRAOperatorPeriodic : public KRAOperatorFunctional, public KRATimeoutHandler {
public:
    static constexpr int kDefaultLogPriority = 0;
    static constexpr int kDefaultMonitorPriority = 0;
    static constexpr int kDefaultMinMonitorPeriod = 5;
    static constexpr int kDefaultMinRootMonitorPeriod = 1;

    KRAOperatorPeriodic();
    explicit KRAOperatorPeriodic(const std::string& id);
    // The timer leaves the loop first.
    ~KRAOperatorPeriodic() override;

    // Registers the timer with the loop when its period is not 0, then the
    // start hooks.
    void initAll() override;
    // The four settings back to their defaults, then read from the
    // operator's section: 0, or -1 without configuration or section. The
    // node id and the timeouts are not read here.
    int reconfigure() override;

    // The periodic work of one period: the concrete operator's
    // timeoutEvent runs it, and a command that must answer with fresh
    // figures may run it at once. The result is the concrete operator's.
    virtual int collect() = 0;

    // One operator runs per operator process, so the settings are the
    // process's.
    static int logPriority() { return m_logPriority; }
    static int monitorPriority() { return m_monitorPriority; }
    static int minMonitorPeriod() { return m_minMonitorPeriod; }
    static int minRootMonitorPeriod() { return m_minRootMonitorPeriod; }

protected:
    static int m_logPriority;
    static int m_monitorPriority;
    static int m_minMonitorPeriod;
    static int m_minRootMonitorPeriod;

private:
    bool m_timerRegistered = false;
};
