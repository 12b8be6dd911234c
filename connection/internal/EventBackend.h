// The readiness back end of the event loop: which descriptors it watches for
// reading and writing, and one wait for the ready ones. Two exist, epoll (the
// default, no descriptor ceiling) and select (descriptors below FD_SETSIZE).
#pragma once

#include <memory>
#include <vector>

class EventBackend {
public:
    // Event bits of watch() and of a ready descriptor.
    static const unsigned kRead = 1;
    static const unsigned kWrite = 2;

    struct Ready {
        int fd;
        unsigned events;
    };

    virtual ~EventBackend() {}

    // False when the back end itself cannot watch fd (negative, or beyond
    // what select() can hold).
    virtual bool accepts(int fd) const = 0;

    // Start or stop watching fd for events (kRead, kWrite or both); a
    // descriptor watched for nothing leaves the set. Calls are serialised by
    // the loop (its descriptor lock); wait() may run at the same time on the
    // loop thread. 0, or -1 when the system refuses fd.
    virtual int add(int fd, unsigned events) = 0;
    virtual int remove(int fd, unsigned events) = 0;

    // Waits up to timeoutMs milliseconds (negative: no limit) and fills
    // ready() with the ready descriptors in ascending order. The count, or
    // -1 with errno set (EINTR when a signal came).
    virtual int wait(int timeoutMs) = 0;
    // The outcome of the last wait(); for the loop thread only.
    const std::vector<Ready>& ready() const { return m_ready; }

    // The system object behind the back end (the epoll descriptor), -1 for
    // none: a child forked from the process closes it.
    virtual int descriptor() const { return -1; }
    // In a forked child whose copy of the descriptor is closed already:
    // forgets it, so that nothing reaches the set the parent still uses.
    virtual void abandon() {}

    // Null when the system cannot make an epoll instance.
    static std::unique_ptr<EventBackend> makeEpoll();
    static std::unique_ptr<EventBackend> makeSelect();

protected:
    std::vector<Ready> m_ready;
};
