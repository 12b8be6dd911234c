// The director's two local sockets: on one it serves each client itself,
// on the other each client gets a connection process of its own. Both
// only hand the accepted descriptor to the director; accepting, pausing
// when descriptors run out and the peer's credentials are the landed
// listener's.
#pragma once

#include "common/Compiler.h"
#include "connection/KRANamedPipeListener.h"

class KRADirector;

// kracon.sock: the director serves the client over a once-accesser.
class KRA_EXPORT KRASshConListener : public KRANamedPipeListener {
public:
    explicit KRASshConListener(KRADirector* director) : m_director(director) {}
    int newClient(int fd) override;

private:
    KRADirector* m_director;
};

// kranpipe.sock: each client is served by a forked connection process.
class KRA_EXPORT KRANamedConListener : public KRANamedPipeListener {
public:
    explicit KRANamedConListener(KRADirector* director) : m_director(director) {}
    int newClient(int fd) override;

private:
    KRADirector* m_director;
};
