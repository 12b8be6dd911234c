#include "connection/KRAEventLoop.h"

#include "common/FileDescriptors.h"
#include "common/internal/Clock.h"
#include "common/internal/ReapedChildren.h"
#include "connection/internal/EventBackend.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>

KRASignalQueue KRAEventLoop::PendingSignals;
sigset_t KRAEventLoop::sigset;

namespace {

KRAEventLoop::Backend defaultBackend()
{
    const char* chosen = getenv("KRA_EVENT_BACKEND");
    return chosen && strcmp(chosen, "select") == 0 ? KRAEventLoop::Backend::Select
                                                   : KRAEventLoop::Backend::Epoll;
}

} // namespace

time_t KRAEventLoop::now()
{
    return kracommon_clock::now();
}

void KRAEventLoop::sigEvent(int signal)
{
    PendingSignals.push(signal);
}

KRAEventLoop::KRAEventLoop(const char* name) : KRAEventLoop(name, defaultBackend())
{}

KRAEventLoop::KRAEventLoop(const char* name, Backend backend)
    : m_stop(false), m_threadRunning(false), m_name(name ? name : ""), m_lastClock(0),
      m_backendKind(backend), m_reapEveryTurn(false), m_wakeRead(-1), m_wakeWrite(-1),
      m_wakeSlot(-1), m_loopThread(pthread_self()), m_ownerThread(pthread_self()),
      m_threadJoinable(false), m_generation(0), m_threadGeneration(0)
{
    makeBackend(backend);
    makeWakePipe();
}

void KRAEventLoop::makeBackend(Backend backend)
{
    if (backend == Backend::Epoll)
        m_backend = EventBackend::makeEpoll();
    if (!m_backend) {
        m_backend = EventBackend::makeSelect();
        m_backendKind = Backend::Select;
    }
}

KRAEventLoop::~KRAEventLoop()
{
    if (m_threadJoinable) {
        // Only the thread itself can drop the last reference while it runs.
        if (pthread_equal(m_loopThread, pthread_self()))
            pthread_detach(m_loopThread);
        else
            pthread_join(m_loopThread, nullptr);
    }
    closeWakePipe();
}

// Makes the wake-up pipe; called by the constructor and, when that failed,
// by startLoopThread() under the descriptor lock.
int KRAEventLoop::makeWakePipe()
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return -1;
    // The read end is watched like any descriptor, so it must fit the back end.
    if (set_blocking(ends[0], 0) != 0 || set_blocking(ends[1], 0) != 0 ||
        m_backend->add(ends[0], EventBackend::kRead) != 0) {
        close(ends[0]);
        close(ends[1]);
        return -1;
    }
    m_wakeRead = ends[0];
    m_wakeWrite = ends[1];
    m_wakeSlot = PendingSignals.addWakeTarget(ends[1]);
    return 0;
}

void KRAEventLoop::closeWakePipe()
{
    PendingSignals.removeWakeTarget(m_wakeSlot);
    m_wakeSlot = -1;
    int readEnd = m_wakeRead.exchange(-1);
    int writeEnd = m_wakeWrite.exchange(-1);
    if (readEnd >= 0) {
        m_backend->remove(readEnd, EventBackend::kRead | EventBackend::kWrite);
        close(readEnd);
    }
    if (writeEnd >= 0)
        close(writeEnd);
}

// ---- descriptors ----

std::vector<int> KRAEventLoop::descriptorsForChild()
{
    KRALockGuard guard(m_descriptorLock);
    std::vector<int> fds(m_notInherited);
    for (size_t fd = 0; fd < m_ioHandlers.size(); ++fd)
        if (m_ioHandlers[fd])
            fds.push_back(static_cast<int>(fd));
    for (int own : {m_wakeRead.load(), m_wakeWrite.load(), m_backend ? m_backend->descriptor() : -1})
        if (own >= 0)
            fds.push_back(own);
    return fds;
}

void KRAEventLoop::releaseAfterFork()
{
    m_stop = true;
    m_threadRunning = false;
    m_threadJoinable = false; // the loop thread did not come along
    PendingSignals.resetAfterFork();
    m_wakeSlot = -1;
    m_wakeRead = -1;
    m_wakeWrite = -1;
    if (m_backend)
        m_backend->abandon();
    m_ioHandlers.clear();
    m_notInherited.clear();
}

void KRAEventLoop::markNotInherited(int fd)
{
    KRALockGuard guard(m_descriptorLock);
    if (fd >= 0 && std::find(m_notInherited.begin(), m_notInherited.end(), fd) == m_notInherited.end())
        m_notInherited.push_back(fd);
}

void KRAEventLoop::unmarkNotInherited(int fd)
{
    KRALockGuard guard(m_descriptorLock);
    m_notInherited.erase(std::remove(m_notInherited.begin(), m_notInherited.end(), fd),
                         m_notInherited.end());
}

int KRAEventLoop::addHandler(int fd, KRAIOHandler* handler)
{
    if (!m_backend->accepts(fd) || !handler)
        return -1;
    KRALockGuard guard(m_descriptorLock);
    if (static_cast<size_t>(fd) >= m_ioHandlers.size())
        m_ioHandlers.resize(static_cast<size_t>(fd) + 1, nullptr);
    if (!m_ioHandlers[fd])
        m_ioHandlers[fd] = handler; // an existing entry stays
    return 0;
}

int KRAEventLoop::delHandler(int fd)
{
    if (!m_backend->accepts(fd))
        return -1;
    delReader(fd);
    delWriter(fd);
    KRAIOHandler* removed = nullptr;
    {
        KRALockGuard guard(m_descriptorLock);
        if (static_cast<size_t>(fd) < m_ioHandlers.size()) {
            removed = m_ioHandlers[fd];
            m_ioHandlers[fd] = nullptr;
        }
    }
    waitForCallback(fd, removed, nullptr);
    return 0;
}

// The handler of fd, marked as running, for a callback about to start on this
// thread; null when fd has none. Marked under the table's lock, so that a
// removal either comes first (no callback) or sees the mark (and waits).
KRAIOHandler* KRAEventLoop::beginIOCallback(int fd)
{
    KRALockGuard guard(m_descriptorLock);
    KRAIOHandler* handler = getHandlerLocked(fd);
    if (handler) {
        std::lock_guard<std::mutex> running(m_callbackLock);
        m_running.fd = fd;
        m_running.handler = handler;
        m_running.timer = nullptr;
        m_running.thread = pthread_self();
        m_running.active = true;
    }
    return handler;
}

void KRAEventLoop::endCallback()
{
    {
        std::lock_guard<std::mutex> running(m_callbackLock);
        m_running.active = false;
        m_running.handler = nullptr;
        m_running.timer = nullptr;
        m_running.fd = -1;
    }
    m_callbackEnded.notify_all();
}

// Returns once no callback of the removed descriptor, handler or timer runs,
// unless the caller is the thread running it (a callback removing itself or
// its neighbours), which must not wait for itself.
void KRAEventLoop::waitForCallback(int fd, KRAIOHandler* handler, KRATimeoutHandler* timer)
{
    std::unique_lock<std::mutex> running(m_callbackLock);
    auto busy = [&]() {
        if (!m_running.active || pthread_equal(m_running.thread, pthread_self()))
            return false;
        return (fd >= 0 && m_running.fd == fd) || (handler && m_running.handler == handler) ||
               (timer && m_running.timer == timer);
    };
    m_callbackEnded.wait(running, [&]() { return !busy(); });
}

// select() works on copies of its sets: the loop is woken to take the new
// ones. Epoll's kernel set changes under a running wait by itself.
int KRAEventLoop::changeWatch(int fd, unsigned events, bool add)
{
    int result;
    {
        KRALockGuard guard(m_descriptorLock);
        result = add ? m_backend->add(fd, events) : m_backend->remove(fd, events);
    }
    if (result != 0)
        return -1;
    if (m_backendKind == Backend::Select)
        return notify();
    return 0;
}

int KRAEventLoop::addReader(int fd)
{
    return changeWatch(fd, EventBackend::kRead, true);
}

int KRAEventLoop::addWriter(int fd)
{
    return changeWatch(fd, EventBackend::kWrite, true);
}

int KRAEventLoop::delReader(int fd)
{
    return changeWatch(fd, EventBackend::kRead, false);
}

int KRAEventLoop::delWriter(int fd)
{
    return changeWatch(fd, EventBackend::kWrite, false);
}

KRAIOHandler* KRAEventLoop::getHandler(int fd)
{
    KRALockGuard guard(m_descriptorLock);
    return getHandlerLocked(fd);
}

KRAIOHandler* KRAEventLoop::getHandlerLocked(int fd)
{
    return fd >= 0 && static_cast<size_t>(fd) < m_ioHandlers.size() ? m_ioHandlers[fd] : nullptr;
}

// ---- timers ----

int KRAEventLoop::addHandler(KRATimeoutHandler* timer)
{
    if (!timer)
        return -1;
    {
        KRALockGuard guard(m_timerLock);
        timer->next = timer->start != 0 ? timer->start : now() + timer->period;
        m_timers.push(timer);
    }
    return notify();
}

int KRAEventLoop::delHandler(KRATimeoutHandler* timer)
{
    {
        KRALockGuard guard(m_timerLock);
        m_timers.erase(timer);
    }
    waitForCallback(-1, nullptr, timer);
    return 0;
}

// The clock went back: every due time moves back by the same step, so that
// no timer fires early or late. A timer queued twice is moved once.
void KRAEventLoop::shiftTimers(time_t back)
{
    std::set<KRATimeoutHandler*> moved;
    for (KRATimeoutHandler* timer : m_timers.entries()) {
        if (moved.insert(timer).second)
            timer->next -= back;
    }
    m_timers.reorder();
}

long KRAEventLoop::getTimeout()
{
    m_timerLock.lock();
    time_t current = now();
    if (current < m_lastClock)
        shiftTimers(m_lastClock - current);
    m_lastClock = current;
    const time_t reading = current;
    for (;;) {
        if (m_timers.empty()) {
            m_timerLock.unlock();
            return -1;
        }
        KRATimeoutHandler* timer = m_timers.top();
        if (current < timer->next) {
            long wait = timer->next - current;
            m_timerLock.unlock();
            return wait;
        }
        long lateness = current - timer->next;
        // A periodic timer without a period would divide by zero and never
        // leave the queue's top: it misses nothing and comes back next second.
        unsigned int missed = timer->period ? (unsigned long)lateness / timer->period : 0;
        m_timers.pop();
        if (!timer->once) {
            if (timer->period)
                timer->next += (time_t)(missed + 1) * timer->period;
            else
                timer->next = current + 1;
            m_timers.push(timer);
        }
        {
            // Marked before the queue's lock goes: see beginIOCallback().
            std::lock_guard<std::mutex> running(m_callbackLock);
            m_running.timer = timer;
            m_running.handler = nullptr;
            m_running.fd = -1;
            m_running.thread = pthread_self();
            m_running.active = true;
        }
        m_timerLock.unlock();
        timer->timeoutEvent(lateness, missed);
        endCallback();
        current = now();
        // Callbacks took two seconds or more: poll descriptors before the rest.
        if (current > reading + 1)
            return 0;
        m_timerLock.lock();
    }
}

// ---- signals ----

int KRAEventLoop::addHandler(int signal, KRAEventHandler* handler)
{
    if (!handler || signal <= 0 || signal >= KRASignalQueue::kMaxSignal)
        return -1;
    {
        KRALockGuard guard(m_signalLock);
        m_signalHandlers.emplace(signal, handler);
    }
    if (handler->installed)
        return 0;
    sigaddset(&sigset, signal);
    handler->action.sa_handler = sigEvent;
    handler->action.sa_flags = 0; // no restart: a blocked select() returns
    sigemptyset(&handler->action.sa_mask);
    if (sigaction(signal, &handler->action, nullptr) != 0)
        return -1;
    handler->installed = true;
    return 0;
}

int KRAEventLoop::delHandler(KRAEventHandler* handler)
{
    KRALockGuard guard(m_signalLock);
    for (auto entry = m_signalHandlers.begin(); entry != m_signalHandlers.end();) {
        if (entry->second == handler)
            entry = m_signalHandlers.erase(entry);
        else
            ++entry;
    }
    return 0;
}

// Runs the handlers of every caught signal in order of arrival, outside the
// table's lock so that a handler may register or remove handlers. True when
// SIGCHLD was among them.
bool KRAEventLoop::dispatchSignals()
{
    bool childExited = false;
    int signal;
    while (PendingSignals.pop(&signal)) {
        if (signal == SIGCHLD)
            childExited = true;
        std::vector<KRAEventHandler*> handlers;
        {
            KRALockGuard guard(m_signalLock);
            auto range = m_signalHandlers.equal_range(signal);
            for (auto entry = range.first; entry != range.second; ++entry)
                handlers.push_back(entry->second);
        }
        for (KRAEventHandler* handler : handlers)
            handler->process();
    }
    return childExited;
}

// Children are reaped when SIGCHLD comes through the signal ring, so the loop
// catches it unless the process chose otherwise: ignored (the system reaps)
// or caught by a handler of its own (then the loop reaps after every turn, as
// it cannot tell when a child exits). Restarting, so that the catcher does not
// break blocking calls of other threads; waits for readiness end on it anyway.
// Children that exited before the catcher was there are reaped at once.
void KRAEventLoop::prepareReaping()
{
    struct sigaction current;
    if (sigaction(SIGCHLD, nullptr, &current) != 0) {
        m_reapEveryTurn = true;
        return;
    }
    bool siginfo = current.sa_flags & SA_SIGINFO;
    if (!siginfo && current.sa_handler == SIG_DFL) {
        struct sigaction catcher = {};
        catcher.sa_handler = sigEvent;
        catcher.sa_flags = SA_RESTART | SA_NOCLDSTOP;
        sigemptyset(&catcher.sa_mask);
        if (sigaction(SIGCHLD, &catcher, nullptr) != 0) {
            m_reapEveryTurn = true;
            return;
        }
    } else if (siginfo || (current.sa_handler != sigEvent && current.sa_handler != SIG_IGN)) {
        m_reapEveryTurn = true;
    }
    reapChildren();
}

// Every exited child is reaped here; its status is kept for the code that
// started it, which may ask for it later.
void KRAEventLoop::reapChildren()
{
    int status;
    pid_t pid;
    while ((pid = waitpid(-1, &status, WNOHANG)) > 0)
        KRAReapedChildren::record(pid, status);
}

// ---- running ----

int KRAEventLoop::notify()
{
    int fd = m_wakeWrite.load();
    if (fd < 0)
        return -1;
    const char byte = 0;
    for (;;) {
        if (write(fd, &byte, 1) == 1)
            return 0;
        if (errno == EINTR)
            continue;
        // A full pipe already holds a wake-up.
        return is_transient_errno(errno) ? 0 : -1;
    }
}

int KRAEventLoop::stopLoop()
{
    {
        KRALockGuard guard(m_stateLock);
        m_stop = true;
    }
    return notify();
}

bool KRAEventLoop::shouldRun(unsigned generation) const
{
    return !m_stop.load() && m_generation.load() == generation;
}

void KRAEventLoop::loop()
{
    run(m_generation.load());
}

// One read drains any number of wake-ups; false when the pipe is broken.
static bool drainWakePipe(int fd)
{
    char scratch[4096];
    ssize_t got = read(fd, scratch, sizeof scratch);
    if (got > 0)
        return true;
    return got < 0 && is_transient_errno(errno);
}

// False when the wake-up pipe is among the ready descriptors and broken.
bool KRAEventLoop::drainIfReady(int wakeRead)
{
    for (const EventBackend::Ready& ready : m_backend->ready()) {
        if (ready.fd == wakeRead && ready.events & EventBackend::kRead)
            return drainWakePipe(wakeRead);
    }
    return true;
}

bool KRAEventLoop::dispatchDescriptors(int wakeRead, unsigned generation)
{
    for (const EventBackend::Ready& ready : m_backend->ready()) {
        // A loop thread that has been replaced leaves the rest to its successor.
        if (m_generation.load() != generation)
            return true;
        int fd = ready.fd;
        if (ready.events & EventBackend::kRead && fd != wakeRead) {
            if (KRAIOHandler* handler = beginIOCallback(fd)) {
                handler->readEvent(fd);
                endCallback();
            }
        }
        if (ready.events & EventBackend::kWrite) {
            // Looked up again: the read event may have removed the handler.
            if (KRAIOHandler* handler = beginIOCallback(fd)) {
                handler->writeEvent(fd);
                endCallback();
            }
        }
    }
    return true;
}

void KRAEventLoop::run(unsigned generation)
{
    int wakeRead = m_wakeRead.load();
    if (wakeRead < 0)
        return;
    prepareReaping();
    while (shouldRun(generation)) {
        long timeout = getTimeout();
        int limit = timeout < 0 ? -1 : timeout >= INT_MAX / 1000 ? INT_MAX : int(timeout * 1000);
        int ready = m_backend->wait(limit);
        int waitErrno = errno;
        // The wake-up pipe is drained before the signal ring is read: a
        // signal caught after the drain leaves a byte behind and wakes the
        // next wait, while one drained after the ring was read would sit
        // there until some other event.
        if (ready > 0 && !drainIfReady(wakeRead))
            return;
        if (dispatchSignals() || m_reapEveryTurn)
            reapChildren();
        if (ready < 0) {
            if (waitErrno != EINTR)
                return;
            continue;
        }
        if (ready == 0)
            continue;
        if (!dispatchDescriptors(wakeRead, generation))
            return;
    }
}

// ---- the loop thread ----

bool KRAEventLoop::isLoopThread()
{
    KRALockGuard guard(m_stateLock);
    return pthread_equal(m_loopThread, pthread_self());
}

void* KRAEventLoop::LoopThreadProc(void* loop)
{
    static_cast<KRAEventLoop*>(loop)->loopProc();
    return nullptr;
}

void KRAEventLoop::loopProc()
{
    unsigned generation;
    {
        KRALockGuard guard(m_stateLock);
        generation = m_threadGeneration;
    }
    run(generation);
    destroy(); // the reference startLoopThread() took for this thread
}

int KRAEventLoop::startLoopThread()
{
    m_stateLock.lock();
    if (m_threadRunning) {
        int result = m_stop ? -1 : 0;
        m_stateLock.unlock();
        return result;
    }
    m_threadRunning = true;
    m_stop = false;
    m_threadGeneration = ++m_generation;
    {
        KRALockGuard guard(m_descriptorLock);
        if (m_wakeRead < 0 && makeWakePipe() != 0) {
            m_threadRunning = false;
            m_stateLock.unlock();
            return -1;
        }
    }
    copy();
    pthread_t thread;
    if (pthread_create(&thread, nullptr, LoopThreadProc, this) != 0) {
        m_threadRunning = false;
        m_stateLock.unlock();
        destroy();
        return -1;
    }
    m_loopThread = thread;
    m_threadJoinable = true;
    m_stateLock.unlock();
    return 0;
}

// Sets the stop flag, wakes the loop and waits for its thread to end. Called
// on the loop thread itself it cannot wait: the thread is detached and ends
// when the current callback returns.
int KRAEventLoop::stopLoopThread()
{
    bool join = false;
    pthread_t thread;
    {
        KRALockGuard guard(m_stateLock);
        m_stop = true;
        m_threadRunning = false;
        if (m_threadJoinable) {
            m_threadJoinable = false;
            thread = m_loopThread;
            if (pthread_equal(thread, pthread_self()))
                pthread_detach(thread);
            else
                join = true;
        }
    }
    notify();
    if (join) {
        pthread_join(thread, nullptr);
        KRALockGuard guard(m_stateLock);
        if (!m_threadJoinable)
            m_loopThread = m_ownerThread;
    }
    return 0;
}
