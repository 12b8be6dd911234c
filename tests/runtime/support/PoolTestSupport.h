// A pool accesser whose processes are socket pairs the test holds: the
// arithmetic of limits, time-outs and routing without forks. An end of a
// "process" is recorded, not signalled. And rawop in a pool of real
// processes.
#pragma once

#include "runtime/core/KRAAccesserPool.h"
#include "runtime/core/KRATransport.h"
#include "runtime/support/RawOperator.h"

#include <map>
#include <string>
#include <vector>

namespace kratest {

class FakeProcess : public KRATransport {
public:
    using KRATransport::KRATransport;
    void terminate() override
    {
        ++terms;
        m_killed = true;
    }
    int terms = 0;
};

class FakePool : public KRAAccesserPool {
public:
    FakePool(KRAOperator* owner, KRAOpFactory* factory, int pool, int urgentPool, int heavyPool)
        : KRAAccesserPool(owner, factory, pool, urgentPool, heavyPool)
    {}
    ~FakePool() override;

    KRATransport* opStart() override;
    // reconfigure(), with the idle processes it detaches taken off the loop
    // as their ends would be when they exit.
    int reconfigureAndReap();
    // The process's socket closes: the pool loses it.
    void lose(KRATransport* transport);

    FakeProcess* started(size_t n) const { return m_started.at(n); }
    size_t startedCount() const { return m_started.size(); }
    int peerFd(KRATransport* transport) const;
    bool isBusy(KRATransport* transport) const { return m_busy.count(transport) != 0; }
    // Busy processes whose transport priority is heavy: what the heavy
    // count must equal.
    unsigned int busyHeavy() const
    {
        unsigned int heavy = 0;
        for (KRATransport* transport : m_busy)
            heavy += isHeavy(transport->getPriority()) ? 1 : 0;
        return heavy;
    }
    void setLimits(double normal, double urgent, double heavy)
    {
        m_normalLimit = normal;
        m_urgentLimit = urgent;
        m_heavyLimit = heavy;
    }
    void setHeavyCount(unsigned int count) { m_heavyCount = count; }

private:
    std::vector<FakeProcess*> m_started;
    std::map<KRATransport*, int> m_peers;
};

// rawop's factory with a pool accesser; not registered.
class PoolRawFactory : public RawOpFactory {
public:
    PoolRawFactory(const std::string& name, int pool, int urgentPool, int heavyPool)
        : RawOpFactory(name), m_pool(pool), m_urgent(urgentPool), m_heavy(heavyPool)
    {}
    KRAAccesser* newAccesser(KRAOperator* owner) override
    {
        return new KRAAccesserPool(owner, this, m_pool, m_urgent, m_heavy);
    }

private:
    int m_pool, m_urgent, m_heavy;
};

} // namespace kratest
