// The operator of one client connection process: it relays between its
// client (text form on the client socket) and the director (through the
// process's once-accesser). Every client packet is stamped with the client's
// name, a request type, a priority class and the VE rights the client may
// use; every message for the client passes only when those rights may read
// it. File transfer commands are served here, on the client's upload
// directory, without any operator process.
#pragma once

#include "common/Compiler.h"
#include "common/HashMap.h"
#include "common/IDRangeArray.h"
#include "connection/KRAEventLoopPipe.h"
#include "connection/KRANamedPipe.h"
#include "runtime/core/KRAAccesserOnce.h"
#include "runtime/core/KRAOpFactory.h"
#include "runtime/core/KRAOperator.h"

#include <string>

class FTProcessor;
class KRAMessage;
class KRAMessageIterator;
class KRAStreamExecSpecial;

class KRA_EXPORT KRAOperatorConnection : public KRAOperator {
public:
    // processSpecial results.
    enum { kConsumed = 1, kPassOn = 2 };
    // arrangePacketHeader's result for a request on a link that carries only
    // answers: dropped without an answer.
    static constexpr int kDropped = -2;

    // form above 0 would make the client side binary; the factory gives 0.
    KRAOperatorConnection(const std::string& name, int directorFd, int clientRead,
                          int clientWrite, int spare, int form, const std::string& ticket);
    // Releases the processors.
    ~KRAOperatorConnection() override;

    KRAAccesser* initAccesser(KRAAccesser* accesser) override;
    void init() override;
    // A message for the client: from the director, or made here (no accesser).
    void handleIncoming(KRAMessage* message, KRAAccesser* accesser) override;

    // A message read from the client; taken.
    virtual void send(KRAMessage* message);
    // kConsumed when the message was answered here, kPassOn otherwise; the
    // message stays the caller's.
    virtual int processSpecial(KRAMessage* message, bool fromDirector);
    // Writes to the client; 0 or -1. message is taken.
    virtual int writeMessage(KRAMessage* message) = 0;
    virtual void stopPacketMode();
    virtual void startPacketMode();
    // Ends the client's connection, and with it the process: the raw stream
    // hand-over calls it when the operator's result or a failed hand-over
    // says so.
    virtual void endConnection();

    // 0 when the session names a live session file; rights then hold what
    // the session may act on. -1 otherwise.
    int checkSession(const std::string& session, IDRangeArray& rights);
    // Stamps a packet read from the client (cursor at its root): 0, -1 when
    // it is refused (answered 414), kDropped on a link that carries answers
    // only.
    int arrangePacketHeader(KRAMessageIterator* cursor);

    void setPacketMode(bool on) { m_packetMode = on; }
    bool packetMode() const { return m_packetMode; }
    const IDRangeArray& rights() const { return m_rights; }
    void setRights(const IDRangeArray& rights) { m_rights = rights; }
    const std::string& ticket() const { return m_ticket; }
    int clientReadFd() const { return m_clientRead; }
    int clientWriteFd() const { return m_clientWrite; }
    int clientErrorFd() const { return m_spare; }
    // The client's raw stream hand-over; null before init().
    KRAStreamExecSpecial* stream() const { return m_stream; }

protected:
    // Sends an answer made here back the way its request came.
    void answer(KRAMessage* reply, bool fromDirector);
    void registerProcessor(const std::string& command, FTProcessor* processor);
    // The file transfer commands served here, each under both its names.
    void registerFileTransfer();
    // A message the client could not take: logged, and the process ends
    // with -1 (the client's stream is lost).
    [[noreturn]] void clientWriteFailed(int error);

    KRAStreamExecSpecial* m_stream = nullptr; // made by init()
    HashMap<std::string, FTProcessor*> m_processors;
    int m_directorFd;
    int m_clientRead;
    int m_clientWrite;
    int m_spare;
    int m_uid = -1;
    IDRangeArray m_rights;
    bool m_packetMode = false;
    std::string m_ticket;

private:
    // switch_to_raw and create_socket, the commands of the raw stream
    // hand-over (command: the cursor at data's first child): kConsumed or
    // kPassOn, or 0 for any other command.
    int processStreamCommand(KRAMessage* message, KRAMessageIterator* command,
                             const std::string& target, bool fromDirector);
    // The rights a packet may carry when it names no session: the
    // connection's, narrowed by the client's own auth element when the
    // connection holds all. Every client-made auth element is removed.
    void takeClientAuth(KRAMessageIterator* cursor, IDRangeArray* rights);
    // The rights with which the client may read message; false when its
    // session is refused, so that the client reads nothing of it.
    bool readRights(KRAMessage* message, IDRangeArray* rights);
};

// The connection with its client pipe bound to the process's event loop.
class KRA_EXPORT KRAOperatorConnectionAsync : public KRAOperatorConnection,
                                              public KRAEventLoopPipe<KRANamedPipe> {
public:
    KRAOperatorConnectionAsync(const std::string& name, int directorFd, int clientRead,
                               int clientWrite, int spare, int form, const std::string& ticket);
    ~KRAOperatorConnectionAsync() override;

    // Attaches the client socket to the pipe and the pipe to the loop.
    void init() override;
    int writeMessage(KRAMessage* message) override;
    void stopPacketMode() override;
    void startPacketMode() override;
    int read() override;
    // A client message no reply handler claims goes to send().
    void defaultHandler(KRAMessage* message) override;
    // The client went: the pipe closes and the process ends with 0.
    int close(int code) override;
    // Closes the client pipe, which releases the connection.
    void endConnection() override;

protected:
    void destruct() override;

private:
    // Set while writeMessage runs: a close then is the write's failure.
    bool m_writing = false;
    int m_writeErrno = 0;
};

// Makes the connection operator of the next accepted client: its name and
// socket are set anew for every client.
template <class T>
class KRAOperatorConnectionFactory : public KRAOpFactory {
public:
    explicit KRAOperatorConnectionFactory(const std::string& name) : KRAOpFactory(name) {}

    KRAOperator* newOperator() override
    {
        T* made = new T(getID(), 0, m_clientFd, m_clientFd, m_clientFd, 0, "");
        made->setPacketMode(m_packetMode != 0);
        return made;
    }
    KRAAccesser* newAccesser(KRAOperator* owner) override
    {
        return new KRAAccesserOnce(owner, this);
    }

    void setClientFd(int fd) { m_clientFd = fd; }
    int getClientFd() const { return m_clientFd; }
    void setPacketMode(int mode) { m_packetMode = mode; }

private:
    int m_clientFd = -1;
    int m_packetMode = 1;
};

extern KRA_EXPORT KRAOperatorConnectionFactory<KRAOperatorConnectionAsync> OpConFactory;
