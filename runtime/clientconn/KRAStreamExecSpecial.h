// The raw stream hand-over in a client's connection process: it listens on
// the client's stream socket, and when an operator process of this agent
// connects there it tells the client to stop speaking packets and passes
// that process the client's read, write and error descriptors. The
// operator's 8-byte result (resume flag, status) then either returns the
// connection to packet mode or ends it.
//
// Types: 0 the client asked for the socket; 1 a server-side process asked
// (the request goes on to the client as type 2, and the switch waits both
// for the operator and for the client's switch_to_raw); 2 the client asked
// with type 2 (after switch_to_raw the client sends one byte).
#pragma once

#include "common/Compiler.h"
#include "connection/KRANamedPipeListener.h"

class KRAMessageIterator;
class KRAOperatorConnection;

class KRA_EXPORT KRAStreamExecSpecial : public KRANamedPipeListener {
public:
    // Raw states.
    enum {
        kCreated = -1,
        kListening = 0,
        kPeerWaiting = 1,   // type 1: the operator came, the client's packet not yet
        kClientWaiting = 2, // type 1: the client's packet came, the operator not yet
        kHandedOver = 4,
    };
    // The status while no result is known.
    static constexpr int kNoStatus = 127;

    // connection is not owned; it outlives this object.
    explicit KRAStreamExecSpecial(KRAOperatorConnection* connection);
    // Closes an accepted operator socket; the base closes the listening one.
    ~KRAStreamExecSpecial() override;

    // Accepts an operator, or reads its result once the descriptors went.
    int readEvent(int fd) override;
    int writeEvent(int fd) override;
    // Never called: readEvent accepts by itself.
    int newClient(int fd) override;

    // Stores type and makes sure the socket listens; adds ok, or an error
    // 404, under reply. 0 or -1.
    int init(KRAMessageIterator* request, KRAMessageIterator* reply, int type);
    // The client sent switch_to_raw (it counts for type 1 only).
    void receiveSwitchToRawPacket();

    int getStatus() const { return m_status; }
    int getType() const { return m_type; }
    int getState() const { return m_state; }
    // The accepted operator's socket while there is one, else the listening
    // socket (-1 before init).
    int getSocket() const { return m_peer >= 0 ? m_peer : getHandle(); }
    // While true the connection neither reads nor writes its client.
    bool inRawMode() const { return m_state == kClientWaiting || m_state == kHandedOver; }

    // How long the connection waits for the one byte of a type 2 client and
    // for an operator's result once it is readable; expiry ends the
    // connection.
    static constexpr int kDefaultWaitBoundMs = 30000;

private:
    void acceptPeer();
    // True when the peer runs with this process's effective uid: only the
    // agent's own operator processes may take a client's descriptors.
    bool admitted(int fd);
    void switchToRaw();
    // Tells the client by the type; false when the connection must end.
    bool signalClient();
    bool handOver();
    void readResult();
    void switchToKra();
    // A switch_to_raw (toRaw) or switch_to_kra packet for the client.
    void sendSwitchPacket(bool toRaw);
    void setClientBlocking(bool blocking);
    void dropPeer();
    // Ends the connection process (the connection operator is destroyed).
    void endConnection();

    KRAOperatorConnection* m_connection;
    int m_peer = -1;
    int m_state = kCreated;
    int m_status = kNoStatus;
    int m_type = 0;
};
