/*
 * Forwards every connection call to a pipe shared through a reference-counted pointer, so copies
 * of a connection act on the same pipe. When the last copy goes, the pipe is ended through
 * destroy(). Without a pipe, every call answers -1 and close does nothing.
 */
#include "connection/KRAAsyncConnection.h"

#include "connection/KRAPipe.h"

namespace {

// Deleter of the shared pointer: runs once, when no copy of the connection holds the pipe any
// longer.
void releasePipe(KRAPipe* pipe)
{
    if (pipe)
        pipe->destroy();
}

} // namespace

KRAAsyncConnection::KRAAsyncConnection(KRAPipe* pipe)
    : m_pipe(pipe ? pipe->copy() : nullptr, releasePipe)
{}

KRAAsyncConnection::KRAAsyncConnection(const KRAAsyncConnection& other)
    : KRAConnection(other), m_pipe(other.m_pipe)
{}

KRAAsyncConnection::~KRAAsyncConnection()
{}

KRAConnection* KRAAsyncConnection::copy() const
{
    return new KRAAsyncConnection(*this);
}

int KRAAsyncConnection::forgetAll(int code)
{
    return m_pipe ? m_pipe->forgetAll(code) : -1;
}

int KRAAsyncConnection::forgetMsg(const KRATaskId& id, int code)
{
    return m_pipe ? m_pipe->forgetMsg(id, code) : -1;
}

int KRAAsyncConnection::forgetMsg(const std::vector<const KRATaskId*>* ids, int code)
{
    return m_pipe ? m_pipe->forgetMsg(ids, code) : -1;
}

void KRAAsyncConnection::close()
{
    // Only forces the pipe closed: the pipe object itself stays held until the last copy of the
    // connection goes.
    if (m_pipe)
        m_pipe->forceClose();
}

int KRAAsyncConnection::post(KRAMessage* message, KRATaskHandler* handler, KRATaskId& id)
{
    return m_pipe ? m_pipe->post(message, handler, &id, true) : -1;
}

int KRAAsyncConnection::subscribe(const std::string& target, KRATaskHandler* handler)
{
    return m_pipe ? m_pipe->subscribe(target, handler) : -1;
}

int KRAAsyncConnection::unsubscribe(const std::string& target, KRATaskHandler* handler)
{
    return m_pipe ? m_pipe->unsubscribe(target, handler) : -1;
}

int KRAAsyncConnection::startRawRead(KRATaskHandler* handler)
{
    return m_pipe ? m_pipe->startRawRead(handler) : -1;
}

int KRAAsyncConnection::startRawWrite(KRATaskHandler* handler, char* data, int len)
{
    return m_pipe ? m_pipe->startRawWrite(handler, data, len) : -1;
}

int KRAAsyncConnection::startRawMode(KRATaskHandler* handler)
{
    return m_pipe ? m_pipe->startRawMode(handler) : -1;
}

int KRAAsyncConnection::endRawMode()
{
    return m_pipe ? m_pipe->endRawMode() : -1;
}
