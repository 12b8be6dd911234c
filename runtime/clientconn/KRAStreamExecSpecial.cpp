#include "runtime/clientconn/KRAStreamExecSpecial.h"

// The hand-over owns its test switch (the bound of its waits), so this is
// the one source of the client connection that defines the macro the seam's
// header asks for.
#define KRA_TEST_SEAMS
#include "runtime/clientconn/internal/TestSeams.h"

#include "common/AgentPaths.h"
#include "common/ErrorMessage.h"
#include "common/FileDescriptors.h"
#include "common/Logger.h"
#include "connection/KRAEventLoop.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"
#include "msg/KRAProtocol.h"
#include "runtime/clientconn/KRAOperatorConnection.h"
#include "runtime/clientconn/KRAStreamPipe.h"
#include "runtime/core/KRAErrors.h"
#include "runtime/functional/KRAOperatorFunctional.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

int kra_connection::streamWaitBoundMs = KRAStreamExecSpecial::kDefaultWaitBoundMs;

namespace {

// Only the owner may reach the socket; the peer's uid is checked as well.
constexpr mode_t kSocketMode = 0600;
// The byte written to a type 1 client; its value means nothing.
constexpr char kSyncByte = 0;

using Clock = std::chrono::steady_clock;

// Waits until fd is ready for events or deadline passes: 0, or -1 (errno
// ETIMEDOUT on expiry).
int waitUntil(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        struct pollfd entry = {fd, events, 0};
        int ready = poll(&entry, 1, left.count() > 0 ? int(left.count()) : 0);
        if (ready > 0)
            return 0;
        if (ready == 0) {
            errno = ETIMEDOUT;
            return -1;
        }
        if (errno != EINTR)
            return -1;
    }
}

// Reads until len bytes are in or the input ends, within boundMs: the count
// (smaller at the end of input), or -1 on an error or expiry. The
// descriptor may be non-blocking.
int readBounded(int fd, void* buffer, int len, int boundMs)
{
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(boundMs);
    int got = 0;
    while (got < len) {
        if (waitUntil(fd, POLLIN, deadline) != 0)
            return -1;
        ssize_t n = ::read(fd, static_cast<char*>(buffer) + got, size_t(len - got));
        if (n == 0)
            break;
        if (n < 0 && !is_transient_errno(errno))
            return -1;
        if (n > 0)
            got += int(n);
    }
    return got;
}

// Writes one byte within boundMs; 0 or -1.
int writeByteBounded(int fd, char byte, int boundMs)
{
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(boundMs);
    for (;;) {
        if (waitUntil(fd, POLLOUT, deadline) != 0)
            return -1;
        ssize_t n = ::write(fd, &byte, 1);
        if (n == 1)
            return 0;
        if (n < 0 && !is_transient_errno(errno))
            return -1;
    }
}

} // namespace

KRAStreamExecSpecial::KRAStreamExecSpecial(KRAOperatorConnection* connection)
    : m_connection(connection)
{}

KRAStreamExecSpecial::~KRAStreamExecSpecial()
{
    dropPeer();
}

int KRAStreamExecSpecial::init(KRAMessageIterator* request, KRAMessageIterator* reply, int type)
{
    (void)request;
    if (type < 0 || type > 2) {
        KRAOperatorFunctional::addError(reply, KRAErrors, 400, "unknown socket type");
        return -1;
    }
    // A switch under way keeps the type it started with.
    if (m_state == kCreated || m_state == kListening)
        m_type = type;
    if (getHandle() >= 0)
        return KRAOperatorFunctional::addOk(reply) == 0 ? 0 : -1;
    std::string path;
    if (getStreamSocketPath(m_connection->getID(), &path) != 0) {
        int error = errno;
        KRAOperatorFunctional::addError(reply, KRAErrors, 404, error,
                                        "Can't get stream socket path for the client");
        return -1;
    }
    setSocketMode(kSocketMode);
    // A listener that says why (a path too long for a socket address) has
    // its reason in place of the bare path.
    setErrorMessage("%s", "");
    if (listen(KRANamedPipeAddress(path), m_connection->getLoop()) != 0) {
        int error = errno;
        const std::string why = getErrorMessage();
        std::string text = "Can't listen on stream socket : " + (why.empty() ? path : why);
        KRAOperatorFunctional::addError(reply, KRAErrors, 404, error, text.c_str());
        return -1;
    }
    m_state = kListening;
    return KRAOperatorFunctional::addOk(reply) == 0 ? 0 : -1;
}

int KRAStreamExecSpecial::readEvent(int fd)
{
    if (m_state == kHandedOver) {
        if (fd == m_peer)
            readResult();
        return 0;
    }
    if ((m_state == kListening || m_state == kClientWaiting) && fd == getHandle())
        acceptPeer();
    return 0;
}

int KRAStreamExecSpecial::writeEvent(int fd)
{
    (void)fd;
    return 0;
}

int KRAStreamExecSpecial::newClient(int fd)
{
    ::close(fd);
    return -1;
}

void KRAStreamExecSpecial::receiveSwitchToRawPacket()
{
    if (m_type != 1)
        return;
    if (m_state == kListening)
        m_state = kClientWaiting; // the operator has not come yet
    else if (m_state == kPeerWaiting)
        switchToRaw();
}

bool KRAStreamExecSpecial::admitted(int fd)
{
    struct ucred peer = {0, uid_t(-1), gid_t(-1)};
    socklen_t length = sizeof(peer);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == geteuid())
        return true;
    Log.put(KRA_LOG_WARNING, "stream %s: peer pid %d uid %d refused: not this agent's process",
            m_connection->getID(), int(peer.pid), int(peer.uid));
    return false;
}

// The listening socket rests while a peer holds the stream; later peers
// wait in its backlog.
void KRAStreamExecSpecial::acceptPeer()
{
    int fd = accept4(getHandle(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    if (!admitted(fd)) {
        ::close(fd);
        return;
    }
    KRAEventLoop* loop = m_connection->getLoop();
    loop->delReader(getHandle());
    m_peer = fd;
    // Watched for its result only once the descriptors went: a peer that
    // leaves while waiting would otherwise wake the loop on every turn.
    loop->addHandler(fd, this);
    if (m_type == 1 && m_state == kListening) {
        m_state = kPeerWaiting;
        return;
    }
    switchToRaw();
}

void KRAStreamExecSpecial::switchToRaw()
{
    m_connection->stopPacketMode();
    if (!signalClient() || !handOver()) {
        endConnection();
        return;
    }
    m_connection->getLoop()->addReader(m_peer);
}

bool KRAStreamExecSpecial::signalClient()
{
    switch (m_type) {
    case 0: sendSwitchPacket(true); return true;
    case 1:
        return writeByteBounded(m_connection->clientWriteFd(), kSyncByte,
                                kra_connection::streamWaitBoundMs) == 0;
    case 2: {
        sendSwitchPacket(true);
        char byte = 0; // any value will do
        return readBounded(m_connection->clientReadFd(), &byte, 1,
                           kra_connection::streamWaitBoundMs) == 1;
    }
    default: return false;
    }
}

// This process keeps its own copies of the client's descriptors: both
// pipes are detached, never closed.
bool KRAStreamExecSpecial::handOver()
{
    KRAStreamPipe* stream = new KRAStreamPipe();
    stream->attach(m_connection->clientReadFd(), m_connection->clientWriteFd());
    stream->attachErrorHandle(m_connection->clientErrorFd());
    if (m_type == 0)
        setClientBlocking(true);
    m_state = kHandedOver;
    KRAIOPipe* control = new KRAIOPipe();
    control->attach(m_peer, m_peer);
    bool sent = stream->sendHandles(control) == 0;
    stream->detach();
    control->detach();
    stream->destroy();
    control->destroy();
    return sent;
}

// The result: resume flag R and status S, two host-order 32-bit integers.
void KRAStreamExecSpecial::readResult()
{
    int32_t record[2] = {0, kNoStatus};
    int got = readBounded(m_peer, record, int(sizeof(record)), kra_connection::streamWaitBoundMs);
    bool whole = got == int(sizeof(record));
    if (got < 0 || (whole && (record[0] == 0 || record[1] != 0))) {
        m_status = record[1];
        endConnection();
        return;
    }
    switchToKra(); // resumed, or the peer went without a result
}

void KRAStreamExecSpecial::switchToKra()
{
    setClientBlocking(false);
    m_status = kNoStatus;
    dropPeer();
    m_state = kListening;
    m_connection->startPacketMode();
    if (m_type == 0 || m_type == 2)
        sendSwitchPacket(false);
    listen(KRANamedPipeAddress(), nullptr); // the next peer may come
}

void KRAStreamExecSpecial::sendSwitchPacket(bool toRaw)
{
    const char* command = toRaw ? "switch_to_raw" : "switch_to_kra";
    KRAMessage* packet = m_connection->genPacket("", 0, "0", KRA_PROTOCOL_VERSION);
    if (!packet)
        return;
    KRAMessageIteratorPtr cursor(packet->newIterator());
    bool built = cursor && cursor->seek("/data") == 0 && cursor->newChild(command, "") == 0;
    // The value names the stream socket: the connection's id.
    if (built && toRaw)
        built = cursor->putValue(std::string(m_connection->getID()), "value") == 0;
    if (!built) {
        packet->destroy();
        return;
    }
    m_connection->handleIncoming(packet, nullptr);
}

void KRAStreamExecSpecial::setClientBlocking(bool blocking)
{
    for (int fd : {m_connection->clientReadFd(), m_connection->clientWriteFd(),
                   m_connection->clientErrorFd()})
        set_blocking(fd, blocking ? 1 : 0);
}

void KRAStreamExecSpecial::dropPeer()
{
    if (m_peer < 0)
        return;
    KRAEventLoop* loop = m_connection->getLoop();
    if (loop && loop->getHandler(m_peer) == this)
        loop->delHandler(m_peer);
    ::close(m_peer);
    m_peer = -1;
}

void KRAStreamExecSpecial::endConnection()
{
    m_connection->endConnection();
}
