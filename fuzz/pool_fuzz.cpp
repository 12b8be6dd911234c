// Messages from any bytes through a pool accesser whose processes are
// socket pairs held here: requests, messages from the processes, answers
// routed by index, returns to the pool, losses, time-outs and cancels, in
// the order the input gives. Invariants: no crash or leak, the process
// count equals busy plus idle, the heavy count equals the busy processes of
// heavy priority, and no request's sender is told twice how it ended.
#include "FuzzSupport.h"

#include "connection/KRAEventLoop.h"
#include "msg/KRAMessageIterator.h"
#include "runtime/support/PoolTestSupport.h"
#include "runtime/support/RuntimeTestSupport.h"

#include <cstdlib>
#include <map>
#include <memory>
#include <string>

namespace {

// Counts the notifications that end a request.
class Owner : public KRAOperator {
public:
    Owner() : KRAOperator("director")
    {
        KRAEventLoop* loop = new KRAEventLoop("fuzz");
        setLoop(loop);
        loop->destroy();
    }
    void handleIncoming(KRAMessage* message, KRAAccesser*) override { message->destroy(); }
    void notify(KRAMessage* message, int code, const std::string&) override
    {
        if (code == KRAAccesser::kQueued || code == KRAAccesser::kStarted)
            return;
        std::string id;
        message->getID(&id);
        if (++ended[id] > 1)
            abort();
    }
    std::map<std::string, int> ended;
};

class Input {
public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool more() const { return m_at < m_size; }
    int next() { return m_at < m_size ? m_data[m_at++] : 0; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

KRAMessage* message(Input& in, const std::string& id, const std::string& origin,
                    const std::string& target)
{
    int type = in.next() & 0x1f;
    int priority = (static_cast<signed char>(in.next())) * 100;
    KRAMessage* m = kratest::newRequest(id, priority, type, origin, target);
    int timeout = in.next();
    if (timeout)
        m->setTimeout(timeout);
    int routing = in.next();
    KRAMessageIteratorPtr cursor(m->newIterator());
    if (routing & 0x80) {
        cursor->newChild("dst", "");
        cursor->putValue(routing & 3, "index");
    }
    return m;
}

void check(kratest::FakePool& pool)
{
    if (pool.getProcessCount() != pool.getBusyCount() + pool.getFreeCount())
        abort();
    if (pool.busyHeavy() != pool.getHeavyCount())
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static kratest::TestFactory factory("server");
    Owner owner;
    {
        kratest::FakePool pool(&owner, &factory, 2, 3, 1);
        pool.setQueueLimit(4);
        Input in(data, size);
        int serial = 0;
        while (in.more()) {
            int op = in.next() % 8;
            std::vector<KRATransport*> all = pool.transports();
            KRATransport* process = all.empty() ? nullptr : all[in.next() % all.size()];
            std::string id = std::to_string(serial++);
            switch (op) {
            case 0: { // a client's request or message
                pool.send(message(in, id, "client", "server"));
                break;
            }
            case 1: // a message from a process about its request or its own
                if (process) {
                    std::string about = in.next() & 1 ? std::to_string(in.next()) : id;
                    pool.handleIncoming(message(in, about, "server", "client"), process);
                }
                break;
            case 2: pool.unqueue(); break;
            case 3:
                if (process && pool.isBusy(process) && !process->isKilled())
                    pool.freeTransport(process);
                break;
            case 4:
                if (process)
                    pool.lose(process);
                break;
            case 5:
                if (process)
                    pool.handleTimeout(process);
                break;
            case 6: {
                KRAMessage* cancel = kratest::newRequest("c", 0);
                pool.cancel(std::to_string(in.next()), "client", cancel, in.next() & 1);
                cancel->destroy();
                break;
            }
            default:
                if (process)
                    pool.scheduleFinish(process);
                break;
            }
            check(pool);
        }
        // Whatever still runs ends with its process.
        for (KRATransport* t : pool.transports())
            pool.lose(t);
        check(pool);
    }
    return 0;
}
