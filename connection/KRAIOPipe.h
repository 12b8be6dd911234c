// A message pipe over a pair of descriptors (one socket used twice, or two
// pipe ends): event-driven read and write steps plus blocking calls.
#pragma once

#include "common/Compiler.h"
#include "connection/KRABufferedPipe.h"

#include <atomic>

class KRAAddress;
class KRAMessage;

class KRA_EXPORT KRAIOPipe : public KRABufferedPipe {
public:
    KRAIOPipe();
    // Closes the descriptors (each once) unless detached.
    ~KRAIOPipe() override;

    // Takes the descriptors over (the pipe closes them when it goes).
    virtual int attach(int readFd, int writeFd);
    // Forgets the descriptors without closing them.
    virtual void detach();
    // One read step on a readable descriptor: 0 (also when nothing could be
    // read yet), or -1 when the pipe must be closed.
    virtual int read();
    // One write step: 0; -2 when the descriptor cannot take bytes now and
    // another writable event is wanted; -1 on failure.
    virtual int write(bool blocking);
    // Connecting is the business of the subclasses; -1 here.
    virtual int connect(KRAAddress& address);
    // Blocking raw write: waits until the descriptor takes bytes, writes
    // once; the count written or -1.
    virtual int write(const char* data, int len);

    bool isConnected() override;
    bool isClosing() override;
    // Safe from any thread: the descriptor numbers stay allocated to the pipe
    // but read end of file at once, waking every thread waiting on them.
    void forceClose() override;
    int close(int code) override;

    // Blocking raw read: held bytes first, then at most one read for the rest.
    int read(char* data, int len);
    // Blocking read of exactly one message, parsed into message (or into a
    // new message when it is null). Not dispatched. 0 or -1.
    int readMessage(KRAMessage*& message);
    // One whole message that earlier reads left in the read buffer, parsed
    // like readMessage but without reading: 0 when one was taken, 1 when the
    // buffer holds no whole message, -1 when what it holds is broken (the
    // pipe is closed then).
    int takeHeldMessage(KRAMessage*& message);
    // Blocking write of everything queued and then message (always taken).
    int writeMessage(KRAMessage* message);

    int getReadHandle() const { return m_readFd.load(); }
    int getWriteHandle() const { return m_writeFd.load(); }

    static int setBlocking(int fd);
    static int setNonBlocking(int fd);
    // A connected pair of local stream sockets, both close-on-exec; first
    // non-blocking, second too when both is true. 0 or -1.
    static int createPipes(int& first, int& second, bool both);

protected:
    // Called by read() when bytes came in, before they are parsed. A
    // subclass that tells of finished writes on another thread catches up
    // here: these bytes may hold the reply to a write that left while the
    // read step was beginning.
    virtual void bytesReceived() {}

private:
    ssize_t receive(char* buffer, size_t len);
    // Parses the length bytes at the front of the read buffer into message
    // (or a new one) and consumes them. 0 or -1.
    int parseHeld(int length, KRAMessage*& message);
    ssize_t transmit(const char* buffer, size_t len);
    ssize_t receiveBlocking(char* buffer, size_t len);
    ssize_t transmitBlocking(const char* buffer, size_t len);

    std::atomic<bool> m_forceClosed{false};
    std::atomic<int> m_readFd{-1};
    std::atomic<int> m_writeFd{-1};
    std::atomic<bool> m_connected{false};
    bool m_readIsSocket = false;
    bool m_writeIsSocket = false;
};
