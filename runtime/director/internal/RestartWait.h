// The wait of the restart command for its reply to be written: the
// director's loop stops once the requester's link is idle or gone, and after
// five seconds at the latest. The director's construction, the command and
// the loss of an accesser all handle it.
//
// For the project's own libraries only: never installed.
#pragma once

#include "connection/KRAEventLoop.h"
#include "connection/KRATimeoutHandler.h"
#include "runtime/core/KRAAccesserSingle.h"
#include "runtime/core/KRATransport.h"
#include "runtime/director/KRADirector.h"

class KRADirector::RestartWait : public KRATimeoutHandler {
public:
    RestartWait(KRADirector* director, KRAAccesser* accesser)
        : m_director(director), m_accesser(accesser)
    {
        set(1, 0);
        once = false;
    }
    void timeoutEvent(long, unsigned int) override
    {
        if (++m_ticks >= 5 || written())
            m_director->m_loop->stopLoop();
    }
    void lost(KRAAccesser* accesser)
    {
        if (accesser == m_accesser)
            m_accesser = nullptr;
    }

private:
    bool written() const
    {
        if (!m_accesser)
            return true;
        auto* single = dynamic_cast<KRAAccesserSingle*>(m_accesser);
        return m_accesser->getQueueSize() == 0 &&
               (!single || !single->getTransport() || !single->getTransport()->getBusy());
    }

    KRADirector* m_director;
    KRAAccesser* m_accesser;
    int m_ticks = 0;
};
