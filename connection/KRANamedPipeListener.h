// A listening local stream socket served by the event loop: accepts the
// waiting clients (a bounded number per readable event) and hands each
// descriptor to the owner.
#pragma once

#include "common/Compiler.h"
#include "connection/KRAIOHandler.h"
#include "connection/KRANamedPipeAddress.h"
#include "connection/KRATimeoutHandler.h"

#include <sys/socket.h>
#include <sys/types.h>

#include <atomic>

class KRAEventLoop;

class KRA_EXPORT KRANamedPipeListener : public KRAIOHandler {
public:
    KRANamedPipeListener();
    // The listener owns its listening descriptor: the destructor unregisters
    // it (and a pending resume timer) from the loop and closes it. Owners
    // never close getHandle() themselves, before or after: once closed here,
    // the number may already belong to an unrelated file. The socket file
    // stays for the next listener.
    ~KRANamedPipeListener() override;
    KRANamedPipeListener(const KRANamedPipeListener&) = delete;
    KRANamedPipeListener& operator=(const KRANamedPipeListener&) = delete;

    int readEvent(int fd) override;
    int writeEvent(int fd) override;
    // Receives each accepted descriptor (close-on-exec), which it owns from
    // now on; getPeerCredentials() tells who connected. A non-zero result
    // pauses the listener until listen() is called with an empty address.
    virtual int newClient(int fd) = 0;

    // With a path and a loop: binds the path (replacing a stale socket file,
    // never another kind of file), listens and registers with the loop.
    // With an empty path: resumes a paused listener. 0 or -1.
    int listen(KRANamedPipeAddress address, KRAEventLoop* loop);

    // Mode given to the socket file right after it is bound (who may
    // connect); without it the file gets the process's umask.
    void setSocketMode(mode_t mode);
    // The peer of the connection being handed to newClient(); uid and gid
    // are -1 when the system could not tell.
    const struct ucred& getPeerCredentials() const { return m_peer; }
    // The same for fd while it is being handed to newClient(), null for any
    // other descriptor: whoever is handed fd need not ask the system again.
    const struct ucred* peerOf(int fd) const
    {
        return fd >= 0 && fd == m_handing.load() ? &m_peer : nullptr;
    }
    // The listening descriptor, -1 before listen(); the listener's own (see
    // the destructor).
    int getHandle() const { return m_fd.load(); }
    const KRANamedPipeAddress& getAddress() const { return m_address; }

    // Longest socket path the listener accepts, and its backlog.
    static constexpr size_t kMaxPathLength = 106;
    static constexpr int kBacklog = 17;
    // Clients accepted by one readable event at most.
    static constexpr int kAcceptsPerTurn = 64;
    // Seconds the listener rests when the process runs out of descriptors.
    static constexpr unsigned kDescriptorPause = 1;

private:
    class ResumeTimer : public KRATimeoutHandler {
    public:
        explicit ResumeTimer(KRANamedPipeListener* owner) : m_owner(owner) {}
        void timeoutEvent(long lateness, unsigned int missed) override;

    private:
        KRANamedPipeListener* m_owner;
    };

    int createSocket(const std::string& path);
    int startListening(KRAEventLoop* loop);
    void pauseForDescriptors();
    void cancelPause();
    void setLoop(KRAEventLoop* loop);

    KRANamedPipeAddress m_address;
    std::atomic<int> m_fd{-1};
    KRAEventLoop* m_loop = nullptr; // holds a reference
    bool m_hasMode = false;
    mode_t m_mode = 0;
    struct ucred m_peer;
    std::atomic<int> m_handing{-1}; // the descriptor newClient() is being handed
    ResumeTimer m_resumeTimer;
    std::atomic<bool> m_pauseArmed{false};
};
