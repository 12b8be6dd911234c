// The client side of a local stream socket: a descriptor pipe connected to
// the socket file that a listener (a director) has bound.
#pragma once

#include "common/Compiler.h"
#include "connection/KRAIOPipe.h"
#include "connection/KRANamedPipeAddress.h"

#include <sys/un.h>

class KRA_EXPORT KRANamedPipe : public KRAIOPipe {
public:
    // address must be a KRANamedPipeAddress; 0, or -1 when the path is empty,
    // longer than a socket address holds, or nobody listens there. The
    // socket is close-on-exec and left in blocking mode.
    int connect(KRAAddress& address) override;

    const KRANamedPipeAddress& getAddress() const { return m_address; }

    // Longest path a local socket address holds (without its NUL).
    static constexpr size_t kMaxPathLength = sizeof(sockaddr_un::sun_path) - 1;

    // Fills a socket address with path; false when path does not fit (told
    // in the last error and the log, with the limit) or holds a NUL (which
    // would name another socket).
    static bool makeSocketAddress(const std::string& path, struct sockaddr_un* out);

private:
    KRANamedPipeAddress m_address;
};

// The same pipe; connect answers exactly 0 or -1.
class KRA_EXPORT KRANamedPipeAnonymous : public KRANamedPipe {
public:
    int connect(KRAAddress& address) override;
};
