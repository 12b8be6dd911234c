#include "connection/internal/EventBackend.h"

#include <errno.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace {

// Level-triggered epoll. The watched events of each descriptor are kept so
// that removal knows whether the descriptor is registered at all.
class EpollBackend : public EventBackend {
public:
    explicit EpollBackend(int epollFd) : m_epoll(epollFd), m_events(kMinBatch) {}
    ~EpollBackend() override
    {
        if (m_epoll >= 0)
            close(m_epoll);
    }

    int descriptor() const override { return m_epoll; }
    // The instance is shared with the parent: a removal from here would
    // take the parent's registrations out, so the copy is only forgotten.
    void abandon() override { m_epoll = -1; }

    bool accepts(int fd) const override { return fd >= 0; }

    int add(int fd, unsigned events) override
    {
        if (!accepts(fd))
            return -1;
        return watch(fd, watchedOf(fd) | events);
    }

    int remove(int fd, unsigned events) override
    {
        if (!accepts(fd))
            return -1;
        return watch(fd, watchedOf(fd) & ~events);
    }

    int wait(int timeoutMs) override
    {
        size_t batch = m_wanted.load();
        if (m_events.size() < batch)
            m_events.resize(batch);
        int count = epoll_wait(m_epoll, m_events.data(), static_cast<int>(m_events.size()),
                               timeoutMs < 0 ? -1 : timeoutMs);
        m_ready.clear();
        if (count <= 0)
            return count;
        for (int i = 0; i < count; ++i) {
            uint32_t got = m_events[i].events;
            uint64_t data = m_events[i].data.u64;
            // A hang-up or an error wakes every watched direction, as select() does.
            unsigned events = (got & EPOLLIN ? kRead : 0) | (got & EPOLLOUT ? kWrite : 0);
            if (got & (EPOLLERR | EPOLLHUP))
                events |= static_cast<unsigned>(data >> 32);
            m_ready.push_back(Ready{static_cast<int>(static_cast<uint32_t>(data)), events});
        }
        // Handlers of one turn run by descriptor, as with select().
        std::sort(m_ready.begin(), m_ready.end(),
                  [](const Ready& a, const Ready& b) { return a.fd < b.fd; });
        return count;
    }

private:
    unsigned watchedOf(int fd) const
    {
        return static_cast<size_t>(fd) < m_watched.size() ? m_watched[fd] : 0;
    }

    // Sets the events watched on fd; 0 takes it out of the set.
    int watch(int fd, unsigned events)
    {
        if (static_cast<size_t>(fd) >= m_watched.size()) {
            if (!events)
                return 0;
            m_watched.resize(static_cast<size_t>(fd) + 1, 0);
        }
        unsigned& watched = m_watched[fd];
        if (!events) {
            if (watched) {
                --m_registered;
                watched = 0;
                // The descriptor may be closed already: the kernel then
                // dropped it from the set by itself.
                epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
            }
            return 0;
        }
        // Always told to the kernel, even when unchanged: the number may now
        // name another file (closed and reused, or replaced by dup2), which
        // the registration of the old file does not cover.
        struct epoll_event change = {};
        change.events =
            (events & kRead ? uint32_t(EPOLLIN) : 0u) | (events & kWrite ? uint32_t(EPOLLOUT) : 0u);
        // The event bits ride along, so a hang-up wakes only what is watched.
        change.data.u64 = static_cast<uint64_t>(events) << 32 | static_cast<uint32_t>(fd);
        int op = watched ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
        int result = epoll_ctl(m_epoll, op, fd, &change);
        if (result != 0 && op == EPOLL_CTL_MOD && errno == ENOENT)
            result = epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &change);
        else if (result != 0 && op == EPOLL_CTL_ADD && errno == EEXIST)
            result = epoll_ctl(m_epoll, EPOLL_CTL_MOD, fd, &change);
        if (result != 0) {
            if (watched)
                --m_registered;
            watched = 0;
            return -1;
        }
        if (!watched)
            ++m_registered;
        watched = events;
        // Room for every registered descriptor up to a bound; the rest of a
        // larger ready set is reported by the next wait (level-triggered).
        m_wanted = std::min(std::max(m_registered, kMinBatch), kMaxBatch);
        return 0;
    }

    static constexpr size_t kMinBatch = 64;
    static constexpr size_t kMaxBatch = 4096;

    int m_epoll;
    std::vector<unsigned> m_watched; // under the loop's descriptor lock
    size_t m_registered = 0;
    std::atomic<size_t> m_wanted{kMinBatch};
    std::vector<struct epoll_event> m_events; // the loop thread's own
};

} // namespace

std::unique_ptr<EventBackend> EventBackend::makeEpoll()
{
    int fd = epoll_create1(EPOLL_CLOEXEC);
    if (fd < 0)
        return nullptr;
    return std::unique_ptr<EventBackend>(new EpollBackend(fd));
}
