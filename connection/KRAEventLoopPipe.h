// Binds a descriptor pipe to the event loop: readable and writable events
// become read and write steps, and a failed step closes the pipe.
#pragma once

#include "common/KRALock.h"
#include "connection/KRAEventLoop.h"
#include "connection/KRAIOHandler.h"

#include <sys/select.h>

class KRAPipe;

// T is KRAIOPipe or one of its subclasses. While registered with a loop the
// pipe holds a reference to itself, released by close().
template <class T>
class KRAEventLoopPipe : public T, public KRAIOHandler {
public:
    KRAEventLoopPipe() {}
    ~KRAEventLoopPipe() override
    {
        if (m_loop)
            m_loop->destroy();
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
    int close(int code) override
    {
        KRAEventLoop* loop;
        {
            KRALockGuard guard(m_loopLock);
            loop = m_loop;
            if (!loop)
                return 0;
            unregisterFrom(loop);
            m_loop = nullptr;
        }
        loop->destroy();
        int result = T::close(code);
        ConstRef::destroy(); // may delete this pipe: nothing may follow
        return result;
    }

    void notifyWriteReady() override
    {
        KRALockGuard guard(m_loopLock);
        ++this->m_writeRequests;
        if (m_loop)
            m_loop->addWriter(m_writeFd);
    }

    // Stops watching for writing, unless output was announced after the
    // write step found the queue empty (that output would otherwise wait
    // until some later event).
    void writeComplete() override
    {
        KRALockGuard guard(m_loopLock);
        if (m_loop && this->m_writeRequests.load() == this->m_writeRequestsSeen)
            m_loop->delWriter(m_writeFd);
    }

    int readEvent(int fd) override
    {
        (void)fd;
        ConstRef::copy(); // the step may close the pipe and drop its last reference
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
        int result = this->write(false);
        if (result == -2)
            notifyWriteReady();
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

    // Also wakes the loop, so that it selects on the replaced descriptor
    // (end of file) and closes the pipe on its own thread.
    void forceClose() override
    {
        T::forceClose();
        KRALockGuard guard(m_loopLock);
        if (m_loop)
            m_loop->notify();
    }

    // The loop the pipe is registered with (no reference), or null.
    KRAEventLoop* getLoop()
    {
        KRALockGuard guard(m_loopLock);
        return m_loop;
    }

private:
    static bool watchable(int fd) { return fd >= 0 && fd < FD_SETSIZE; }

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
};
