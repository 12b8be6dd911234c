#include "connection/internal/EventBackend.h"

#include <sys/select.h>

#include <mutex>

namespace {

// Two descriptor sets and the highest descriptor ever watched; wait() selects
// over copies, so watch() may change the sets meanwhile.
class SelectBackend : public EventBackend {
public:
    SelectBackend()
    {
        FD_ZERO(&m_readSet);
        FD_ZERO(&m_writeSet);
    }

    bool accepts(int fd) const override { return fd >= 0 && fd < FD_SETSIZE; }

    int add(int fd, unsigned events) override { return change(fd, events, true); }
    int remove(int fd, unsigned events) override { return change(fd, events, false); }

    int wait(int timeoutMs) override
    {
        fd_set readable, writable;
        int highest;
        int count;
        for (;;) {
            unsigned changes;
            {
                std::lock_guard<std::mutex> guard(m_lock);
                readable = m_readSet;
                writable = m_writeSet;
                highest = m_highest;
                changes = m_changes;
            }
            struct timeval limit = {timeoutMs / 1000, (timeoutMs % 1000) * 1000};
            count = select(highest + 1, &readable, &writable, nullptr,
                           timeoutMs < 0 ? nullptr : &limit);
            // Another thread may remove a descriptor and close it between the
            // copy and the call: the copy then names a closed descriptor.
            // Only a descriptor still watched while closed ends the wait.
            if (count >= 0 || errno != EBADF || !changedSince(changes))
                break;
        }
        m_ready.clear();
        if (count <= 0)
            return count;
        for (int fd = 0; fd <= highest && count > 0; ++fd) {
            unsigned events =
                (FD_ISSET(fd, &readable) ? kRead : 0) | (FD_ISSET(fd, &writable) ? kWrite : 0);
            if (events) {
                count -= (events & kRead ? 1 : 0) + (events & kWrite ? 1 : 0);
                m_ready.push_back(Ready{fd, events});
            }
        }
        return static_cast<int>(m_ready.size());
    }

private:
    int change(int fd, unsigned events, bool on)
    {
        if (!accepts(fd))
            return -1;
        std::lock_guard<std::mutex> guard(m_lock);
        for (fd_set* set :
             {events & kRead ? &m_readSet : nullptr, events & kWrite ? &m_writeSet : nullptr}) {
            if (set && on)
                FD_SET(fd, set);
            else if (set)
                FD_CLR(fd, set);
        }
        if (on && fd > m_highest)
            m_highest = fd;
        ++m_changes;
        return 0;
    }

    bool changedSince(unsigned changes)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_changes != changes;
    }

    std::mutex m_lock;
    fd_set m_readSet;
    fd_set m_writeSet;
    int m_highest = -1;
    unsigned m_changes = 0; // counts changes of the sets
};

} // namespace

std::unique_ptr<EventBackend> EventBackend::makeSelect()
{
    return std::unique_ptr<EventBackend>(new SelectBackend());
}
