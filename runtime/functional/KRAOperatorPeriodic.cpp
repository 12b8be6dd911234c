/*
 * Ties a functional operator to its process's event loop as a timeout handler and loads four
 * process-wide settings from its configuration section. initAll registers the timer once, only
 * when period is nonzero and a loop exists, and the destructor removes it only if it was
 * registered, so m_timerRegistered pairs each addHandler with one delHandler. reconfigure writes
 * the static settings, which every instance in the process shares.
 */
#include "runtime/functional/KRAOperatorPeriodic.h"

#include "connection/KRAEventLoop.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"
#include "runtime/internal/ConfigValues.h"

#include <memory>

// The process-wide values hold the defaults until reconfigure reads a section.
int KRAOperatorPeriodic::m_logPriority = kDefaultLogPriority;
int KRAOperatorPeriodic::m_monitorPriority = kDefaultMonitorPriority;
int KRAOperatorPeriodic::m_minMonitorPeriod = kDefaultMinMonitorPeriod;
int KRAOperatorPeriodic::m_minRootMonitorPeriod = kDefaultMinRootMonitorPeriod;

KRAOperatorPeriodic::KRAOperatorPeriodic()
{}

KRAOperatorPeriodic::KRAOperatorPeriodic(const std::string& id) : KRAOperatorFunctional(id)
{}

KRAOperatorPeriodic::~KRAOperatorPeriodic()
{
    if (m_timerRegistered && m_loop)
        m_loop->delHandler(static_cast<KRATimeoutHandler*>(this));
}

void KRAOperatorPeriodic::initAll()
{
    if (period != 0 && m_loop && !m_timerRegistered) {
        // Queued even when the loop cannot be woken (no loop thread yet).
        m_loop->addHandler(static_cast<KRATimeoutHandler*>(this));
        m_timerRegistered = true;
    }
    KRAOperatorFunctional::initAll();
}

int KRAOperatorPeriodic::reconfigure()
{
    // Reset on every call: a section that lost a key gives the default back.
    m_logPriority = kDefaultLogPriority;
    m_monitorPriority = kDefaultMonitorPriority;
    m_minMonitorPeriod = kDefaultMinMonitorPeriod;
    m_minRootMonitorPeriod = kDefaultMinRootMonitorPeriod;
    if (!m_configuration)
        return -1;
    KRAMessageIteratorPtr section(m_configuration->newIterator());
    if (!section || section->seek("/data/" + m_id + "/configuration") != 0)
        return -1;
    struct Setting {
        const char* key;
        int* value;
    };
    for (const Setting& setting : {Setting{"log_priority", &m_logPriority},
                                   Setting{"monitor_priority", &m_monitorPriority},
                                   Setting{"min_monitor_period", &m_minMonitorPeriod},
                                   Setting{"min_monitor_period_root", &m_minRootMonitorPeriod}}) {
        // readInt writes the value only on success, so a missing or unreadable key keeps the
        // default set above, and a failed read does not change the 0 result.
        kra_config::readInt(section.get(), setting.key, setting.value);
    }
    return 0;
}
