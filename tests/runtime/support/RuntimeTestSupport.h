// The runtime's test harness: a router operator on its own loop thread that
// routes messages between the accessers its factories made and records what
// they tell it, clients on socket pairs, and an accesser whose transports
// lead to socket ends the test holds; the clock the test moves is
// support/FakeClock.h. The test operator rawop is in RawOperator.h.
#pragma once

#include "connection/KRAEventLoop.h"
#include "connection/KRATimeoutHandler.h"
#include "msg/KRAMessage.h"
#include "runtime/core/KRAAccesser.h"
#include "runtime/core/KRAOpFactory.h"
#include "runtime/core/KRAOperator.h"
#include "runtime/core/KRATransport.h"
#include "support/FakeClock.h"
#include "support/TestSupport.h"

#include <sys/types.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class KRAAccesserSingle;
class KRAIOPipe;

namespace kratest {

// The code a director gives a message its accesser refused (queue full).
constexpr int kRefused = 9;

// The error code the sender of a request gets for an accesser notification,
// as a director answers; 0 for the progress codes (3, 4).
int answerCodeFor(int notification);

// A message of the default form with these header fields, owned by the caller.
KRAMessage* newRequest(const std::string& id, int priority, int type = KRA_MSG_REQUEST,
                       const std::string& origin = "client", const std::string& target = "op");

// One notification as the router recorded it.
struct Notification {
    std::string id;
    int code;
    std::string text;
    int answer; // the error code the sender gets, 0 for progress
};

// An operator standing for a director: it hands each message to the
// accesser named by its target, records notifications and the messages no
// accesser takes, and drops a client accesser that goes away. Accessers
// (and so the forks of operator processes) are made on the loop thread,
// whose forks wait until the test's thread is parked in one of the
// fixtures' waits (support/ForkGate.h).
class TestRouter : public KRAOperator {
public:
    TestRouter();
    // Deletes the accessers on the loop thread, then waits (bounded) for the
    // operator processes they ended.
    ~TestRouter() override;

    // An accesser of factory's, under the factory's name, after its init();
    // null when init gives 0 (the accesser is kept: it retries).
    KRAAccesser* addAccesser(KRAOpFactory* factory);
    // Takes accesser under name (a client's once-accesser).
    void addAccesser(const std::string& name, KRAAccesser* accesser);
    KRAAccesser* accesser(const std::string& name);
    // Hands message to the accesser named name, on the loop thread.
    bool send(const std::string& name, KRAMessage* message);
    // The loop catches number as a director's does; the count caught.
    void catchSignal(int number);
    int caught(int number);
    // Names of client accessers that went away.
    std::vector<std::string> lost();

    // Runs the loop on a thread of its own; until then tests drive the
    // accessers from their own thread, the only one that touches them.
    void start();
    // Runs fn on the loop thread and waits for it.
    void runOnLoop(const std::function<void()>& fn);
    // Wakes the loop, so that it sees a moved clock.
    void wake();
    // The process behind accesser's transport, read on the loop thread; -1
    // while there is none.
    pid_t processOf(KRAAccesserSingle* accesser);

    // Hands message to accesser as a director does: a refusal is recorded
    // as notification 9, which the sender gets as "busy".
    bool route(KRAAccesser* accesser, KRAMessage* message);

    void handleIncoming(KRAMessage* message, KRAAccesser* accesser) override;
    void notify(KRAMessage* message, int code, const std::string& text) override;
    void disconnect(KRAAccesser* accesser) override;

    std::vector<Notification> notifications();
    std::vector<std::string> receivedIDs();
    std::vector<int> codes();
    // The notification codes recorded for id, in order.
    std::vector<int> codesFor(const std::string& id);
    // From now on the messages no accesser takes are kept, in order.
    void keepReceived() { m_keep = true; }
    // The kept messages, owned by the caller.
    std::vector<KRAMessage*> takeReceived();

private:
    class SignalCounter;

    std::mutex m_lock;
    std::vector<Notification> m_notifications;
    std::vector<std::string> m_received;
    std::vector<KRAMessage*> m_kept;
    bool m_keep = false;
    std::vector<std::string> m_lost;
    std::map<std::string, KRAAccesser*> m_accessers; // loop thread only
    std::vector<std::unique_ptr<SignalCounter>> m_signals;
    bool m_started = false;
};

// A client of the router on a socket pair: the router holds the other end
// in a once-accesser (sync 0) under the client's name. Every receive is
// bounded, so no test waits for ever.
class TestClient {
public:
    TestClient(TestRouter* router, const std::string& name);
    // Closes the client's end: the router drops the client.
    ~TestClient();

    // Writes message (taken) in the binary form.
    bool send(KRAMessage* message);
    // The next message within milliseconds, owned by the caller; null when
    // none came or the link ended.
    KRAMessage* receive(int milliseconds = 5000);
    // Sends a request for target with command in data/value and returns the
    // final answer's value ("" when none came); progress reports are counted.
    std::string call(const std::string& target, const std::string& id, const std::string& command,
                     int* progress = nullptr, int milliseconds = 5000);
    const std::string& name() const { return m_name; }
    int fd() const { return m_fd; }

private:
    std::string m_name;
    int m_fd = -1;
    KRAIOPipe* m_pipe = nullptr;
};

// A request from client with command as data/value, owned by the caller.
KRAMessage* newCommand(const std::string& id, const std::string& command,
                       const std::string& origin, const std::string& target);
// The message whose text form is text, owned by the caller; a text that
// does not parse stops the program.
KRAMessage* fromText(const std::string& text);
// data/value of message, "" without one.
std::string valueOf(KRAMessage* message, const std::string& path = "value");

// The test's end of an accesser's socket, read and written in the binary
// form; every read is bounded.
class Peer {
public:
    explicit Peer(int fd);
    ~Peer();
    // Bytes the pipe read along with an earlier message count as well.
    bool readable(int milliseconds);
    // The next message, owned by the caller; null when none came in time.
    KRAMessage* message(int milliseconds = 5000);
    // The identifier of the next message; "" when none came in time.
    std::string next(int milliseconds = 5000);
    // Takes message; false when it could not be written.
    bool write(KRAMessage* message);

private:
    int m_fd;
    KRAIOPipe* m_pipe;
};

// ---- loops of the tests' own
// Runs fn on loop's thread and waits for it; false when the loop did not
// run it within milliseconds (it stopped).
bool runOnLoopThread(KRAEventLoop* loop, const std::function<void()>& fn, int milliseconds);
// ---- end of loops of the tests' own

// Polls condition until it holds or milliseconds pass, parked between looks.
template <class Condition>
bool within(int milliseconds, Condition condition)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        Parked parked;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// True once router recorded notification code for id (within 5 s).
bool notified(TestRouter& router, const std::string& id, int code);

// A factory for tests: registers only when asked to, and a registered one
// leaves the vocabulary when it ends, so a factory on a test's stack leaves
// no dangling entry for the later cases of the whole-program run.
class TestFactory : public KRAOpFactory {
public:
    explicit TestFactory(const std::string& name) : KRAOpFactory(name) {}
    TestFactory(const std::string& name, int queueLimit) : KRAOpFactory(name, queueLimit) {}
    ~TestFactory() override;
    KRAOperator* newOperator() override { return nullptr; }
    KRAAccesser* newAccesser(KRAOperator* owner) override;
};

// A transport whose kill marks the test sets without signalling anyone.
class TestTransport : public KRATransport {
public:
    using KRATransport::KRATransport;
    void markKilled(bool cancelled)
    {
        m_killed = true;
        m_cancelled = cancelled;
    }
};

// An accesser whose transports the test makes: each leads to a socket end
// the test holds (peerFd), optionally with a process behind it.
class TestAccesser : public KRAAccesser {
public:
    explicit TestAccesser(KRAOperator* owner, KRAOpFactory* factory = nullptr);
    ~TestAccesser() override;

    int init() override { return 0; }
    int reconfigure() override { return 0; }
    // A new transport on a fresh socket pair, free for the next message.
    TestTransport* opStart() override;
    KRATransport* getFreeTransport() override;
    void disconnect(KRATransport* transport) override;
    void transportReady(KRATransport* transport) override;

    // The test's end of transport's socket (owned by the accesser).
    int peerFd(KRATransport* transport);
    // Closes the test's end once a peer process holds it, so that the
    // process's exit ends the socket.
    void handOverPeer(KRATransport* transport);
    // Hands out transport again when the queue asks for one.
    void setFree(KRATransport* transport);
    int disconnects() const { return m_disconnects; }
    size_t transports() const { return m_transports.size(); }

private:
    struct Link {
        KRATransport* transport;
        int peer;
        bool free;
    };
    std::vector<Link> m_transports;
    int m_disconnects = 0;
};

// A child in a group of its own, holding socketEnd, with a grandchild in
// the same group when asked. Each of them writes "T" to report on every
// SIGTERM; one that survives SIGTERM keeps running after it.
struct PeerProcess {
    pid_t pid = -1;
    pid_t grandchild = -1;
    int report = -1; // read end; the caller closes it
};
PeerProcess startPeer(int socketEnd, bool surviveTerm, bool withGrandchild);
// The SIGTERM reports that arrive within milliseconds.
int countTermReports(int report, int expected, int milliseconds);

// True while pid names a live process (not a zombie), read from /proc.
bool processAlive(pid_t pid);
// Waits up to seconds for pid to stop being alive.
bool waitGone(pid_t pid, int seconds);

} // namespace kratest
