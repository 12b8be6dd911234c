#include "connection/KRAPipeSyncConnection.h"

#include "connection/KRAPipe.h"
#include "connection/KRAPipeSyncConnectionHandler.h"
#include "connection/KRASyncPrivate.h"

#include <chrono>
#include <thread>

// The pipe and the handler of all copies; goes with the last copy.
struct KRAPipeSyncConnection::Link {
    Link(KRAPipe* shared, const std::shared_ptr<KRASyncPrivate>& sync,
         const std::shared_ptr<KRAWaiter::State>& waiter)
        : pipe(shared ? shared->copy() : nullptr),
          handler(new KRAPipeSyncConnectionHandler(sync, waiter)), state(sync)
    {}

    ~Link()
    {
        forgetPosted(0);
        handler->destroy();
        if (pipe)
            pipe->destroy();
    }

    // Drops every posted request on the pipe and every held message;
    // -1 when the pipe no longer knew one of the requests.
    int forgetPosted(int code)
    {
        int result = 0;
        KRATaskId id;
        while (state->takePosted(&id)) {
            if (!pipe || pipe->forgetMsg(id, code) != 0)
                result = -1;
        }
        state->forgetAll();
        return result;
    }

    KRAPipe* pipe;
    KRAPipeSyncConnectionHandler* handler;
    std::shared_ptr<KRASyncPrivate> state;
};

KRAPipeSyncConnection::KRAPipeSyncConnection(KRAPipe* pipe)
    : m_link(std::make_shared<Link>(pipe, getPrivate(), getState()))
{}

KRAPipeSyncConnection::KRAPipeSyncConnection(const KRAPipeSyncConnection& other)
    : KRASyncConnection(other), KRAWaiter(other), m_link(other.m_link)
{}

KRAPipeSyncConnection::~KRAPipeSyncConnection()
{}

KRAConnection* KRAPipeSyncConnection::copy() const
{
    return new KRAPipeSyncConnection(*this);
}

KRAPipe* KRAPipeSyncConnection::getPipe() const
{
    return m_link->pipe;
}

int KRAPipeSyncConnection::send(KRAMessage* message, KRATaskId& id)
{
    if (!m_link->pipe)
        return -1;
    return m_link->pipe->post(message, m_link->handler, &id, true);
}

int KRAPipeSyncConnection::subscribe(const std::string& target)
{
    if (!isConnected())
        return -1;
    return m_link->pipe->subscribe(target, m_link->handler);
}

int KRAPipeSyncConnection::unsubscribe(const std::string& target)
{
    if (!isConnected())
        return -1;
    return m_link->pipe->unsubscribe(target, m_link->handler);
}

bool KRAPipeSyncConnection::isConnected()
{
    return m_link->pipe && m_link->pipe->isConnected();
}

namespace {

void relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

} // namespace

// Before sleeping on the condition variable, watches the delivery count for
// a short, bounded while: a reply that comes meanwhile is taken without the
// futex sleep and wake-up of this thread. The waiter yields between rounds of
// looks, so that the loop thread storing the reply gets to run when the CPUs
// are busy (or there is only one). The sleep that follows misses nothing:
// wake-ups given meanwhile still count for wait().
int KRAPipeSyncConnection::waitData()
{
    const int kLooksPerYield = 256;
    KRASyncPrivate& state = *getPrivate();
    uint64_t seen = state.deliveries.load(std::memory_order_acquire);
    auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(kSpinMicroseconds);
    do {
        for (int i = 0; i < kLooksPerYield; ++i) {
            if (state.deliveries.load(std::memory_order_acquire) != seen || !isConnected())
                return 0;
            relax();
        }
        std::this_thread::yield();
    } while (std::chrono::steady_clock::now() < until);
    return wait();
}

int KRAPipeSyncConnection::forgetMsg(const KRATaskId& id, int code)
{
    if (!m_link->pipe)
        return -1;
    int result = m_link->pipe->forgetMsg(id, code);
    if (result != 0)
        return result;
    return KRASyncConnection::forgetMsg(id, code);
}

int KRAPipeSyncConnection::forgetMsg(const std::vector<const KRATaskId*>* ids, int code)
{
    if (!m_link->pipe)
        return -1;
    int result = m_link->pipe->forgetMsg(ids, code);
    if (result != 0)
        return result;
    return KRASyncConnection::forgetMsg(ids, code);
}

int KRAPipeSyncConnection::forgetAll(int code)
{
    return privForgetAll(code);
}

int KRAPipeSyncConnection::privForgetAll(int code)
{
    return m_link->forgetPosted(code);
}

void KRAPipeSyncConnection::close()
{
    if (m_link->pipe)
        m_link->pipe->forceClose();
}
