// The client side of the example daemon, shared by kra_call, the end-to-end
// tests and the benchmark: a node of the client library whose pipes are
// event-loop pipes on the agent's kracon.sock, and an inbox that collects
// the answers of one request (or the events of one subscription) for a
// thread that waits for them with a time limit.
#pragma once

#include "connection/KRAEventLoopPipe.h"
#include "connection/KRANamedPipe.h"
#include "connection/KRATaskHandler.h"
#include "lib/request/KRAHWNodeGeneric.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

class KRAEventLoop;
class KRAMessage;

namespace kracall {

// The socket pipe; it keeps the name the director's greeting gave it.
class CallPipe : public KRAEventLoopPipe<KRANamedPipe> {
public:
    // The name the director calls this client ("" before the greeting).
    std::string clientName();
    // Waits up to milliseconds for the greeting; false without one.
    bool waitGreeting(int milliseconds);

protected:
    void defaultHandler(KRAMessage* message) override;

private:
    std::mutex m_lock;
    std::condition_variable m_greeted;
    std::string m_name;
};

// Answers of one request, in order; the pipe's thread fills it.
class Inbox : public KRATaskHandler {
public:
    int handle(KRAMessage* message) override;
    int abort(int code) override;
    // The next message (the caller's), or null when none came within
    // milliseconds or the link ended (aborted() tells which).
    KRAMessage* next(int milliseconds);
    bool aborted();

private:
    std::mutex m_lock;
    std::condition_variable m_arrived;
    std::deque<KRAMessage*> m_messages;
    bool m_aborted = false;

protected:
    ~Inbox() override;
};

class CallNode : public KRAHWNodeGeneric {
public:
    // Its pipes connect to socket (an absolute path) on a loop of its own.
    explicit CallNode(const std::string& socket);

    KRAPipe* createPipe() override;
    int addTimeoutHandler(KRATimeoutHandler* handler) override;
    int delTimeoutHandler(KRATimeoutHandler* handler) override;
    std::string getAgentAddress() override { return "localhost"; }

    // The node's shared pipe as the socket pipe it is; null without one.
    CallPipe* callPipe();
    // The error number of the latest connect that failed; 0 when none
    // failed or the path was refused before any (one too long for a
    // socket address).
    int connectError();

protected:
    ~CallNode() override;

private:
    std::string m_socket;
    KRAEventLoop* m_loop;
    // Every pipe made, with a reference of the node's: a pipe stays
    // registered with the loop until closed, so the node closes each one
    // itself once the loop has stopped.
    std::mutex m_pipesLock;
    std::vector<CallPipe*> m_pipes;
    int m_connectError = 0; // under m_pipesLock
};

// ---- requests
// The code of the error message carries (data/error, data/system/error or
// the error of data's first element), else 0.
int errorCode(KRAMessage* message);
// True for a final answer: not a progress report.
bool isFinal(KRAMessage* message);
// True for the director's own error 2 ("Targets, specified in the message
// were not found."): no operator took the request. The director gives it
// also when it passed the request to clients subscribed to the target's
// name, so it does not say whether anyone got the request.
bool targetsNotFound(KRAMessage* message);
// ---- end of requests

} // namespace kracall
