// The operator's end of a raw stream hand-over: it connects to a client's
// stream socket, receives the client's read, write and error descriptors
// and from then on reads from and writes to the client directly. Closing it
// tells the client's connection process, on the socket, that the
// connection is to end.
#pragma once

#include "common/Compiler.h"
#include "connection/KRAIOPipe.h"

#include <cstdint>
#include <string>

class KRANamedPipe;

class KRA_EXPORT KRAStreamPipe : public KRAIOPipe {
public:
    KRAStreamPipe();
    // Closes the error descriptor (unless detached or shared with the other
    // two) and releases the control pipe.
    ~KRAStreamPipe() override;

    // When connected: closes the read and write descriptors, then the error
    // descriptor, and reports the result (1, 1) on the control pipe, which
    // ends the client's connection. 0 when not connected.
    int close(int code) override;
    // The write descriptor doubles as the error descriptor.
    int attach(int readFd, int writeFd) override;
    // Forgets the three descriptors without closing any.
    void detach() override;
    // address must be a KRAStreamPipeAddress; 0, or -1 when its socket
    // cannot be reached or not all three descriptors arrive (the pipe then
    // holds none).
    int connect(KRAAddress& address) override;

    void attachErrorHandle(int fd) { m_errorFd = fd; }
    int detachErrorHandle();
    int getErrorHandle() const { return m_errorFd; }

    // Passes read, write and error descriptor, in this order, over the
    // control pipe's socket; 0 or -1.
    int sendHandles(KRAIOPipe* control);
    // Receives three descriptors in the same order and attaches them; 0, or
    // -1 with none kept.
    int receiveHandles(KRAIOPipe* control);

    // The client whose stream this is (set by connect).
    const std::string& getName() const { return m_name; }

    // The result record the operator side writes when it closes.
    static constexpr int32_t kCloseResume = 1;
    static constexpr int32_t kCloseStatus = 1;

private:
    void closeErrorHandle();

    std::string m_name;
    int m_errorFd = -1;
    KRANamedPipe* m_control = nullptr;
};
