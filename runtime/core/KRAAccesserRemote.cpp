#include "runtime/core/KRAAccesserRemote.h"

#include "common/Logger.h"
#include "connection/KRAEventLoop.h"
#include "connection/KRAIOPipe.h"
#include "connection/KRALocalCommandPipe.h"
#include "connection/KRAPipe.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"
#include "runtime/core/KRAOperator.h"
#include "runtime/core/KRATransport.h"
#include "runtime/core/internal/LinkProgramEnd.h"
#include "runtime/internal/RemoteRewrite.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace {

KRAEventLoop* loopOf(KRAOperator* owner)
{
    return owner ? owner->getLoop() : nullptr;
}

// The link's descriptors; none for a pipe that has no descriptors.
std::vector<int> pipeDescriptors(KRAPipe* pipe)
{
    std::vector<int> fds;
    KRAIOPipe* io = dynamic_cast<KRAIOPipe*>(pipe);
    if (!io)
        return fds;
    for (int fd : {io->getReadHandle(), io->getWriteHandle()})
        if (fd >= 0 && std::find(fds.begin(), fds.end(), fd) == fds.end())
            fds.push_back(fd);
    return fds;
}

} // namespace

KRAAccesserRemote::KRAAccesserRemote(KRAOperator* director, KRAOpFactory* factory, KRAPipe* pipe,
                                     const std::string& id, KRAMessage* request)
    : KRAAccesserSingle(director, factory), m_id(id), m_pipe(pipe)
{
    if (request) {
        m_requester = request->getOrigin();
        KRAMessageIteratorPtr cursor(request->newIterator());
        if (cursor)
            cursor->getValue(&m_requesterIndex, "src/index");
    }
    if (!m_pipe)
        return;
    m_pipe->copy();
    // Only the process serving the link reads it: the director never
    // watches it, and every other operator process closes it.
    KRAEventLoop* loop = loopOf(m_owner);
    for (int fd : pipeDescriptors(m_pipe)) {
        if (loop)
            loop->markNotInherited(fd);
        keepInChild(fd);
    }
}

KRAAccesserRemote::~KRAAccesserRemote()
{
    if (m_transport)
        m_transport->disarmTimer();
    releasePipe();
}

// The link's program is not ended with the pipe: closing the pipe ends its
// input, and it still delivers the bytes an operator's raw stream left in
// it (see LinkProgramEnd.h). Nor does the director wait for it: an ssh
// that ignores SIGINT would stall it for up to fifteen seconds in
// KRALocalCommandPipe::close.
void KRAAccesserRemote::releasePipe()
{
    KRAPipe* pipe = m_pipe;
    if (!pipe)
        return;
    m_pipe = nullptr;
    KRALocalCommandPipe* command = dynamic_cast<KRALocalCommandPipe*>(pipe);
    pid_t child = command ? command->releaseChild() : 0;
    KRAEventLoop* loop = loopOf(m_owner);
    for (int fd : pipeDescriptors(pipe))
        if (loop)
            loop->unmarkNotInherited(fd);
    pipe->close(0);
    pipe->destroy();
    kra_remote::endLinkProgram(loop, child, m_defaultTimeout);
}

int KRAAccesserRemote::init()
{
    if (m_transport)
        return 1;
    reconfigure();
    if (!startProcess())
        return 0;
    m_transport->armTimer(m_connectTimeout);
    return 1;
}

bool KRAAccesserRemote::send(KRAMessage* message)
{
    if (!kra_remote::rewriteOutbound(message, m_nodeID)) {
        message->destroy();
        return false;
    }
    if (m_transport && !m_transport->getBusy()) {
        rememberMessage(message, m_transport);
        // A failed write closes the transport, which may delete this accesser.
        return m_transport->send(message, false);
    }
    if (queueMessage(message))
        return true;
    message->destroy();
    return false;
}

void KRAAccesserRemote::handleIncoming(KRAMessage* message, KRATransport* transport)
{
    bool keep = kra_remote::rewriteInbound(message, m_id, {m_requester, m_requesterIndex});
    transport->armTimer(m_defaultTimeout);
    if (!keep) {
        message->destroy();
        return;
    }
    KRAAccesser::handleIncoming(message, transport);
}

void KRAAccesserRemote::disconnect(KRATransport* transport)
{
    if (transport == m_transport)
        m_transport = nullptr;
    disconnectMessages(transport, kLinkLost);
    transport->disconnect();
    if (m_owner)
        m_owner->disconnect(this); // may delete this accesser
}

const char* KRAAccesserRemote::getID()
{
    return m_id.c_str();
}

void KRAAccesserRemote::setID(const std::string& id)
{
    m_id = id;
}

void KRAAccesserRemote::handleTimeout(KRATransport* transport)
{
    debug(KRA_LOG_INFO, "%s: the link stayed silent, closing it\n", getID());
    transport->close(-1);
}

int KRAAccesserRemote::terminate(KRAMessage* cancelMessage, KRATransport* transport)
{
    (void)cancelMessage;
    (void)transport;
    if (m_transport)
        m_transport->close(-1); // may delete this accesser
    return 0;
}

// A timer of period 0 would make the loop divide by zero, and a negative one
// would never let the link live: such values leave the old one in place.
void KRAAccesserRemote::readTimeout(KRAMessageIterator* section, const char* name, int* value)
{
    int read = 0;
    if (section->getValue(&read, name) != 0)
        return;
    if (read < 1) {
        debug(KRA_LOG_ERROR, "%s: %s %d refused, %d kept\n", getID(), name, read, *value);
        return;
    }
    *value = read;
}

int KRAAccesserRemote::reconfigure()
{
    KRAMessage* configuration = m_owner ? m_owner->getConfiguration() : nullptr;
    if (!configuration)
        return 0;
    KRAMessageIteratorPtr cursor(configuration->newIterator());
    if (!cursor)
        return 0;
    std::string section = std::string("/data/") + m_owner->getID() + "/configuration";
    if (cursor->seek(section) == 0 &&
        ((!m_id.empty() && cursor->seek(m_id) == 0) || cursor->seek("default_remote") == 0)) {
        int limit = 0;
        if (cursor->getValue(&limit, "queue") == 0)
            setQueueLimit(limit);
        readTimeout(cursor.get(), "default_timeout", &m_defaultTimeout);
        readTimeout(cursor.get(), "connect_timeout", &m_connectTimeout);
    }
    cursor->seekRoot();
    cursor->getValue(&m_nodeID, "/data/global/configuration/id");
    return 0;
}
