/*
 * Gives a client a node whose pipes connect to one named socket and run on an event loop the node
 * starts itself; a pipe keeps the target of the first message no request claims as its client
 * name, and an inbox queues the messages of one request or subscription until a waiting thread
 * collects them. The pipe and the inbox each pair a mutex with a condition variable, so the loop's
 * thread fills them while the caller blocks with a time limit. The free functions read the error
 * code and the progress flag of an answer.
 */
#include "CallNode.h"

#include "connection/KRAEventLoop.h"
#include "connection/KRANamedPipeAddress.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"
#include "msg/KRAProtocol.h"

#include <cerrno>
#include <chrono>
#include <new>

namespace kracall {

// ---- the pipe

std::string CallPipe::clientName()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_name;
}

bool CallPipe::waitGreeting(int milliseconds)
{
    std::unique_lock<std::mutex> guard(m_lock);
    // The predicate also covers a greeting that landed before the wait began, and spurious
    // wakeups; the result is that predicate's value when the wait ends.
    return m_greeted.wait_for(guard, std::chrono::milliseconds(milliseconds),
                              [this] { return !m_name.empty(); });
}

// The greeting is the one message no request waits for: its target is the
// name this client's requests travel under.
void CallPipe::defaultHandler(KRAMessage* message)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Only the first such message names the client; later ones change nothing but are still
        // destroyed.
        if (m_name.empty())
            m_name = message->getTarget();
    }
    // Notifying after the lock is released lets the woken waiter take the mutex at once.
    m_greeted.notify_all();
    message->destroy();
}

// ---- the inbox

Inbox::~Inbox()
{
    // Messages no caller took out are still owned by the inbox, so they are released here.
    for (KRAMessage* message : m_messages)
        message->destroy();
}

int Inbox::handle(KRAMessage* message)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_messages.push_back(message);
    }
    m_arrived.notify_all();
    return 0;
}

int Inbox::abort(int)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Messages already queued stay deliverable: next() hands them out before it reports the
        // end.
        m_aborted = true;
    }
    m_arrived.notify_all();
    return 0;
}

KRAMessage* Inbox::next(int milliseconds)
{
    std::unique_lock<std::mutex> guard(m_lock);
    m_arrived.wait_for(guard, std::chrono::milliseconds(milliseconds),
                       [this] { return !m_messages.empty() || m_aborted; });
    // Empty here means either the time ran out or the link was aborted; the caller tells these
    // apart with aborted().
    if (m_messages.empty())
        return nullptr;
    // The caller now owns the message and must destroy it.
    KRAMessage* message = m_messages.front();
    m_messages.pop_front();
    return message;
}

bool Inbox::aborted()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_aborted;
}

// ---- the node

CallNode::CallNode(const std::string& socket)
    : KRAHWNodeGeneric("local"), m_socket(socket), m_loop(new KRAEventLoop("kra_call"))
{
    m_loop->startLoopThread();
}

CallNode::~CallNode()
{
    closePipes();
    // The loop thread is stopped before the pipes are released, and the loop itself is destroyed
    // last because every pipe was initialized on it.
    m_loop->stopLoopThread();
    for (CallPipe* pipe : m_pipes) {
        pipe->close(0);
        pipe->destroy();
    }
    m_loop->destroy();
}

KRAPipe* CallNode::createPipe()
{
    auto* pipe = new (std::nothrow) CallPipe();
    if (!pipe)
        return nullptr;
    KRANamedPipeAddress address(m_socket);
    // Cleared first so a connect that fails without setting errno records 0, as happens for a path
    // too long for a socket address.
    errno = 0;
    if (pipe->connect(address) != 0) {
        const int error = errno;
        pipe->destroy();
        std::lock_guard<std::mutex> guard(m_pipesLock);
        m_connectError = error;
        return nullptr;
    }
    if (pipe->initialize(m_loop) != 0) {
        pipe->destroy();
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(m_pipesLock);
    // The copy goes to m_pipes while the pipe itself is returned to the library.
    m_pipes.push_back(static_cast<CallPipe*>(pipe->copy()));
    return pipe;
}

int CallNode::addTimeoutHandler(KRATimeoutHandler* handler)
{
    return m_loop->addHandler(handler);
}

int CallNode::delTimeoutHandler(KRATimeoutHandler* handler)
{
    return m_loop->delHandler(handler);
}

int CallNode::connectError()
{
    std::lock_guard<std::mutex> guard(m_pipesLock);
    return m_connectError;
}

CallPipe* CallNode::callPipe()
{
    KRAPipe* pipe = getPipe();
    auto* own = dynamic_cast<CallPipe*>(pipe);
    // The node keeps its own reference to its shared pipe.
    if (pipe)
        pipe->destroy();
    return own;
}

// ---- requests

int errorCode(KRAMessage* message)
{
    int code = 0;
    KRAMessageIteratorPtr cursor(message->newIterator());
    // The director's own errors sit right under data, a command's under
    // its area's element.
    if (cursor && (cursor->getValue(&code, "/data/error/code") == 0 ||
                   cursor->getValue(&code, "/data/system/error/code") == 0 ||
                   (cursor->seek("/data") == 0 && cursor->firstChild() == 0 &&
                    cursor->getValue(&code, "error/code") == 0)))
        return code;
    return 0;
}

bool targetsNotFound(KRAMessage* message)
{
    int code = 0;
    KRAMessageIteratorPtr cursor(message->newIterator());
    return cursor && cursor->getValue(&code, "/data/error/code") == 0 && code == 2;
}

bool isFinal(KRAMessage* message)
{
    int type = 0;
    message->getType(&type);
    // A set KRA_MSG_MORE bit marks a progress report, with more answers to come.
    return (type & KRA_MSG_MORE) == 0;
}

} // namespace kracall
