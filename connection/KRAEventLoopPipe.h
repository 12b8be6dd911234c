// Binds a descriptor pipe to the event loop: readable and writable events
// become read and write steps, and a failed step closes the pipe.
#pragma once

#include "common/KRALock.h"
#include "connection/KRABufferedPipe.h"
#include "connection/KRAEventLoop.h"
#include "connection/KRAIOHandler.h"
#include "connection/KRATaskHandler.h"

#include <atomic>
#include <thread>
#include <vector>

class KRAPipe;

// T is KRAIOPipe or one of its subclasses. While registered with a loop the
// pipe holds a reference to itself, released by close().
//
// Output announced while no write step runs is written at once by the
// announcing thread (one non-blocking step): a request leaves without waiting
// for the loop to wake, and an answer made on the loop thread without a turn
// of the loop and two changes of its watch. Whatever that step cannot finish
// is left to the loop, and the writeFinished() callbacks it would make are
// made by the loop on a writable event, except for handlers marked
// KRAWriteFinishedAnyThread.
template <class T>
class KRAEventLoopPipe : public T, public KRAIOHandler {
public:
    KRAEventLoopPipe() {}
    ~KRAEventLoopPipe() override
    {
        if (m_loop)
            m_loop->destroy();
        for (KRATaskHandler* handler : m_deferred)
            handler->destroy(); // never told: the pipe closed first
    }

    virtual KRAPipe* copy()
    {
        ConstRef::copy();
        return this;
    }

    // Registers both descriptors with loop and watches the read descriptor.
    // 0, or -1 (nothing registered) when the pipe has no descriptors or the
    // loop refuses one of them.
    virtual int initialize(KRAEventLoop* loop)
    {
        int readFd = this->getReadHandle();
        int writeFd = this->getWriteHandle();
        if (!loop || !watchable(readFd) || !watchable(writeFd))
            return -1;
        KRAEventLoop* previous;
        bool registered;
        {
            KRALockGuard guard(m_loopLock);
            previous = m_loop;
            if (!previous)
                ConstRef::copy(); // the registration's reference to the pipe
            m_loop = loop->copy();
            m_readFd = readFd;
            m_writeFd = writeFd;
            registered = registerWith(loop);
            if (!registered) {
                unregisterFrom(loop);
                m_loop = nullptr;
            }
        }
        if (previous)
            previous->destroy();
        if (registered)
            return 0;
        loop->destroy();
        ConstRef::destroy(); // the caller still holds its own reference
        return -1;
    }

    // Unregisters from the loop, closes the pipe (aborting every handler
    // with code) and drops the registration's reference. Without a loop: 0
    // and nothing else.
    //
    // From another thread, removal waits for a read or write step of the
    // loop thread to end; that step may itself close the pipe, so the wait
    // happens outside m_loopLock.
    int close(int code) override
    {
        KRAEventLoop* loop;
        {
            KRALockGuard guard(m_loopLock);
            loop = m_loop;
            if (!loop)
                return 0;
            m_loop = nullptr;
        }
        unregisterFrom(loop);
        loop->destroy();
        int result = T::close(code);
        ConstRef::destroy(); // may delete this pipe: nothing may follow
        return result;
    }

    void notifyWriteReady() override
    {
        {
            KRALockGuard guard(m_loopLock);
            ++this->m_writeRequests;
            if (!m_loop)
                return;
        }
        if (writeDirectly())
            return;
        watchWrites();
    }

    // Stops watching for writing, unless output was announced after the
    // write step found the queue empty (that output would otherwise wait
    // until some later event).
    void writeComplete() override
    {
        KRALockGuard guard(m_loopLock);
        if (m_loop && m_writeWatched && this->m_writeRequests.load() == this->m_writeRequestsSeen) {
            m_loop->delWriter(m_writeFd);
            m_writeWatched = false;
        }
    }

    // A raw reader armed by another thread gets the bytes already held at
    // once (on the loop thread), not only when more bytes arrive.
    int startRawRead(KRATaskHandler* handler) override
    {
        int result = T::startRawRead(handler);
        if (result != 0)
            return result;
        bool fromLoopThread;
        {
            KRALockGuard guard(m_loopLock);
            if (!m_loop)
                return 0;
            fromLoopThread = m_loop->isLoopThread();
        }
        if (!fromLoopThread) {
            m_offerHeld = true;
            watchWrites(); // the next writable event runs the offer
        }
        return 0;
    }

    void finishWrite(KRATaskHandler* handler) override
    {
        if (m_directStep && !dynamic_cast<KRAWriteFinishedAnyThread*>(handler)) {
            m_deferred.push_back(handler); // told by the loop thread
            watchWrites();
            return;
        }
        T::finishWrite(handler);
    }

    int readEvent(int fd) override
    {
        (void)fd;
        ConstRef::copy(); // the step may close the pipe and drop its last reference
        // A write's completion is told before any reply read after it: a
        // request arms raw mode on its completion, before the peer's switch.
        // Told here and again once bytes came (bytesReceived): a write may
        // leave from another thread between this point and the receive.
        tellDeferred();
        int result = this->read();
        if (result != 0)
            close(result);
        ConstRef::destroy();
        return result;
    }

    int writeEvent(int fd) override
    {
        (void)fd;
        ConstRef::copy();
        if (m_offerHeld.exchange(false)) {
            int offered = this->processRead(0);
            if (offered != 0) {
                close(offered);
                ConstRef::destroy();
                return offered;
            }
        }
        acquireStep();
        int result = this->write(false);
        std::vector<KRATaskHandler*> deferred;
        deferred.swap(m_deferred);
        releaseStep();
        for (KRATaskHandler* handler : deferred)
            T::finishWrite(handler);
        if (result == -2)
            watchWrites();
        else if (result != 0)
            close(result);
        ConstRef::destroy();
        return result;
    }

    void closeHandle(int fd) override
    {
        (void)fd;
        this->forceClose();
    }

    // Also wakes the loop, so that it sees the deadened descriptor (end of
    // file) and closes the pipe on its own thread. A descriptor that is not
    // a socket was replaced by another file under the same number: it is
    // watched anew, as epoll dropped the registration of the file it replaced.
    void forceClose() override
    {
        T::forceClose();
        KRALockGuard guard(m_loopLock);
        if (!m_loop)
            return;
        if (this->getReadHandle() == m_readFd && m_readFd >= 0)
            m_loop->addReader(m_readFd);
        m_loop->notify();
    }

    // The loop the pipe is registered with (no reference), or null.
    KRAEventLoop* getLoop()
    {
        KRALockGuard guard(m_loopLock);
        return m_loop;
    }

private:
    // The loop tells whether its back end can watch the descriptor.
    static bool watchable(int fd) { return fd >= 0; }

    // One write step on the announcing thread, unless a step runs already;
    // true when nothing is left for the loop to do.
    bool writeDirectly()
    {
        bool idle = false;
        if (!m_stepBusy.compare_exchange_strong(idle, true, std::memory_order_acquire))
            return false;
        m_directStep = true;
        int result = this->write(false);
        m_directStep = false;
        bool done = result == 0 && !this->getWriteBuffer() && m_deferred.empty();
        releaseStep();
        return done;
    }

    // Completions of direct writes not told yet, told on the loop thread.
    void tellDeferred()
    {
        acquireStep();
        std::vector<KRATaskHandler*> deferred;
        deferred.swap(m_deferred);
        releaseStep();
        for (KRATaskHandler* handler : deferred)
            T::finishWrite(handler);
    }

    // The receive of a read step: completions of direct writes that left
    // since the step began are told before the bytes are parsed.
    void bytesReceived() override { tellDeferred(); }

    // Write steps never overlap: the loop waits for a direct step (one
    // non-blocking write) to end.
    void acquireStep()
    {
        bool idle = false;
        while (!m_stepBusy.compare_exchange_weak(idle, true, std::memory_order_acquire)) {
            idle = false;
            std::this_thread::yield();
        }
    }
    void releaseStep() { m_stepBusy.store(false, std::memory_order_release); }

    void watchWrites()
    {
        KRALockGuard guard(m_loopLock);
        if (m_loop) {
            m_loop->addWriter(m_writeFd);
            m_writeWatched = true;
        }
    }

    bool registerWith(KRAEventLoop* loop)
    {
        if (loop->addHandler(m_readFd, this) != 0 || loop->getHandler(m_readFd) != this)
            return false;
        if (m_writeFd != m_readFd &&
            (loop->addHandler(m_writeFd, this) != 0 || loop->getHandler(m_writeFd) != this))
            return false;
        return loop->addReader(m_readFd) == 0;
    }

    // Removes the entries of this pipe, and only those.
    void unregisterFrom(KRAEventLoop* loop)
    {
        if (loop->getHandler(m_readFd) == this)
            loop->delHandler(m_readFd);
        if (m_writeFd != m_readFd && loop->getHandler(m_writeFd) == this)
            loop->delHandler(m_writeFd);
    }

    KRALock m_loopLock;
    KRAEventLoop* m_loop = nullptr;
    int m_readFd = -1; // the descriptors as registered
    int m_writeFd = -1;
    bool m_writeWatched = false; // under m_loopLock
    std::atomic<bool> m_offerHeld{false};

    std::atomic<bool> m_stepBusy{false};
    bool m_directStep = false;               // both under m_stepBusy
    std::vector<KRATaskHandler*> m_deferred; // writeFinished() for the loop thread
};
