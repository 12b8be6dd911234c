// The director inside the Service VE. It serves the clients of the VE's own
// kracon.sock, reaches other nodes over ssh and has the operation director
// as its uplink: what it cannot answer itself (configuration reads, the
// vocabulary, the system operator's commands, unknown targets) goes up, and
// it stops when that link is lost.
#pragma once

#include "common/Compiler.h"
#include "connection/KRANamedPipeListener.h"
#include "runtime/director/KRADirector.h"

#include <string>

class KRAEventLoop;

class KRA_EXPORT KRAServDirector : public KRADirector, public KRANamedPipeListener {
public:
    // uplinkFd: a connection to the operation director, owned from now on.
    // configuration (the caller's) may be null: kragent.conf is read then.
    // With notifyParent the parent gets SIGUSR1 once kracon.sock listens.
    // Ends the process (status 1) when kracon.sock cannot be listened on.
    KRAServDirector(const std::string& id, int uplinkFd, KRAEventLoop* loop,
                    KRAMessage* configuration, bool notifyParent);

    void disconnect(KRAAccesser* accesser) override;
    int reconfigure() override;
    void defaultHandle(KRAMessage* message, KRAAccesser* accesser) override;
    int configuration(KRAMessageIterator* request, KRAMessageIterator* reply, KRAMessage* message,
                      KRAAccesser* accesser) override;
    int getConfiguration(KRAMessageIterator* request, KRAMessageIterator* reply,
                         KRAMessage* message, KRAAccesser* accesser) override;
    int getVocabulary(KRAMessageIterator* request, KRAMessageIterator* reply) override;
    int redirectToSystemOperator(KRAMessageIterator* request, KRAMessageIterator* reply) override;

    // A kracon.sock client: admitted and named as newSshClient does. 0.
    int newClient(int fd) override;

protected:
    bool checksOwnRights(const std::string& command) const override;
};
