// The director of the hardware node. It serves the node's own clients on
// kracon.sock and is linked to the service director of the Service VE over
// a socket it opens inside that VE's tree: messages for other nodes and
// copies of configuration changes go up that link, and when the link is
// lost the service director is started again.
#pragma once

#include "common/Compiler.h"
#include "connection/KRANamedPipeListener.h"
#include "runtime/director/KRADirector.h"

#include <memory>
#include <string>

class KRAEventLoop;

class KRA_EXPORT KRAOpDirector : public KRADirector, public KRANamedPipeListener {
public:
    // Seconds between losing the service link and starting the service
    // director again.
    static constexpr unsigned kRestartDelay = 3;

    // Listens on kracon.sock at once; ends the process (status 1) when it
    // cannot.
    KRAOpDirector(const std::string& id, KRAEventLoop* loop);
    ~KRAOpDirector() override;

    void disconnect(KRAAccesser* accesser) override;
    KRAAccesser* remoteMessage(KRAMessage* message, KRAAccesser* accesser,
                               const std::string& nodeId, const std::string& host) override;
    int configuration(KRAMessageIterator* request, KRAMessageIterator* reply, KRAMessage* message,
                      KRAAccesser* accesser) override;

    // A kracon.sock client: admitted and named as newSshClient does. 0.
    int newClient(int fd) override;
    // Opens kragent.sock in the Service VE's agent directory, where the
    // service director connects; its connection becomes the uplink. Ends
    // the process (status 1) when the Service VE or the socket fails.
    void connectToServ();
    // Listens for the service director again at once and starts it
    // kRestartDelay seconds later on the loop: 0 when the start is
    // scheduled, -1 without a loop.
    virtual int restartOther();

protected:
    // Runs the control script's start of the service director, detached:
    // 0 when it started, else -1.
    int startServiceDirector();

private:
    class ServiceListener;
    class RestartTimer;

    // 0, or -1 with the error set (errno too where the system failed).
    int openServiceSocket();

    std::unique_ptr<ServiceListener> m_serviceListener;
    std::unique_ptr<RestartTimer> m_restartTimer;
};
