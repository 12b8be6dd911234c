/*
 * Implements the runtime test harness. TestRouter keeps its accessers on its own event loop, and
 * test-thread access to them goes through runOnLoop, which wraps a function in an immediately due
 * timer and waits for it while parked. Messages from accessers are either forwarded to the
 * accesser named by their target or recorded and optionally kept. Notifications and refusals are
 * recorded under a mutex so tests can read them from their thread. TestClient and Peer speak the
 * binary message form over socket pairs, TestAccesser hands out transports on socket pairs, and
 * startPeer starts marker processes whose SIGTERM reports arrive on a pipe.
 */
#include "runtime/support/RuntimeTestSupport.h"

#include "common/internal/ChildLauncher.h"
#include "connection/KRAIOPipe.h"
#include "msg/KRAMessageIterator.h"
#include "msg/KRAMsgFactory.h"
#include "runtime/core/KRAAccesserOnce.h"
#include "runtime/core/KRAAccesserPool.h"
#include "runtime/core/KRAAccesserSingle.h"

#include <dirent.h>
#include <fcntl.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

namespace kratest {

// Notification codes not listed here, such as the progress ones, give 0; kRefused is the router's
// own code 9 and is answered as 305.
int answerCodeFor(int notification)
{
    switch (notification) {
    case KRAAccesser::kLost: return 304;
    case KRAAccesser::kDropped: return 306;
    case KRAAccesser::kKilled: return 307;
    case KRAAccesser::kCancelled: return 311;
    case KRAAccesser::kLinkLost: return 312;
    case kRefused: return 305;
    default: return 0;
    }
}

KRAMessage* newRequest(const std::string& id, int priority, int type, const std::string& origin,
                       const std::string& target)
{
    // The caller owns the result and must destroy it or hand it to something that takes it.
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
    // set(0, 0) makes the timer due at once, so the loop calls timeoutEvent on the pass after it
    // is notified.
    explicit LoopCall(const std::function<void()>& fn) : m_fn(fn) { set(0, 0); }
    void timeoutEvent(long, unsigned int) override
    {
        // The promise is set only after fn returns, so the waiting thread sees everything fn did.
        m_fn();
        m_done.set_value();
    }
    // A promise hands out its future once; callers take it before adding the handler to the loop.
    std::future<void> done() { return m_done.get_future(); }

private:
    std::function<void()> m_fn;
    std::promise<void> m_done;
};

} // namespace

// ---- loops of the tests' own
bool runOnLoopThread(KRAEventLoop* loop, const std::function<void()>& fn, int milliseconds)
{
    // call lives on this stack frame, so it is removed from the loop before returning, whether or
    // not it ran in time.
    LoopCall call(fn);
    std::future<void> done = call.done();
    loop->addHandler(&call);
    loop->notify();
    bool ran;
    {
        // While parked, forks made on the loop thread may go ahead, so a loop call that forks can
        // finish during this wait.
        Parked parked;
        ran = done.wait_for(std::chrono::milliseconds(milliseconds)) == std::future_status::ready;
    }
    loop->delHandler(&call);
    return ran;
}
// ---- end of loops of the tests' own

TestRouter::TestRouter() : KRAOperator("router")
{
    KRAEventLoop* loop = new KRAEventLoop("router");
    setLoop(loop);
    loop->destroy();
}

class TestRouter::SignalCounter : public KRAEventHandler {
public:
    // process() runs on the loop thread for each caught signal; count is atomic because caught()
    // reads it from the test thread.
    explicit SignalCounter(int signal) : number(signal) {}
    void process() override { ++count; }
    const int number;
    std::atomic<int> count{0};
};

TestRouter::~TestRouter()
{
    // Pids are collected while the accessers still exist, since deleting an accesser ends its
    // transports; the waits happen only after the loop thread has stopped.
    std::vector<pid_t> processes;
    runOnLoop([this, &processes] {
        for (auto& entry : m_accessers) {
            auto* single = dynamic_cast<KRAAccesserSingle*>(entry.second);
            // A single accesser contributes only when it has a transport with a positive pid;
            // every transport of a pool is taken as it is.
            if (single && single->getTransport() && single->getTransport()->getPid() > 0)
                processes.push_back(single->getTransport()->getPid());
            if (auto* pool = dynamic_cast<KRAAccesserPool*>(entry.second))
                for (KRATransport* transport : pool->transports())
                    processes.push_back(transport->getPid());
            delete entry.second;
        }
        m_accessers.clear();
        for (KRAMessage* kept : m_kept)
            kept->destroy();
        m_kept.clear();
        for (auto& counter : m_signals) {
            m_loop->delHandler(counter.get());
            signal(counter->number, SIG_DFL); // the catcher outlives its handlers
        }
    });
    // The loop thread is stopped only if start() succeeded; without it, runOnLoop ran everything
    // inline.
    if (m_started)
        m_loop->stopLoopThread();
    // Each process sees the end of its link and exits; one that does not
    // is killed, so that no test leaves one behind.
    for (pid_t pid : processes) {
        int status = 0;
        // Each process gets up to 5000 ms to exit on its own and then SIGKILL with a 2000 ms
        // bound.
        if (KRAChildLauncher::wait(pid, 5000, &status) == KRAChildLauncher::kRunning)
            KRAChildLauncher::end(pid, {SIGKILL}, 2000, &status);
    }
}

KRAAccesser* TestRouter::addAccesser(KRAOpFactory* factory)
{
    KRAAccesser* made = nullptr;
    int started = 0;
    // Construction, registration under the factory's ID and init happen in one loop call, so the
    // loop never sees a half-added accesser; the map keeps it even when init returns 0.
    runOnLoop([&] {
        made = factory->newAccesser(this);
        m_accessers[factory->getID()] = made;
        started = made->init();
    });
    return started ? made : nullptr;
}

void TestRouter::addAccesser(const std::string& name, KRAAccesser* accesser)
{
    runOnLoop([&] {
        // The name becomes both the accesser's ID and the map key, so a message whose target is
        // that name reaches it.
        accesser->setID(name);
        m_accessers[name] = accesser;
    });
}

KRAAccesser* TestRouter::accesser(const std::string& name)
{
    KRAAccesser* found = nullptr;
    runOnLoop([&] {
        auto entry = m_accessers.find(name);
        found = entry == m_accessers.end() ? nullptr : entry->second;
    });
    return found;
}

bool TestRouter::send(const std::string& name, KRAMessage* message)
{
    bool taken = false;
    runOnLoop([&] {
        auto entry = m_accessers.find(name);
        // A message for an unknown name is destroyed and false is returned; otherwise route
        // decides and records any refusal.
        if (entry == m_accessers.end())
            message->destroy();
        else
            taken = route(entry->second, message);
    });
    return taken;
}

void TestRouter::catchSignal(int number)
{
    // The unique_ptr owns the counter, so its address stays valid when m_signals grows;
    // registration happens on the loop thread.
    m_signals.push_back(std::make_unique<SignalCounter>(number));
    SignalCounter* counter = m_signals.back().get();
    runOnLoop([&] { m_loop->addHandler(number, counter); });
}

int TestRouter::caught(int number)
{
    int count = 0;
    // Sums every counter for number, so catching one signal twice counts it in both counters.
    for (auto& counter : m_signals)
        if (counter->number == number)
            count += counter->count.load();
    return count;
}

std::vector<std::string> TestRouter::lost()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_lost;
}

void TestRouter::disconnect(KRAAccesser* accesser)
{
    // A known accesser is recorded under its name, erased and deleted here without reaching the
    // base class; any other accesser goes to KRAOperator::disconnect.
    for (auto entry = m_accessers.begin(); entry != m_accessers.end(); ++entry) {
        if (entry->second != accesser)
            continue;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_lost.push_back(entry->first);
        }
        m_accessers.erase(entry);
        delete accesser;
        return;
    }
    KRAOperator::disconnect(accesser);
}

void TestRouter::start()
{
    // m_started is set only when startLoopThread returns 0; on failure runOnLoop keeps running
    // functions inline.
    m_started = m_loop->startLoopThread() == 0;
}

void TestRouter::runOnLoop(const std::function<void()>& fn)
{
    // Before start, or after a failed start, fn runs on the caller's thread.
    if (!m_started) {
        fn();
        return;
    }
    LoopCall call(fn);
    std::future<void> done = call.done();
    m_loop->addHandler(&call);
    m_loop->notify();
    {
        Parked parked;
        // The wait has no bound, unlike runOnLoopThread.
        done.wait();
    }
    m_loop->delHandler(&call);
}

void TestRouter::wake()
{
    // Returning only once the loop has run the empty function means the woken pass has taken
    // place.
    runOnLoop([] {});
}

pid_t TestRouter::processOf(KRAAccesserSingle* accesser)
{
    pid_t pid = -1;
    runOnLoop([&] {
        if (accesser->getTransport())
            pid = accesser->getTransport()->getPid();
    });
    return pid;
}

bool TestRouter::route(KRAAccesser* accesser, KRAMessage* message)
{
    std::string id;
    message->getID(&id);
    // The id is read before send, because a send that succeeds takes the message.
    if (accesser->send(message))
        return true;
    std::lock_guard<std::mutex> guard(m_lock);
    // The refusal is recorded with answer 305 from answerCodeFor.
    m_notifications.push_back(Notification{id, kRefused, std::string(), answerCodeFor(kRefused)});
    return false;
}

void TestRouter::handleIncoming(KRAMessage* message, KRAAccesser* accesser)
{
    // A message whose target names another accesser is forwarded; one aimed at the accesser it
    // came from, or at no known name, is recorded as received.
    auto destination = m_accessers.find(message->getTarget());
    if (destination != m_accessers.end() && destination->second != accesser) {
        route(destination->second, message);
        return;
    }
    std::string id;
    message->getID(&id);
    std::lock_guard<std::mutex> guard(m_lock);
    m_received.push_back(id);
    // Kept messages belong to m_kept until takeReceived hands them out or the destructor destroys
    // them.
    if (m_keep)
        m_kept.push_back(message);
    else
        message->destroy();
}

std::vector<KRAMessage*> TestRouter::takeReceived()
{
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<KRAMessage*> taken;
    // The swap hands over ownership and leaves m_kept empty, so each kept message is returned only
    // once.
    taken.swap(m_kept);
    return taken;
}

Peer::Peer(int fd) : m_fd(fd), m_pipe(new KRAIOPipe())
{
    // One descriptor serves for both reading and writing.
    m_pipe->attach(fd, fd);
    m_pipe->setMessageType(true);
}

Peer::~Peer()
{
    m_pipe->close(0);
    m_pipe->destroy();
}

bool Peer::readable(int milliseconds)
{
    // Bytes already buffered from an earlier read are checked first, because polling the
    // descriptor would not see them.
    return m_pipe->getReadLength() > 0 || pollReady(m_fd, POLLIN, milliseconds);
}

KRAMessage* Peer::message(int milliseconds)
{
    if (!readable(milliseconds))
        return nullptr;
    KRAMessage* message = nullptr;
    // A non-zero readMessage result gives null, the same as a timeout.
    if (m_pipe->readMessage(message) != 0)
        return nullptr;
    return message;
}

std::string Peer::next(int milliseconds)
{
    KRAMessage* got = message(milliseconds);
    std::string id;
    if (got) {
        got->getID(&id);
        got->destroy();
    }
    return id;
}

bool Peer::write(KRAMessage* message)
{
    return m_pipe->writeMessage(message) == 0;
}

bool notified(TestRouter& router, const std::string& id, int code)
{
    // Checks a fresh copy of the notifications every 5 ms for up to 5 s; code is compared with the
    // notification code, not the answer code.
    return within(5000, [&] {
        for (const Notification& n : router.notifications())
            if (n.id == id && n.code == code)
                return true;
        return false;
    });
}

void TestRouter::notify(KRAMessage* message, int code, const std::string& text)
{
    std::string id;
    message->getID(&id);
    std::lock_guard<std::mutex> guard(m_lock);
    // The answer is worked out when the notification is recorded; kDropped, for example, is stored
    // with 306.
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

std::vector<int> TestRouter::codesFor(const std::string& id)
{
    std::vector<int> result;
    // Filters a copy, so the lock is not held while filtering.
    for (const Notification& n : notifications())
        if (n.id == id)
            result.push_back(n.code);
    return result;
}

std::vector<int> TestRouter::codes()
{
    std::vector<int> result;
    for (const Notification& n : notifications())
        result.push_back(n.code);
    return result;
}

TestFactory::~TestFactory()
{
    // remove drops every entry equal to this, so later cases never find a destroyed factory.
    if (OpVocabulary)
        OpVocabulary->erase(std::remove(OpVocabulary->begin(), OpVocabulary->end(), this),
                            OpVocabulary->end());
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
        // The test's end is closed after the transport, unless handOverPeer already closed it and
        // set it to -1.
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
    // ends[0] goes to the transport and ends[1] stays with the test as peerFd; the link starts
    // free, so getFreeTransport can hand it out next.
    TestTransport* transport = new TestTransport(ends[0], this);
    m_transports.push_back(Link{transport, ends[1], true});
    return transport;
}

KRATransport* TestAccesser::getFreeTransport()
{
    // Hands out the first free link in creation order and marks it taken; only setFree makes it
    // free again.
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
    // Every call is counted, even for a transport that is not listed; disconnectMessages runs
    // while the link still exists, and transport->disconnect runs last.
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
        // Setting peer to -1 marks the end as handed over, so neither the destructor nor
        // disconnect closes it again.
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

TestClient::TestClient(TestRouter* router, const std::string& name) : m_name(name)
{
    int ends[2];
    // SOCK_CLOEXEC closes both ends in any process that execs; on failure m_pipe stays null and
    // send and receive fail at once.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return;
    m_fd = ends[0];
    m_pipe = new KRAIOPipe();
    m_pipe->attach(m_fd, m_fd);
    m_pipe->setMessageType(true);
    int routerEnd = ends[1];
    KRAAccesser* once = nullptr;
    // The once-accesser is built on the loop thread, then registered under the client's name so
    // that replies addressed to it reach this socket.
    router->runOnLoop([&] { once = new KRAAccesserOnce(routerEnd, router, 0); });
    router->addAccesser(name, once);
}

TestClient::~TestClient()
{
    if (m_pipe) {
        m_pipe->close(0);
        m_pipe->destroy();
    }
}

bool TestClient::send(KRAMessage* message)
{
    return m_pipe && m_pipe->writeMessage(message) == 0;
}

KRAMessage* TestClient::receive(int milliseconds)
{
    if (!m_pipe)
        return nullptr;
    // The pipe may hold the next message already, read along with the last.
    if (m_pipe->getReadLength() == 0 && !pollReady(m_fd, POLLIN, milliseconds))
        return nullptr;
    KRAMessage* message = nullptr;
    if (m_pipe->readMessage(message) != 0)
        return nullptr;
    return message;
}

std::string TestClient::call(const std::string& target, const std::string& id,
                             const std::string& command, int* progress, int milliseconds)
{
    // A failed send returns "", the same as a timeout; m_name is the origin, so answers come back
    // to this client.
    if (!send(newCommand(id, command, m_name, target)))
        return "";
    for (;;) {
        KRAMessage* message = receive(milliseconds);
        if (!message)
            return "";
        int type = 0;
        message->getType(&type);
        // A type with the KRA_MSG_MORE bit set is a progress report: it is counted and discarded,
        // and the next read gets a full timeout of its own.
        if (type & KRA_MSG_MORE) {
            if (progress)
                ++*progress;
            message->destroy();
            continue;
        }
        std::string value = valueOf(message);
        message->destroy();
        return value;
    }
}

KRAMessage* newCommand(const std::string& id, const std::string& command,
                       const std::string& origin, const std::string& target)
{
    KRAMessage* message = newRequest(id, 0, KRA_MSG_REQUEST, origin, target);
    KRAMessageIteratorPtr cursor(message->newIterator());
    // The data node is created empty and then given value, so valueOf reads the command back from
    // data/value.
    cursor->newChild("data", "");
    cursor->putValue(command, "value");
    return message;
}

KRAMessage* fromText(const std::string& text)
{
    KRAMessage* message = KRAMsgFactory::createNew();
    // The text is copied into a NUL-terminated buffer because fromText takes a char pointer.
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    // The bench links this file without a test framework: a text the
    // caller wrote wrong stops the run.
    if (!message || message->fromText(buffer.data()) != 0) {
        fprintf(stderr, "unparsable test packet: %s\n", text.c_str());
        abort();
    }
    return message;
}

std::string valueOf(KRAMessage* message, const std::string& path)
{
    std::string value;
    KRAMessageIteratorPtr cursor(message->newIterator());
    // Any failure gives "", whether there is no iterator, no /data node or no value at path, so an
    // empty value and a missing one look the same.
    if (!cursor || cursor->seek("/data") != 0 || cursor->getValue(&value, path) != 0)
        return "";
    return value;
}

namespace {

struct PeerPlan {
    bool surviveTerm;
    bool withGrandchild;
};

void reportTerm(int)
{
    // write to descriptor 1, which is the report pipe, is async-signal-safe; its result is
    // ignored.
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
    // With a grandchild, fork returns the grandchild's pid in the child and 0 in the grandchild,
    // so only the child writes and the parent reads exactly one pid; without one, 0 is written.
    // Both processes then pause with the same handler and the same stdout.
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
    // If pipe fails, the returned peer keeps pid, grandchild and report at -1.
    if (pipe(report) != 0)
        return peer;
    PeerPlan plan{surviveTerm, withGrandchild};
    KRAChildRequest request;
    request.action = &runPeer;
    request.context = &plan;
    // stdin is the socket end and stdout is the report pipe's write end; the read end is closed in
    // the child, so only the test reads the pipe.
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
    // Blocks until the child has written its pid word; a short read or a pid of 0 leaves
    // grandchild at -1.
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
    // Polls in 10 ms steps until expected reports arrive or the deadline passes; end-of-file or an
    // error stops early, and bytes other than 'T' are read but not counted.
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
    // The state letter follows the last ')' and a space, because the name in parentheses may
    // itself contain ')' or spaces; Z and X count as not alive.
    size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z' &&
           text[close + 2] != 'X';
}

bool waitGone(pid_t pid, int seconds)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // Checks every 5 ms and returns true as soon as processAlive is false; past the deadline it
    // returns false.
    while (processAlive(pid)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace kratest
