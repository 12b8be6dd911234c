// The accesser with exactly one transport that is never restarted: an
// operator process's link to its director, a director's link to one client
// or to another director, or one connection process started through a
// factory.
#pragma once

#include "common/Compiler.h"
#include "runtime/core/KRAAccesserSingle.h"

#include <string>

class KRA_EXPORT KRAAccesserOnce : public KRAAccesserSingle {
public:
    // On a connected descriptor. sync 1: a message is written at once unless
    // an earlier one is still being written (an operator process's link);
    // 0: every message waits for the socket to be writable.
    KRAAccesserOnce(int fd, KRAOperator* owner, int sync);
    // Starts its own process through factory at init(); sync 0.
    KRAAccesserOnce(KRAOperator* owner, KRAOpFactory* factory);
    ~KRAAccesserOnce() override;

    // Behind a busy (or not yet started) transport the message queues; a
    // refused one is destroyed and false returned.
    bool send(KRAMessage* message) override;
    // Waits for the next whole message with blocking reads; null on failure.
    KRAMessage* receive() override;
    // A whole message that a blocking read left in the transport's buffer,
    // without reading; null when none is held. The loop wakes only for new
    // bytes, so whoever read with receive() takes these before it returns
    // to the loop.
    KRAMessage* takeHeld();
    // Tells the owner, which may delete this accesser; no restart.
    void disconnect(KRATransport* transport) override;
    const char* getID() override;
    void setID(const std::string& id) override;
    // A once-accesser keeps no outstanding requests and tells nobody of them.
    void rememberMessage(KRAMessage* message, KRATransport* transport) override;
    void forgetMessage(const std::string& id, const std::string& peer,
                       KRATransport* transport) override;
    void disconnectMessages(KRATransport* transport, int code) override;

private:
    std::string m_identifier;
    int m_sync;
};
