#include "runtime/support/RuntimeTestSupport.h"

#include "common/internal/ChildLauncher.h"
#include "msg/KRAMsgFactory.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

namespace kratest {

int answerCodeFor(int notification)
{
    switch (notification) {
    case KRAAccesser::kLost: return 304;
    case KRAAccesser::kDropped: return 306;
    case KRAAccesser::kKilled: return 307;
    case KRAAccesser::kCancelled: return 311;
    case kRefused: return 305;
    default: return 0;
    }
}

KRAMessage* newRequest(const std::string& id, int priority, int type, const std::string& origin,
                       const std::string& target)
{
    KRAMessage* message = KRAMsgFactory::createNew();
    message->create("packet");
    message->setID(id);
    message->setPriority(priority);
    message->setType(type);
    message->setOrigin(origin);
    message->setTarget(target);
    return message;
}

namespace {

// Runs a function once on the loop thread: a timer due at once.
class LoopCall : public KRATimeoutHandler {
public:
    explicit LoopCall(const std::function<void()>& fn) : m_fn(fn) { set(0, 0); }
    void timeoutEvent(long, unsigned int) override
    {
        m_fn();
        m_done.set_value();
    }
    std::future<void> done() { return m_done.get_future(); }

private:
    std::function<void()> m_fn;
    std::promise<void> m_done;
};

std::atomic<time_t> fakeNow{1000000};

} // namespace

TestRouter::TestRouter() : KRAOperator("router")
{
    KRAEventLoop* loop = new KRAEventLoop("router");
    setLoop(loop);
    loop->destroy();
}

TestRouter::~TestRouter()
{
    if (m_started)
        m_loop->stopLoopThread();
}

void TestRouter::start()
{
    m_started = m_loop->startLoopThread() == 0;
}

void TestRouter::runOnLoop(const std::function<void()>& fn)
{
    if (!m_started) {
        fn();
        return;
    }
    LoopCall call(fn);
    std::future<void> done = call.done();
    m_loop->addHandler(&call);
    m_loop->notify();
    done.wait();
    m_loop->delHandler(&call);
}

void TestRouter::wake()
{
    runOnLoop([] {});
}

bool TestRouter::route(KRAAccesser* accesser, KRAMessage* message)
{
    std::string id;
    message->getID(&id);
    if (accesser->send(message))
        return true;
    std::lock_guard<std::mutex> guard(m_lock);
    m_notifications.push_back(Notification{id, kRefused, std::string(), answerCodeFor(kRefused)});
    return false;
}

void TestRouter::handleIncoming(KRAMessage* message, KRAAccesser* accesser)
{
    (void)accesser;
    std::string id;
    message->getID(&id);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_received.push_back(id);
    }
    message->destroy();
}

void TestRouter::notify(KRAMessage* message, int code, const std::string& text)
{
    std::string id;
    message->getID(&id);
    std::lock_guard<std::mutex> guard(m_lock);
    m_notifications.push_back(Notification{id, code, text, answerCodeFor(code)});
}

std::vector<Notification> TestRouter::notifications()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_notifications;
}

std::vector<std::string> TestRouter::receivedIDs()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_received;
}

std::vector<int> TestRouter::codes()
{
    std::vector<int> result;
    for (const Notification& n : notifications())
        result.push_back(n.code);
    return result;
}

KRAAccesser* TestFactory::newAccesser(KRAOperator* owner)
{
    return new TestAccesser(owner, this);
}

TestAccesser::TestAccesser(KRAOperator* owner, KRAOpFactory* factory) : KRAAccesser(owner, factory)
{}

TestAccesser::~TestAccesser()
{
    for (Link& link : m_transports) {
        KRATransport* transport = link.transport;
        transport->copy();
        transport->disconnect(); // no callback reaches this accesser now
        transport->close(0);
        transport->destroy();
        if (link.peer >= 0)
            ::close(link.peer);
    }
}

TestTransport* TestAccesser::opStart()
{
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0)
        return nullptr;
    TestTransport* transport = new TestTransport(ends[0], this);
    m_transports.push_back(Link{transport, ends[1], true});
    return transport;
}

KRATransport* TestAccesser::getFreeTransport()
{
    for (Link& link : m_transports) {
        if (link.free) {
            link.free = false;
            return link.transport;
        }
    }
    return nullptr;
}

void TestAccesser::setFree(KRATransport* transport)
{
    for (Link& link : m_transports)
        if (link.transport == transport)
            link.free = true;
}

void TestAccesser::transportReady(KRATransport* transport)
{
    (void)transport; // freed only by the test: the queue tests decide when
    unqueue();
}

void TestAccesser::disconnect(KRATransport* transport)
{
    ++m_disconnects;
    disconnectMessages(transport, 0);
    for (auto it = m_transports.begin(); it != m_transports.end(); ++it) {
        if (it->transport != transport)
            continue;
        if (it->peer >= 0)
            ::close(it->peer);
        m_transports.erase(it);
        break;
    }
    transport->disconnect();
}

void TestAccesser::handOverPeer(KRATransport* transport)
{
    for (Link& link : m_transports) {
        if (link.transport == transport && link.peer >= 0) {
            ::close(link.peer);
            link.peer = -1;
        }
    }
}

int TestAccesser::peerFd(KRATransport* transport)
{
    for (Link& link : m_transports)
        if (link.transport == transport)
            return link.peer;
    return -1;
}

FakeClock::FakeClock()
{
    KRAEventLoop::setTimeSource(&FakeClock::now);
}

FakeClock::~FakeClock()
{
    KRAEventLoop::setTimeSource(nullptr);
}

time_t FakeClock::now()
{
    return fakeNow.load();
}

void FakeClock::advance(long seconds, TestRouter* router)
{
    fakeNow += seconds;
    router->wake();
}

namespace {

struct PeerPlan {
    bool surviveTerm;
    bool withGrandchild;
};

void reportTerm(int)
{
    ssize_t written = write(1, "T", 1);
    (void)written;
}

void exitOnTerm(int)
{
    reportTerm(0);
    _exit(0);
}

// In the child: async-signal-safe calls only. Reports the grandchild's pid
// (0 without one) before anything else.
int runPeer(void* context)
{
    const PeerPlan* plan = static_cast<const PeerPlan*>(context);
    struct sigaction action = {};
    action.sa_handler = plan->surviveTerm ? &reportTerm : &exitOnTerm;
    sigaction(SIGTERM, &action, nullptr);
    pid_t grandchild = plan->withGrandchild ? fork() : 0;
    if (grandchild != 0 || !plan->withGrandchild) {
        ssize_t written = write(1, &grandchild, sizeof(grandchild));
        (void)written;
    }
    for (;;)
        pause();
    return 0;
}

} // namespace

PeerProcess startPeer(int socketEnd, bool surviveTerm, bool withGrandchild)
{
    PeerProcess peer;
    int report[2];
    if (pipe(report) != 0)
        return peer;
    PeerPlan plan{surviveTerm, withGrandchild};
    KRAChildRequest request;
    request.action = &runPeer;
    request.context = &plan;
    request.stdio[0] = socketEnd;
    request.stdio[1] = report[1];
    request.stdio[2] = KRAChildRequest::kInherit;
    request.closeInChild = {report[0]};
    request.newSession = true; // a group of its own, which the grandchild shares
    request.awaitExec = false;
    int execError = 0;
    peer.pid = KRAChildLauncher::start(request, &execError);
    ::close(report[1]);
    pid_t grandchild = 0;
    if (peer.pid > 0 && read(report[0], &grandchild, sizeof(grandchild)) == sizeof(grandchild) &&
        grandchild > 0)
        peer.grandchild = grandchild;
    peer.report = report[0];
    return peer;
}

int countTermReports(int report, int expected, int milliseconds)
{
    int count = 0;
    struct pollfd wait = {report, POLLIN, 0};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (count < expected && std::chrono::steady_clock::now() < deadline) {
        if (poll(&wait, 1, 10) <= 0)
            continue;
        char mark;
        if (read(report, &mark, 1) != 1)
            break;
        count += mark == 'T';
    }
    return count;
}

bool processAlive(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text))
        return false;
    size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z' &&
           text[close + 2] != 'X';
}

bool waitGone(pid_t pid, int seconds)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (processAlive(pid)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace kratest
