// The accesser through which a director reaches the director of another
// node over an ssh link. Its one process serves the link as an ordinary
// client connection, so the other node sees a client; the accesser rewrites
// the routing elements of what crosses the link both ways and gives the
// link up when it stays silent too long. Never restarted: a lost link ends
// the accesser.
#pragma once

#include "common/Compiler.h"
#include "runtime/core/KRAAccesserSingle.h"

#include <string>

class KRAMessage;
class KRAPipe;

class KRA_EXPORT KRAAccesserRemote : public KRAAccesserSingle {
public:
    static constexpr int kConnectTimeout = 10;
    static constexpr int kDefaultTimeout = 600;

    // Holds one reference to pipe, whose descriptors only the accesser's
    // process keeps. With request (the connect request that asked for the
    // link, may be null), answers go back to its origin and src/index.
    KRAAccesserRemote(KRAOperator* director, KRAOpFactory* factory, KRAPipe* pipe,
                      const std::string& id, KRAMessage* request);
    // The transport's timer and descriptor leave the loop and the pipe is
    // released; the ssh program, its input closed, delivers what it holds
    // and leaves by itself, or is killed once it outstays the default
    // time-out (its reaping is the loop's).
    ~KRAAccesserRemote() override;

    void handleIncoming(KRAMessage* message, KRATransport* transport) override;
    // Never blocks the director: behind a write in progress the message
    // waits in the queue; false when the queue is full or the write fails.
    bool send(KRAMessage* message) override;
    // Starts the process and the connect time-out: 1, or 0 (no retry).
    int init() override;
    // Every message in progress gets notification kLinkLost; the director
    // is asked to disconnect this accesser, which may delete it.
    void disconnect(KRATransport* transport) override;
    const char* getID() override;
    void setID(const std::string& id) override;
    void handleTimeout(KRATransport* transport) override;
    // queue, default_timeout and connect_timeout from the director's section
    // named by the id, else default_remote; the node id. 0.
    int reconfigure() override;
    // Ends the whole link whatever it is given. 0.
    int terminate(KRAMessage* cancelMessage, KRATransport* transport) override;

    const std::string& getNodeID() const { return m_nodeID; }
    int getConnectTimeout() const { return m_connectTimeout; }
    int getDefaultTimeout() const { return m_defaultTimeout; }
    const std::string& getRequester() const { return m_requester; }
    const std::string& getRequesterIndex() const { return m_requesterIndex; }

private:
    void readTimeout(KRAMessageIterator* section, const char* name, int* value);
    void releasePipe();

    std::string m_id;
    std::string m_nodeID;
    int m_connectTimeout = kConnectTimeout;
    int m_defaultTimeout = kDefaultTimeout;
    std::string m_requester;
    std::string m_requesterIndex;
    KRAPipe* m_pipe;
};
