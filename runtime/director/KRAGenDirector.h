// The director of a daemon other than the node's two: it serves clients on
// the client socket, which it hands to the agent user, installs the
// configuration the operation director pushes and publishes each one it
// installs.
#pragma once

#include "common/Compiler.h"
#include "runtime/director/KRADirector.h"

#include <string>

class KRAEventLoop;

class KRA_EXPORT KRAGenDirector : public KRADirector {
public:
    // With signalParent the parent gets SIGUSR1 at once.
    KRAGenDirector(const std::string& id, KRAEventLoop* loop, bool signalParent);
    ~KRAGenDirector() override;

    void disconnect(KRAAccesser* accesser) override;
    int reconfigure() override;
    void defaultHandle(KRAMessage* message, KRAAccesser* accesser) override;
    int configuration(KRAMessageIterator* request, KRAMessageIterator* reply, KRAMessage* message,
                      KRAAccesser* accesser) override;
    // The base's kracon.sock, owned by the agent user "kragent0" when the
    // Service VE knows it (logged when not): 0, or the base's failure.
    int initSsh() override;

protected:
    bool checksOwnRights(const std::string& command) const override;
};
