// An operator's pipe of its own to the director of another node: it asks
// its director with "connect" for a link to that node, addresses every
// message it sends to that link, restores the real targets of what comes
// back, and closes the link with "close". When the peer switches to raw
// bytes it takes the stream's descriptors from the stream socket named by
// the switch and offers them as haul stream handles.
#pragma once

#include "common/Compiler.h"
#include "runtime/agent/KRAAgentPipe.h"

#include <string>

class DRAHandleAgentInternal;
class DRAHandlePairAgent;
class KRAMessage;
class KRAOperatorAsync;
class KRATaskHandler;

class KRA_EXPORT KRAExclusivePipe : public KRAAgentPipe {
public:
    enum { kClosed = -1, kConnecting = 0, kConnected = 1 };

    // Sends "connect" for name: a host name when byHost, else a node id of
    // the director's node map. Without the operator's agent pipe the pipe
    // starts closed.
    KRAExclusivePipe(KRAOperatorAsync* op, const std::string& name, bool byHost);
    ~KRAExclusivePipe() override;

    // True while connecting (posts wait in the queue) and connected.
    bool isConnected() override;
    // -1 before a raw switch; otherwise on the stream, bound to the
    // operator's loop.
    int startRawRead(KRATaskHandler* handler) override;
    int startRawWrite(KRATaskHandler* handler, char* data, int len) override;
    // Takes the stream named by the switch's origin; -1, packet mode kept,
    // when the switch is incomplete or the stream cannot be had.
    int switchToRawEvent(KRAMessage* message) override;
    // Drops the stream handle and the pair.
    int endRawMode() override;
    // Also the final clean-up of the last reference. "close" goes for a
    // connected link, once; a link still connecting is
    // closed as soon as the director names it. Waiting handlers are
    // aborted with code. 0.
    int close(int code) override;
    // A notice that the link is gone closes the pipe; the message is dropped.
    void defaultHandler(KRAMessage* message) override;
    // Sends the queue, rewritten for the link; nothing before it is connected.
    void notifyWriteReady() override;
    // As the agent pipe's, then the reply handler of the message's id is
    // told the write finished.
    int send(KRAMessage* message) override;
    // The director named the link: its accesser name becomes the
    // connection id and the queue goes out.
    virtual void setConnected(const std::string& id);

    // New references, or null outside raw mode.
    DRAHandleAgentInternal* getStreamHandle();
    DRAHandlePairAgent* getStreamHandlePair();
    // A message from the link (its origin is the connection id).
    void handleIncoming(KRAMessage* message);

    const std::string& getConnectionID() const { return m_connectionID; }
    int getState() const { return m_state; }

private:
    void releaseStream();

    KRAAgentPipe* m_agent; // the operator's agent pipe, a reference of its own
    std::string m_connectionID;
    int m_state;
    DRAHandlePairAgent* m_pair = nullptr;
    DRAHandleAgentInternal* m_stream = nullptr;
    bool m_streamBound = false;
};
