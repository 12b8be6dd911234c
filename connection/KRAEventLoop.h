// The per-process event loop: readiness of registered descriptors (epoll by
// default, select() as the alternative back end), one-second timers, caught
// signals, reaping of exited children and cross-thread wake-ups.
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

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Timer order of the queue: the timer due first is on top.
struct CompNextTime {
    bool operator()(const KRATimeoutHandler* a, const KRATimeoutHandler* b) const
    {
        return a->next > b->next;
    }
};

class EventBackend;

class KRA_EXPORT KRAEventLoop : public virtual ConstRef {
public:
    // How the loop waits for ready descriptors. Epoll watches any descriptor
    // the process may open; select() only those below FD_SETSIZE. Both call
    // the handlers of one turn by descriptor, reads before writes.
    enum class Backend { Epoll, Select };

    // The default back end is epoll, or select() when the environment
    // variable KRA_EVENT_BACKEND is "select" or epoll is not available.
    explicit KRAEventLoop(const char* name);
    KRAEventLoop(const char* name, Backend backend);

    virtual int startLoopThread();
    virtual int stopLoopThread();
    virtual ~KRAEventLoop();

    KRAEventLoop* copy()
    {
        ConstRef::copy();
        return this;
    }

    Backend getBackend() const { return m_backendKind; }

    // Descriptors, from any thread. Negative descriptors are refused with -1,
    // and so are descriptors from FD_SETSIZE on with the select() back end;
    // with epoll, watching a descriptor that is not open fails with -1.
    //
    // Removal from a thread other than the one running the loop returns only
    // once no callback of the removed handler runs and none will start: the
    // caller may then destroy the handler. The caller must not hold a lock
    // that such a callback takes. Removal from the loop thread, inside a
    // callback or not, returns at once; no callback of the handler starts
    // after it.
    int addHandler(int fd, KRAIOHandler* handler);
    int delHandler(int fd);
    int addReader(int fd);
    int addWriter(int fd);
    int delReader(int fd);
    int delWriter(int fd);
    KRAIOHandler* getHandler(int fd);
    KRAIOHandler* getHandlerLocked(int fd);

    // Forking without exec. The descriptors a child forked from this process
    // must close before it runs code of its own: every watched descriptor,
    // the wake-up pipe, the back end's own and those marked below. The
    // child then calls releaseAfterFork() on its copy of the loop, which
    // forgets them (no removal from the epoll set the parent shares) and
    // the process's pending signals, running no handler and taking no lock.
    std::vector<int> descriptorsForChild();
    void releaseAfterFork();
    // Descriptors the loop does not watch that no forked child may keep
    // (links of the parent alone); unmark before closing them.
    void markNotInherited(int fd);
    void unmarkNotInherited(int fd);

    // Timers, from any thread; a timer added twice is queued twice. Removal
    // waits for a running timeoutEvent() of the timer as descriptor removal
    // does (see above): after it returns the timer may be destroyed.
    int addHandler(KRATimeoutHandler* timer);
    int delHandler(KRATimeoutHandler* timer);

    // Signals. The first registration of a handler object installs the
    // loop's catcher for that signal.
    int addHandler(int signal, KRAEventHandler* handler);
    int delHandler(KRAEventHandler* handler);

    // Runs on the calling thread until stopLoop(), stopLoopThread(), a
    // failing wait for descriptors (select() fails on a descriptor closed
    // while watched) or a broken wake-up pipe.
    void loop();
    int stopLoop();
    // Wakes the loop out of its wait; 0, or -1 without a wake-up pipe.
    int notify();
    // Runs the due timers; the wait's time-out in seconds, -1 for none.
    long getTimeout();
    bool isLoopThread();

    static void* LoopThreadProc(void* loop);

    // The catcher installed for every signal a handler is registered for.
    static void sigEvent(int signal);
    static KRASignalQueue PendingSignals;
    static sigset_t sigset;

    // The wall clock the loop's timers read.
    static time_t now();

private:
    typedef priority_direct_queue<KRATimeoutHandler*, std::vector<KRATimeoutHandler*>, CompNextTime>
        TimerQueue;

    void makeBackend(Backend backend);
    int makeWakePipe();
    void closeWakePipe();
    int changeWatch(int fd, unsigned events, bool add);
    void shiftTimers(time_t back);
    bool dispatchSignals();
    void prepareReaping();
    void reapChildren();
    bool drainIfReady(int wakeRead);
    bool dispatchDescriptors(int wakeRead, unsigned generation);
    KRAIOHandler* beginIOCallback(int fd);
    void endCallback();
    void waitForCallback(int fd, KRAIOHandler* handler, KRATimeoutHandler* timer);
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
    // The handler of each descriptor by its number (null: none), as the
    // numbers are small and dense: a lookup per event costs no tree walk.
    std::vector<KRAIOHandler*> m_ioHandlers;
    std::vector<int> m_notInherited; // under m_descriptorLock
    // The callback running on the dispatching thread, set under the lock of
    // its table (m_descriptorLock or m_timerLock) by the lookup that starts
    // it; removal from other threads waits on m_callbackEnded until it ends.
    struct RunningCallback {
        int fd = -1;
        KRAIOHandler* handler = nullptr;
        KRATimeoutHandler* timer = nullptr;
        pthread_t thread;
        bool active = false;
    };
    std::mutex m_callbackLock;
    std::condition_variable m_callbackEnded;
    RunningCallback m_running; // under m_callbackLock
    KRALock m_signalLock;      // guards the signal handler table
    std::multimap<int, KRAEventHandler*> m_signalHandlers;
    time_t m_lastClock;
    Backend m_backendKind;
    std::unique_ptr<EventBackend> m_backend; // changed under m_descriptorLock
    bool m_reapEveryTurn;                    // SIGCHLD is caught by someone else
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
