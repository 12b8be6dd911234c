// The proxy through which a routing process reaches one message endpoint:
// a queue of messages ordered by priority in front of the endpoint's
// transports, the requests outstanding on each transport, and the
// notifications that tell the owner what became of each message.
#pragma once

#include "common/Compiler.h"
// Not used here: the message-type bits that every user of an accesser tests
// come with this header.
#include "msg/KRAProtocol.h"

#include <algorithm>
#include <deque>
#include <map>
#include <stack>
#include <string>
#include <vector>

class KRAMessage;
class KRAMessageIterator;
class KRAOperator;
class KRAOpFactory;
class KRATimeoutHandler;
class KRATransport;

// The header priority of a message, 0 when absent. A smaller number is
// served earlier.
KRA_EXPORT int messagePriority(KRAMessage* message);

struct KRA_EXPORT lessPriority {
    bool operator()(KRAMessage* a, KRAMessage* b) const
    {
        return messagePriority(a) < messagePriority(b);
    }
};

// A deque whose insert keeps it ordered: each element goes behind its
// equals. The order is fixed at insertion; nothing re-sorts it later.
template <class T, class Less>
class sorted_deque : public std::deque<T> {
public:
    typename std::deque<T>::iterator insert(const T& value)
    {
        auto at = std::upper_bound(this->begin(), this->end(), value, Less());
        return std::deque<T>::insert(at, value);
    }
};

class KRA_EXPORT KRAAccesser {
public:
    // Notification codes to the owner.
    enum {
        kLost = 1,      // the transport went away with the request outstanding
        kDropped = 2,   // dropped from a full queue
        kQueued = 3,    // waiting in the queue
        kStarted = 4,   // handed to a transport after waiting
        kKilled = 5,        // lost after the runtime killed the process
        kOverLimits = 6,    // refused: it exceeds a limit of the agent
        kUnprocessable = 7, // refused: it cannot be processed (no memory, most likely)
        kCancelled = 8,     // lost after a cancellation killed the process
        kBusy = 9,          // refused: its destination's queue is full
        kLinkLost = 10,     // the link to another node ended
    };
    // Bounds of a message's priority class: heavy from kHeavyPriority up,
    // urgent from kUrgentPriority down to above kEmergencyPriority, emergency
    // from there down, normal between heavy and urgent.
    static constexpr int kHeavyPriority = 2000;
    static constexpr int kUrgentPriority = -2000;
    static constexpr int kEmergencyPriority = -10000;
    static constexpr int kCancelPriority = -6000;
    // Seconds until a process that could not start is tried again.
    static constexpr int kRestartSeconds = 3;

    explicit KRAAccesser(KRAOperator* owner);
    KRAAccesser(KRAOperator* owner, KRAOpFactory* factory);
    // Destroys the queued messages and the copies of outstanding requests.
    virtual ~KRAAccesser();

    KRAAccesser(const KRAAccesser&) = delete;
    KRAAccesser& operator=(const KRAAccesser&) = delete;

    // A message that arrived on transport; it belongs to the callee.
    virtual void handleIncoming(KRAMessage* message, KRATransport* transport);
    // message belongs to the accesser whatever the result; false: the queue
    // is full and the message was destroyed.
    virtual bool send(KRAMessage* message);
    virtual KRAMessage* receive();
    virtual void unqueue();
    virtual void transportReady(KRATransport* transport);
    virtual int init() = 0;
    virtual void disconnect(KRATransport* transport) = 0;
    // Starts the operator process on a new socket pair, the transport to it
    // registered with the owner's loop; null (nothing registered) when the
    // pair or the fork fails.
    virtual KRATransport* opStart();
    virtual void handleFinish(KRAMessage* message, KRATransport* transport);
    // 0 when a transport held a matching request, -1 otherwise; matching
    // queued messages are removed either way and their senders told (8).
    virtual int cancel(const std::string& id, const std::string& origin, KRAMessage* cancelMessage,
                       bool onlyID);
    virtual const char* getID();
    virtual void setID(const std::string& id);
    virtual void handleTimeout(KRATransport* transport);
    virtual int reconfigure() = 0;
    virtual int getState(KRAMessageIterator* cursor);
    virtual KRATransport* getFreeTransport() = 0;
    // The body of an operator process, in the child: builds the operator
    // from the factory and runs its loop until its link ends. Never returns.
    virtual void opProc();
    // The base sends the cancel message on to the process: -1 without one
    // or without a transport.
    virtual int terminate(KRAMessage* cancelMessage, KRATransport* transport);
    virtual void rememberMessage(KRAMessage* message, KRATransport* transport);
    virtual void forgetMessage(const std::string& id, const std::string& peer,
                               KRATransport* transport);
    // code 0: 8, 5 or 1 after how the transport ended.
    virtual void disconnectMessages(KRATransport* transport, int code);
    virtual bool findTransports(const std::string& id, const std::string& origin,
                                std::stack<KRATransport*>* found, bool onlyID);
    virtual int getTimeoutLimit(KRAMessage* message);
    virtual int recalculatePriority(int priority, int timeout);

    // False when the message did not stay queued (the caller keeps it).
    bool queueMessage(KRAMessage* message);
    // The first queued message, taken out of the queue; null when empty.
    KRAMessage* firstMessage();
    static bool cmpMessage(KRAMessage* stored, const std::string& id, const std::string& origin,
                           bool onlyID);
    void setQueueLimit(int limit) { m_queueLimit = limit; }
    int getQueueLimit() const { return m_queueLimit; }
    size_t getQueueSize() const { return m_queue.size(); }
    KRAOperator* getOwner() const { return m_owner; }
    // Copies of the requests outstanding on transport.
    size_t countOutstanding(KRATransport* transport) const;
    // A descriptor of the owner that the next operator process keeps
    // although the owner's loop watches it (the socket it is to serve).
    void keepInChild(int fd) { m_keptInChild.push_back(fd); }

protected:
    sorted_deque<KRAMessage*, lessPriority> m_queue;
    std::map<KRATransport*, std::vector<KRAMessage*>> m_outstanding;
    KRAOperator* m_owner;
    int m_queueLimit;
    KRAMessage* m_messageBeingSent = nullptr;
    KRAOpFactory* m_factory;
    int m_childFd = -1;

    std::vector<int> m_keptInChild;

    // The next attempt at a process that could not start: timer (the
    // accesser itself) fires on the owner's loop kRestartSeconds from now.
    // Armed once at a time; without a loop there is no next attempt.
    void armRestart(KRATimeoutHandler* timer);
    void disarmRestart(KRATimeoutHandler* timer);

private:
    bool m_restartArmed = false;
    // Copies of m_outstanding by identifier, per transport, so that an
    // answer finds its request without reading every copy outstanding. Kept
    // by remember/forget/disconnectMessages, always a part of m_outstanding:
    // where it holds fewer copies than m_outstanding (one put there some
    // other way) the copies are searched one by one.
    std::map<KRATransport*, std::multimap<std::string, KRAMessage*>> m_outstandingByID;

    void forgetIndexed(const std::string& id, const std::string& peer, KRATransport* transport,
                       std::vector<KRAMessage*>* stored);
    void forgetScanned(const std::string& id, const std::string& peer, KRATransport* transport,
                       std::vector<KRAMessage*>* stored);
    std::vector<int> descriptorsToClose(int parentEnd) const;
    void notifyOwner(KRAMessage* message, int code, const std::string& text);
    void removeQueued(const std::string& id, const std::string& origin, bool onlyID);
};

// The body of a forked operator process: runs accesser's opProc().
KRA_EXPORT int OpProc(void* accesser);
