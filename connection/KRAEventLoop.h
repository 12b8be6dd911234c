// The per-process event loop: select() over registered descriptors, one-second
// timers, caught signals, reaping of exited children and cross-thread wake-ups.
#pragma once

#include "common/Compiler.h"

#include "common/ConstRef.h"
#include "common/KRALock.h"
#include "connection/KRAEventHandler.h"
#include "connection/KRAIOHandler.h"
#include "connection/KRASignalQueue.h"
#include "connection/KRATimeoutHandler.h"
#include "connection/PriorityDirectQueue.h"

#include <pthread.h>
#include <signal.h>
#include <sys/select.h>

#include <atomic>
#include <ctime>
#include <map>
#include <string>
#include <vector>

// Timer order of the queue: the timer due first is on top.
struct CompNextTime {
    bool operator()(const KRATimeoutHandler* a, const KRATimeoutHandler* b) const
    {
        return a->next > b->next;
    }
};

class KRA_EXPORT KRAEventLoop : public virtual ConstRef {
public:
    explicit KRAEventLoop(const char* name);

    virtual int startLoopThread();
    virtual int stopLoopThread();
    virtual ~KRAEventLoop();

    KRAEventLoop* copy()
    {
        ConstRef::copy();
        return this;
    }

    // Descriptors, from any thread. Descriptors outside 0 .. FD_SETSIZE - 1
    // cannot be watched by select() and are refused with -1.
    int addHandler(int fd, KRAIOHandler* handler);
    int delHandler(int fd);
    int addReader(int fd);
    int addWriter(int fd);
    int delReader(int fd);
    int delWriter(int fd);
    KRAIOHandler* getHandler(int fd);
    KRAIOHandler* getHandlerLocked(int fd);

    // Timers, from any thread; a timer added twice is queued twice.
    int addHandler(KRATimeoutHandler* timer);
    int delHandler(KRATimeoutHandler* timer);

    // Signals. The first registration of a handler object installs the
    // loop's catcher for that signal.
    int addHandler(int signal, KRAEventHandler* handler);
    int delHandler(KRAEventHandler* handler);

    // Runs on the calling thread until stopLoop(), stopLoopThread(), a
    // failing select() or a broken wake-up pipe.
    void loop();
    int stopLoop();
    // Wakes the loop out of select(); 0, or -1 without a wake-up pipe.
    int notify();
    // Runs the due timers; the select time-out in seconds, -1 for none.
    long getTimeout();
    bool isLoopThread();

    static void* LoopThreadProc(void* loop);

    // The catcher installed for every signal a handler is registered for.
    static void sigEvent(int signal);
    static KRASignalQueue PendingSignals;
    static sigset_t sigset;

    // The wall clock the loop reads (time() unless a test replaces it).
    static time_t now();
    static void setTimeSource(time_t (*source)());

private:
    typedef priority_direct_queue<KRATimeoutHandler*, std::vector<KRATimeoutHandler*>, CompNextTime>
        TimerQueue;

    int makeWakePipe();
    void closeWakePipe();
    int changeSet(fd_set* set, int fd, bool add);
    void shiftTimers(time_t back);
    void dispatchSignals();
    void reapChildren();
    bool dispatchDescriptors(int ready, const fd_set& readable, const fd_set& writable, int highest,
                             int wakeRead, unsigned generation);
    bool shouldRun(unsigned generation) const;
    void run(unsigned generation);
    void loopProc();

    TimerQueue m_timers;
    KRALock m_stateLock;
    std::atomic<bool> m_stop;
    bool m_threadRunning;
    std::string m_name;
    KRALock m_timerLock;
    KRALock m_descriptorLock;
    std::map<int, KRAIOHandler*> m_ioHandlers;
    KRALock m_signalLock; // guards the signal handler table
    std::multimap<int, KRAEventHandler*> m_signalHandlers;
    time_t m_lastClock;
    fd_set m_readSet;
    fd_set m_writeSet;
    int m_highest;
    std::atomic<int> m_wakeRead;
    std::atomic<int> m_wakeWrite;
    int m_wakeSlot; // registration of m_wakeWrite with PendingSignals
    pthread_t m_loopThread;
    pthread_t m_ownerThread; // the constructing thread
    bool m_threadJoinable;   // a started thread nobody has joined or detached yet
    // Bumped by every startLoopThread(): a loop run of an older generation
    // ends, so a thread that stopped itself never runs beside its successor.
    std::atomic<unsigned> m_generation;
    unsigned m_threadGeneration;
};
