/*
 * Fakes an operator pool whose started processes are FakeProcess transports on socket pairs; each
 * transport's other end is kept by transport so a test can talk to it or close it, and the
 * destructor closes those ends.
 */
#include "runtime/support/PoolTestSupport.h"

#include <sys/socket.h>
#include <unistd.h>

#include <set>

namespace kratest {

FakePool::~FakePool()
{
    for (auto& peer : m_peers)
        ::close(peer.second);
}

KRATransport* FakePool::opStart()
{
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return nullptr;
    FakeProcess* transport = new FakeProcess(ends[0], this);
    m_started.push_back(transport);
    m_peers[transport] = ends[1];
    return transport;
}

int FakePool::reconfigureAndReap()
{
    // Iterates a snapshot of the idle set, as reconfigure() may change m_free; each idle transport
    // gets copy() before it and close and destroy after.
    std::set<KRATransport*> idle = m_free;
    for (KRATransport* transport : idle)
        transport->copy();
    int result = reconfigure();
    for (KRATransport* transport : idle) {
        transport->close(0);
        transport->destroy();
    }
    return result;
}

void FakePool::lose(KRATransport* transport)
{
    transport->copy();
    transport->close(0);
    transport->destroy();
}

int FakePool::peerFd(KRATransport* transport) const
{
    auto peer = m_peers.find(transport);
    return peer == m_peers.end() ? -1 : peer->second;
}

} // namespace kratest
