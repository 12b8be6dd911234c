/*
 * Runs one client's connection process, between the client pipe and the director reached through
 * the accesser. Messages from the client go through send, which rewrites their header and rights
 * in arrangePacketHeader and forwards them. Messages for the client go through handleIncoming,
 * which checks read rights. Both directions pass processSpecial, which serves stream commands
 * through KRAStreamExecSpecial and file_transfer commands through FTProcessor objects looked up by
 * command name. The asynchronous subclass binds the client pipe to the event loop, and its close,
 * endConnection and destruct end the forked process.
 */
#include "runtime/clientconn/KRAOperatorConnection.h"

#include "common/AgentPaths.h"
#include "common/AutoDestroy.h"
#include "common/Logger.h"
#include "lib/clients-content/KRAUser.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"
#include "msg/KRAProtocol.h"
#include "runtime/clientconn/KRAFileTransfer.h"
#include "runtime/clientconn/KRAStreamExecSpecial.h"
#include "runtime/core/KRAAccesser.h"
#include "runtime/core/KRAErrors.h"
#include "runtime/core/KRATransport.h"
#include "runtime/functional/KRAOperatorFunctional.h"
#include "runtime/internal/ConnectionRights.h"
#include "runtime/internal/ForkedProcess.h"
#include "runtime/internal/PacketDump.h"
#include "sys/users/UGM.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

// A factory of the asynchronous connection under the name "krclient".
KRAOperatorConnectionFactory<KRAOperatorConnectionAsync> OpConFactory("krclient");

namespace {

constexpr const char* kFileTransfer = "file_transfer";
constexpr const char* kTicketOperator = "ticketm";

// A client's priority clamped to -3000..3000; then 1000 and above move to
// the heavy class, -1000 and below to the urgent class.
int priorityClass(int priority)
{
    // The value is clamped first: 1500 gives 1500 + kHeavyPriority, -5000 becomes -3000 +
    // kUrgentPriority, and 500 is left as it is.
    priority = std::clamp(priority, -3000, 3000);
    if (priority >= 1000)
        return priority + KRAAccesser::kHeavyPriority;
    if (priority <= -1000)
        return priority + KRAAccesser::kUrgentPriority;
    return priority;
}

// The packet's targets: how many, and the first.
int countTargets(KRAMessageIterator* root, std::string* first)
{
    KRAMessageIteratorPtr probe(root->newIterator());
    int count = 0;
    // With no target, 0 is returned and *first is untouched.
    if (!probe || probe->firstChild("target") != 0)
        return 0;
    probe->getValue(first, "");
    do
        ++count;
    while (probe->nextSibling("target") == 0);
    return count;
}

// Appends the packet's one auth element holding rights (VE 0 for all).
int appendAuth(KRAMessageIterator* root, const IDRangeArray& rights)
{
    KRAMessageIteratorPtr at(root->newIterator());
    if (!at || at->seekRoot() != 0 || at->newChild("auth", "") != 0)
        return -1;
    // Rights holding 0 are written as the single veid 0 rather than as a list.
    if (rights.contain(0u))
        return at->putValue(0, "veid");
    return at->putVEList(rights, false);
}

} // namespace

KRAOperatorConnection::KRAOperatorConnection(const std::string& name, int directorFd,
                                             int clientRead, int clientWrite, int spare,
                                             int form, const std::string& ticket)
    : KRAOperator(name), m_directorFd(directorFd), m_clientRead(clientRead),
      m_clientWrite(clientWrite), m_spare(spare), m_ticket(ticket)
{
    (void)form; // the asynchronous class fixes its pipe's form
}

KRAOperatorConnection::~KRAOperatorConnection()
{
    // Every map entry is destroyed, including the second entry registered with copy() for the same
    // processor.
    for (auto& entry : m_processors)
        entry.second->destroy();
    delete m_stream;
}

KRAAccesser* KRAOperatorConnection::initAccesser(KRAAccesser* accesser)
{
    // When the accesser has a free transport, its descriptor replaces the director descriptor
    // given to the constructor.
    if (accesser && accesser->getFreeTransport())
        m_directorFd = accesser->getFreeTransport()->getFD();
    return KRAOperator::initAccesser(accesser);
}

void KRAOperatorConnection::registerProcessor(const std::string& command, FTProcessor* processor)
{
    // Bound before it is stored, so a processor always knows its connection and client id. A
    // command registered again destroys the old processor.
    processor->setID(m_id, this);
    auto found = m_processors.find(command);
    if (found != m_processors.end()) {
        found->second->destroy();
        found->second = processor;
        return;
    }
    m_processors.set(command, processor);
}

void KRAOperatorConnection::init()
{
    m_uid = int(getuid());
    std::string user;
    // Rights come from the peer of the client read descriptor; rights holding 0 count as all VEs
    // in the log line.
    m_rights = kra_connection::peerRights(m_clientRead, &user);
    debug(3, "USER CONNECTED: %s: VE's:%d\n", user.c_str(),
          m_rights.contain(0u) ? 0 : int(m_rights.count()));
    // The stream is created only once, so repeated init keeps its state.
    if (!m_stream)
        m_stream = new KRAStreamExecSpecial(this);
    registerFileTransfer();
}

void KRAOperatorConnection::registerFileTransfer()
{
    registerProcessor("get_size", new FileStat());
    // One processor serves both spellings of a command.
    FileReader* reader = new FileReader();
    registerProcessor("read", reader);
    // The second spelling shares the same processor through copy().
    registerProcessor("read_block", static_cast<FTProcessor*>(reader->copy()));
    FileWriter* writer = new FileWriter();
    registerProcessor("write", writer);
    registerProcessor("write_block", static_cast<FTProcessor*>(writer->copy()));
}

int KRAOperatorConnection::checkSession(const std::string& session, IDRangeArray& rights)
{
    // Any ".." is refused before the name is joined under the tmp directory.
    if (session.find("..") != std::string::npos || !isValidClientName(session))
        return -1;
    std::string file = std::string(getAgentVarPath("tmp")) + "/" + session;
    struct stat info {};
    // lstat refuses a link; only a regular file proves the session.
    if (lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return -1;
    size_t dot = session.find('.');
    // A session without a dot is valid but leaves rights as the caller gave them.
    if (dot == std::string::npos)
        return 0;
    // The user is the part before the first dot: "alice.123" gives "alice". The agent's own user
    // gets all VEs, and any other user's rights are replaced by its VE list.
    std::string user = session.substr(0, dot);
    if (user == kra_connection::agentUser()) {
        rights.insert(0u);
        return 0;
    }
    KRAUser record;
    if (UGMSVE::getUser(user, record) != 0)
        return -1;
    rights = record.veList;
    return 0;
}

void KRAOperatorConnection::takeClientAuth(KRAMessageIterator* cursor, IDRangeArray* rights)
{
    KRAMessageIteratorPtr probe(cursor->newIterator());
    if (!probe || probe->seekRoot() != 0)
        return;
    // Only a client that holds all VEs (0) may narrow its rights. Each auth element with a
    // readable VE list replaces them, so the last one wins.
    bool narrow = rights->contain(0u);
    if (narrow && probe->firstChild("auth") == 0) {
        do {
            IDRangeArray asked;
            if (probe->getVEList(asked, false) == 0)
                *rights = asked;
        } while (probe->nextSibling("auth") == 0);
    }
}

int KRAOperatorConnection::arrangePacketHeader(KRAMessageIterator* cursor)
{
    KRAMessage* message = cursor->getMessage();
    int type = 0;
    message->getType(&type);
    // Outside packet mode a request is dropped and only answers pass.
    if (!m_packetMode && (type & KRA_MSG_REQUEST))
        return kDropped; // a link to another node carries only answers to this one
    if (m_packetMode)
        type = (type | KRA_MSG_REQUEST) & ~KRA_MSG_MORE;
    message->setType(type);
    message->setOrigin(m_id);
    int priority = 0;
    message->getPriority(&priority);
    message->setPriority(priorityClass(priority));
    message->setUid(m_uid);

    IDRangeArray rights;
    std::string session;
    bool hasSession = message->getSession(&session) == 0;
    // Four cases. Outside packet mode the rights stay empty. Without a session the connection's
    // rights are used, narrowed by client auth. An empty session is accepted only for a packet
    // whose one target is the ticket operator. Otherwise the session decides the rights.
    if (!m_packetMode) {
        // No rights, yet readable by every receiver.
    } else if (!hasSession) {
        rights = m_rights;
        takeClientAuth(cursor, &rights);
    } else if (session.empty()) {
        std::string target;
        if (countTargets(cursor, &target) != 1 || target != kTicketOperator)
            return -1;
    } else {
        rights = m_rights;
        if (checkSession(session, rights) != 0)
            return -1;
    }

    // No auth the client wrote survives: a packet without auth holds every right.
    KRAMessageIteratorPtr root(cursor->newIterator());
    if (!root || root->seekRoot() != 0)
        return -1;
    kra_connection::removeChildren(root.get(), "auth");
    message->authorization.reset();
    bool emptyAllowed = !m_packetMode || (hasSession && session.empty());
    // Empty rights are refused except outside packet mode and for the empty-session ticket packet.
    if (rights.empty() && !emptyAllowed)
        return -1;
    if (appendAuth(root.get(), rights) != 0)
        return -1;
    message->authorization.reset();
    return 0;
}

void KRAOperatorConnection::send(KRAMessage* message)
{
    // Destroyed on every return unless ownership is released to the accesser below.
    auto_destroy<KRAMessage> held(message);
    KRAMessageIteratorPtr cursor(message->newIterator());
    int arranged = cursor ? arrangePacketHeader(cursor.get()) : -1;
    if (arranged == kDropped) {
        std::string id;
        message->getID(&id);
        debug(2, "OpConnection: request %s from %s dropped: the link carries answers only\n",
              id.c_str(), message->getOrigin().c_str());
        return;
    }
    if (arranged != 0) {
        // A refused header is answered to the client with error 414.
        KRAMessage* reply = message->genReply("system");
        if (!reply)
            return;
        KRAMessageIteratorPtr data(reply->newIterator());
        if (data && data->seek("/data") == 0)
            KRAOperatorFunctional::addError(data.get(), KRAErrors, 414);
        handleIncoming(reply, nullptr);
        return;
    }
    // Only messages that processSpecial passes on reach the director.
    if (processSpecial(message, false) == kPassOn && m_accesser)
        m_accesser->send(held.release());
}

bool KRAOperatorConnection::readRights(KRAMessage* message, IDRangeArray* rights)
{
    *rights = m_rights;
    std::string session;
    if (message->getSession(&session) != 0 || session.empty())
        return true;
    if (checkSession(session, *rights) != 0)
        return false;
    // The first ticket seen in a session message with a valid session is remembered and not
    // changed afterwards.
    if (m_ticket.empty()) {
        KRAMessageIteratorPtr probe(message->newIterator());
        std::string ticket;
        if (probe && probe->getValue(&ticket, "/data/ticketm/ticket") == 0)
            m_ticket = ticket;
    }
    return true;
}

void KRAOperatorConnection::handleIncoming(KRAMessage* message, KRAAccesser* accesser)
{
    auto_destroy<KRAMessage> held(message);
    // A type 2 client speaks raw bytes to its operator: nothing may cut in.
    if (m_stream && m_stream->inRawMode() && m_stream->getType() == 2)
        return;
    int version = 0;
    // A message without a version gets the current protocol version before it is written.
    if (message->getVersion(&version) != 0)
        message->setVersion(KRA_PROTOCOL_VERSION);
    // Rights without 0 read only what names no VE outside them.
    IDRangeArray rights;
    if (!readRights(message, &rights) || !message->authorization.checkReadAccess(rights))
        return;
    // Special handling applies only to messages that come from an accesser; answers made locally
    // are written straight away.
    if (accesser && processSpecial(message, true) != kPassOn)
        return;
    // writeMessage takes ownership; a failed write ends the process.
    if (writeMessage(held.release()) != 0)
        clientWriteFailed(errno);
}

void KRAOperatorConnection::clientWriteFailed(int error)
{
    Log.put("OpConnection: Cannot write message. Error: %s, errno: %d", strerror(error), error);
    // Ends the forked process with -1.
    kra_process::endForkedProcess(-1);
}

void KRAOperatorConnection::answer(KRAMessage* reply, bool fromDirector)
{
    // An answer goes back the way its request came: to the client, or to the director when it came
    // from there; without an accesser it is destroyed.
    if (!fromDirector) {
        handleIncoming(reply, nullptr);
        return;
    }
    if (m_accesser)
        m_accesser->send(reply);
    else
        reply->destroy();
}

int KRAOperatorConnection::processSpecial(KRAMessage* message, bool fromDirector)
{
    KRAMessageIteratorPtr cursor(message->newIterator());
    if (!cursor)
        return kPassOn;
    std::string target = message->getTarget();
    std::string relayed;
    // For a message from the director, a /dst/target value replaces the message's target, and such
    // relayed file_transfer commands are passed on.
    bool isRelayed = fromDirector && cursor->getValue(&relayed, "/dst/target") == 0;
    if (isRelayed)
        target = relayed;
    if (debug_level > 3)
        debug(4, "in kracon message %s '%s'\n", fromDirector ? "servd->client" : "client->servd",
              kra_dump::packetText(message).c_str());
    // Without a first child under /data there is no command, and the message passes on.
    if (cursor->seek("/data") != 0 || cursor->firstChild() != 0)
        return kPassOn;
    // Stream commands come first; a non-zero result is final.
    if (int handled = processStreamCommand(message, cursor.get(), target, fromDirector))
        return handled;
    if (target != kFileTransfer || isRelayed)
        return kPassOn;
    std::string command = cursor->curName();
    KRAMessage* reply = message->genReply(kFileTransfer);
    if (!reply)
        return kConsumed;
    KRAMessageIteratorPtr out(reply->newIterator());
    if (!out || out->seek("/data") != 0) {
        reply->destroy();
        return kConsumed;
    }
    auto found = m_processors.find(command);
    // An unknown command is answered with a 400 error.
    if (found == m_processors.end()) {
        KRAOperatorFunctional::addError(out.get(), KRAErrors, 400, "Command is absent");
        answer(reply, fromDirector);
        return kConsumed;
    }
    out->newChild(command, "");
    // A non-zero result means the answer goes now; 0 means the processor sends its own copy, so
    // this one is destroyed.
    if (found->second->process(cursor.get(), out.get()) != 0)
        answer(reply, fromDirector);
    else
        reply->destroy();
    return kConsumed;
}

int KRAOperatorConnection::processStreamCommand(KRAMessage* message, KRAMessageIterator* command,
                                                const std::string& target, bool fromDirector)
{
    // Before init there is no stream, so nothing is handled here.
    if (!m_stream)
        return 0; // before init: create_socket is as unknown as any command
    std::string name = command->curName();
    // Only the client's own packet tells that it switched.
    if (name == "switch_to_raw" && !fromDirector) {
        m_stream->receiveSwitchToRawPacket();
        return m_stream->getType() == 2 ? kConsumed : kPassOn;
    }
    if (name != "create_socket" || target != kFileTransfer)
        return 0;
    // Asked by the server side the socket is of type 1, and the client is
    // told to listen with type 2 at its end.
    int type = 0;
    // The director side always gets type 1. A client without a type field gets 0.
    if (fromDirector)
        type = 1;
    else if (command->getValue(&type, "type") != 0)
        type = 0;
    auto_destroy<KRAMessage> reply(message->genReply(kFileTransfer));
    KRAMessageIteratorPtr out(reply.get() ? reply->newIterator() : nullptr);
    if (!out || out->seek("/data") != 0 || out->newChild(name, "") != 0)
        return fromDirector ? kPassOn : kConsumed;
    m_stream->init(command, out.get(), type);
    if (fromDirector) {
        // The command passed on to the client is rewritten to ask for type 2 at its end.
        command->putValue(2, "type");
        return kPassOn;
    }
    handleIncoming(reply.release(), nullptr);
    return kConsumed;
}

void KRAOperatorConnection::endConnection()
{
    // Ends the process with 0.
    kra_process::endForkedProcess(0);
}

void KRAOperatorConnection::stopPacketMode()
{
    // Both readers are removed or added together, and only when there is a loop.
    if (m_loop) {
        m_loop->delReader(m_directorFd);
        m_loop->delReader(m_clientRead);
    }
}

void KRAOperatorConnection::startPacketMode()
{
    if (m_loop) {
        m_loop->addReader(m_directorFd);
        m_loop->addReader(m_clientRead);
    }
}

// ---- the asynchronous connection

KRAOperatorConnectionAsync::KRAOperatorConnectionAsync(const std::string& name, int directorFd,
                                                       int clientRead, int clientWrite,
                                                       int spare, int form,
                                                       const std::string& ticket)
    : KRAOperatorConnection(name, directorFd, clientRead, clientWrite, spare, form, ticket)
{
    // A form above 0 selects the message type of the pipe.
    setMessageType(form > 0);
}

KRAOperatorConnectionAsync::~KRAOperatorConnectionAsync()
{}

void KRAOperatorConnectionAsync::init()
{
    // The pipe descriptors are attached and bound to the loop before the base init creates the
    // stream and processors.
    attach(m_clientRead, m_clientWrite);
    initialize(KRAOperatorConnection::getLoop());
    KRAOperatorConnection::init();
}

int KRAOperatorConnectionAsync::writeMessage(KRAMessage* message)
{
    // m_writing lets close and destruct tell a failure during this write from any other close.
    m_writeErrno = 0;
    m_writing = true;
    int result = KRANamedPipe::writeMessage(message);
    m_writing = false;
    return result;
}

void KRAOperatorConnectionAsync::stopPacketMode()
{
    KRAOperatorConnection::stopPacketMode();
}

void KRAOperatorConnectionAsync::startPacketMode()
{
    KRAOperatorConnection::startPacketMode();
}

int KRAOperatorConnectionAsync::read()
{
    // In raw mode reading returns 0 at once, so the client's bytes are not parsed as messages.
    if (m_stream && m_stream->inRawMode())
        return 0; // the client's bytes are the operator's now
    return KRAEventLoopPipe<KRANamedPipe>::read();
}

void KRAOperatorConnectionAsync::defaultHandler(KRAMessage* message)
{
    // Every message read from the client goes through send.
    send(message);
}

int KRAOperatorConnectionAsync::close(int code)
{
    if (m_writing)
        m_writeErrno = errno; // the failed write's, before closing changes it
    int result = KRAEventLoopPipe<KRANamedPipe>::close(code);
    // Dropping the creation's reference can reach destruct, which ends the process.
    KRAEventLoopPipe<KRANamedPipe>::destroy(); // the creation's reference: ends the process
    return result;
}

void KRAOperatorConnectionAsync::endConnection()
{
    close(0);
    // Called after close in case another reference kept the pipe alive.
    KRAOperatorConnection::endConnection(); // when a reference outlived the pipe
}

// The last reference to the client pipe ends the connection, and with it
// the process.
void KRAOperatorConnectionAsync::destruct()
{
    // The accesser goes first. A destruct reached during a write ends the process with -1 through
    // clientWriteFailed; any other ends it with 0.
    delete m_accesser;
    m_accesser = nullptr;
    // A write step that fails closes the pipe before writeMessage returns.
    if (m_writing)
        clientWriteFailed(m_writeErrno);
    kra_process::endForkedProcess(0);
}
