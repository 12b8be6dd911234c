// The raw stream hand-over. In process: the connection's stream object
// driven event by event (its loop is not run), with the test as client and
// as operator, for the state table, the result records and the refusals.
// Across processes: the connection forked under the test router, a client
// on a socket pair and the test as the operator process.
#include "runtime/clientconn/KRAStreamExecSpecial.h"

#include "common/AgentPaths.h"
#include "common/AutoDestroy.h"
#include "common/FileDescriptors.h"
#include "connection/KRAEventLoop.h"
#include "connection/KRAIOPipe.h"
#include "connection/KRANamedPipe.h"
#include "connection/KRATaskId.h"
#include "lib/TmpRoot.h"
#include "lib/haul/DRAHandlePairAgent.h"
#include "msg/KRAMessageIterator.h"
#include "runtime/agent/KRAExclusivePipe.h"
#include "runtime/clientconn/DRAHandleAgentInternal.h"
#include "runtime/clientconn/KRAOperatorConnection.h"
#include "runtime/clientconn/KRAStreamPipe.h"
#include "runtime/clientconn/KRAStreamPipeAddress.h"
#include "runtime/clientconn/internal/TestSeams.h"
#include "runtime/core/KRAAccesserSingle.h"
#include "runtime/support/AsyncOpSupport.h"
#include "runtime/support/FuncOperator.h"
#include "runtime/support/RuntimeTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using kratest::fromText;

constexpr const char* kClient = "krclient1";

std::string valueAt(KRAMessage* message, const std::string& path)
{
    KRAMessageIteratorPtr cursor(message->newIterator());
    std::string value;
    if (!cursor || cursor->getValue(&value, path) != 0)
        return "<none>";
    return value;
}

// True only when an iterator exists and seek to path returns 0. Use it for empty elements such as
// create_socket/ok, which have no text for valueAt to return.
bool has(KRAMessage* message, const std::string& path)
{
    KRAMessageIteratorPtr cursor(message->newIterator());
    return cursor && cursor->seek(path) == 0;
}

// Waits up to milliseconds for POLLIN through kratest::pollReady. With 0 it is an instant check,
// which the tests use to assert that nothing is pending.
bool readable(int fd, int milliseconds)
{
    return kratest::pollReady(fd, POLLIN, milliseconds);
}

// True when O_NONBLOCK is clear in the file status flags. The process tests use it to see whether
// the hand-over left the descriptors' mode alone or changed it.
bool blocking(int fd)
{
    return (fcntl(fd, F_GETFL) & O_NONBLOCK) == 0;
}

// Exactly len bytes from fd within five seconds, or what came.
std::string readExactly(int fd, size_t len)
{
    std::string got;
    char buffer[4096];
    // The five-second wait applies to each recv, not to the whole read, so only a stall of that
    // length ends the loop early.
    while (got.size() < len && readable(fd, 5000)) {
        // MSG_DONTWAIT stops recv from blocking after poll. The size is capped at what is still
        // missing, so bytes past len stay in the socket for later checks such as
        // readable(bench.client, 0).
        ssize_t n = recv(fd, buffer, std::min(sizeof(buffer), len - got.size()), MSG_DONTWAIT);
        // Zero means end of file and a negative value means an error. Either way the shorter
        // string goes back, and the caller can print its size.
        if (n <= 0)
            break;
        got.append(buffer, size_t(n));
    }
    return got;
}

std::string createSocketPacket(int type)
{
    // A negative type leaves out the type element, so the connection chooses the type. Type 2, for
    // example, gives "<type>2</type>" inside create_socket.
    std::string typed = type < 0 ? "" : "<type>" + std::to_string(type) + "</type>";
    return "<packet id=\"cs\"><target>file_transfer</target><data><create_socket>" + typed +
           "</create_socket></data></packet>";
}

// The client's request to go raw. It targets op, carries no value and is written as if the client
// sent it.
const char* const kSwitchPacket = "<packet id=\"sw\"><target>op</target><data><switch_to_raw/>"
                                  "</data></packet>";

// An operator process's end written by hand: a socket to the stream socket,
// the three descriptors and the result record.
class OperatorEnd {
public:
    ~OperatorEnd()
    {
        // A value of -1 marks a descriptor that never arrived or that hangUp already gave up, so
        // nothing is closed twice.
        for (int fd : {control, fds[0], fds[1], fds[2]})
            if (fd >= 0)
                close(fd);
    }
    bool connectTo(const std::string& path)
    {
        // The pipe object goes out of scope at return, so a duplicate of its read handle is kept
        // as control. It returns false when connect or dup fails.
        KRANamedPipe pipe;
        KRANamedPipeAddress address(path);
        if (pipe.connect(address) != 0)
            return false;
        control = dup(pipe.getReadHandle());
        return control >= 0;
    }
    // The descriptors, once they are there.
    bool receive()
    {
        // The descriptors come in order read, write, error, matching how the process test writes
        // "read;" to fds[0]. Each one waits up to five seconds. A timeout, a failed readFD or a
        // negative descriptor returns false at once and leaves the later slots at -1.
        for (int& fd : fds)
            if (!readable(control, 5000) || readFD(control, &fd) != 0 || fd < 0)
                return false;
        return true;
    }
    void result(int32_t resume, int32_t status)
    {
        // The record is two int32 values, resume flag then status, sent in one write.
        // ResultRecords shows the effects: {1,0} returns to packet mode, {0,s} ends the connection
        // with status s, and {1,1} ends it with status 1.
        int32_t record[2] = {resume, status};
        ASSERT_EQ(int(sizeof(record)), Write(control, record, sizeof(record)));
    }
    void hangUp()
    {
        // Closing control without sending a record is an operator leaving. In ResultRecords this
        // returns the connection to packet mode with status 127.
        close(control);
        control = -1;
    }

    int control = -1;
    // The received descriptors, in the order the connection sends them; each slot is filled only
    // by receive.
    int fds[3] = {-1, -1, -1};
};

// The connection with its client writes kept and its packet mode and end
// recorded; the client's socket is real.
class StreamConnection : public KRAOperatorConnection {
public:
    explicit StreamConnection(int client)
        : KRAOperatorConnection(kClient, -1, client, client, client, 0, "")
    {
        // The connection starts in packet mode with an event loop of its own. That loop is never
        // run: Bench::event hands it each event instead.
        setPacketMode(true);
        KRAEventLoop* loop = new KRAEventLoop("stream-test");
        setLoop(loop);
        loop->destroy();
    }
    ~StreamConnection() override { clearWritten(); }
    int writeMessage(KRAMessage* message) override
    {
        // Messages for the client are kept instead of being written on the socket. The test's
        // socket end then carries only raw bytes from the hand-over, such as the zero byte for
        // server-asked streams. clearWritten destroys the kept messages.
        written.push_back(message);
        return 0;
    }
    // Counters stand in for real mode changes. StateTable expects one stop on the hand-over and
    // one start on the return.
    void stopPacketMode() override { ++stops; }
    void startPacketMode() override { ++starts; }
    // Only records the end, so the object stays whole for the checks that follow.
    void endConnection() override { ended = true; }

    void clearWritten()
    {
        for (KRAMessage* message : written)
            message->destroy();
        written.clear();
    }
    // The commands under data of what the client got, in order.
    std::vector<std::string> commands()
    {
        std::vector<std::string> names;
        // A message with no child under /data adds no name. A switch_to_raw packet, for example,
        // adds "switch_to_raw".
        for (KRAMessage* message : written) {
            KRAMessageIteratorPtr cursor(message->newIterator());
            if (cursor->seek("/data") == 0 && cursor->firstChild() == 0)
                names.push_back(cursor->curName());
        }
        return names;
    }

    // The kept messages, owned here until clearWritten; the counters and flag only grow during one
    // connection's life.
    std::vector<KRAMessage*> written;
    int stops = 0;
    int starts = 0;
    bool ended = false;
};

// One connection in process: the test holds the client's end.
struct Bench {
    Bench()
    {
        // Ensures the agent's tmp directory exists before the connection is built.
        std::filesystem::create_directories(getAgentVarPath("tmp"));
        int ends[2];
        // The connection gets held as its client socket. The test keeps client to read raw bytes
        // and to send the type 2 byte in advance.
        EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends));
        client = ends[1];
        held = ends[0];
        connection = std::make_unique<StreamConnection>(held);
        connection->init();
        // Needs init first. The stream object belongs to the connection and stays valid as long as
        // connection does.
        stream = connection->stream();
        std::string dir;
        // The stream socket path for kClient, which each OperatorEnd connects to and the
        // create_socket tests inspect.
        EXPECT_EQ(0, getStreamSocketPath(kClient, &path));
    }
    ~Bench()
    {
        // The connection goes first, so it is gone before its socket end is closed under it.
        connection.reset();
        close(held);
        close(client);
    }
    // create_socket from the client (type < 0: without type); the answer's
    // text under data/create_socket.
    std::string createFromClient(int type)
    {
        // Clearing before and after makes written hold exactly the answer. Any other count reads
        // as "<no answer>".
        connection->clearWritten();
        connection->send(fromText(createSocketPacket(type)));
        if (connection->written.size() != 1)
            return "<no answer>";
        KRAMessage* answer = connection->written[0];
        // An ok element means success. Otherwise the error message text is returned, for example
        // "Invalid packet: unknown socket type." for type 7.
        std::string result = has(answer, "/data/create_socket/ok")
                                 ? "ok"
                                 : valueAt(answer, "/data/create_socket/error/message");
        connection->clearWritten();
        return result;
    }
    // The connection takes the event waiting on its socket.
    void event()
    {
        // getSocket is what the stream waits on. After a return it equals getHandle, the listening
        // socket, as StateTable checks.
        int fd = stream->getSocket();
        // The assertion fails the test when no event arrives within five seconds, instead of
        // calling readEvent with nothing to read.
        ASSERT_TRUE(readable(fd, 5000));
        stream->readEvent(fd);
    }

    int client = -1;
    int held = -1;
    std::string path;
    std::unique_ptr<StreamConnection> connection;
    KRAStreamExecSpecial* stream = nullptr;
};

// Runs body in a temporary root, the waits bounded at 1 s, once the client
// asked for a socket of type and an operator connected (not accepted yet).
void withOperatorWaiting(int type, const std::function<void(Bench&, OperatorEnd&)>& body)
{
    EXPECT_EQ(0, kralibtest::runInSocketRoot([&](const std::string& root) {
                  (void)root;
                  // A 1000 ms bound on the connection's waits. The type 2 test measures its wait
                  // against this value.
                  kra_connection::streamWaitBoundMs = 1000;
                  Bench bench;
                  ASSERT_EQ("ok", bench.createFromClient(type));
                  OperatorEnd op;
                  // The operator's connection waits in the listen queue until the body's first
                  // bench.event accepts it.
                  ASSERT_TRUE(op.connectTo(bench.path));
                  body(bench, op);
              }));
}

} // namespace

// Each row: who asks, which comes first (the operator or the client's
// switch_to_raw), what the client sees and the states on the way.
TEST(StreamHandOver, StateTable)
{
    struct Row {
        const char* name;
        int type;
        bool operatorFirst;
        // packetsOnSwitch and packetsOnReturn list the commands under data sent to the client at
        // hand-over and at return. byteToClient is a raw byte the client reads on its socket.
        std::vector<std::string> packetsOnSwitch; // written to the client
        int byteToClient;                         // -1: none
        std::vector<std::string> packetsOnReturn;
    } rows[] = {
        {"client asked", 0, true, {"switch_to_raw"}, -1, {"switch_to_kra"}},
        {"server asked, operator first", 1, true, {}, 0, {}},
        {"server asked, client first", 1, false, {}, 0, {}},
        {"client asked with type 2", 2, true, {"switch_to_raw"}, -1, {"switch_to_kra"}},
    };
    // Types 0 and 2 are asked for by the client. Type 1 marks a request from the server side,
    // which the connection forwards to the client.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(
            0, kralibtest::runInSocketRoot([&](const std::string& root) {
                (void)root;
                Bench bench;
                KRAStreamExecSpecial* stream = bench.stream;
                EXPECT_EQ(KRAStreamExecSpecial::kCreated, stream->getState());
                // Through processSpecial with true, the request is passed on and rewritten to
                // carry type 2 for the client. The stream itself records type 1.
                if (row.type == 1) {
                    // From the server: it goes on to the client with type 2.
                    auto_destroy<KRAMessage> request(fromText(createSocketPacket(-1)));
                    EXPECT_EQ(KRAOperatorConnection::kPassOn,
                              bench.connection->processSpecial(request.get(), true));
                    EXPECT_EQ("2", valueAt(request.get(), "/data/create_socket/type"));
                    EXPECT_EQ(1, stream->getType());
                } else {
                    EXPECT_EQ("ok", bench.createFromClient(row.type));
                }
                EXPECT_EQ(KRAStreamExecSpecial::kListening, stream->getState());
                EXPECT_EQ(KRAStreamExecSpecial::kNoStatus, stream->getStatus());
                // The type 2 client's byte goes in before the operator arrives, so the event finds
                // it. Without it the connection ends after the wait bound, as
                // Type2ClientThatNeverSendsItsByteEndsTheConnection shows.
                if (row.type == 2) {
                    ASSERT_EQ(1, write(bench.client, "s", 1)); // the client's byte, in advance
                }

                OperatorEnd op;
                // When the client switches before any operator, the stream waits in kClientWaiting
                // and is already raw.
                if (!row.operatorFirst) {
                    bench.connection->send(fromText(kSwitchPacket));
                    EXPECT_EQ(KRAStreamExecSpecial::kClientWaiting, stream->getState());
                    EXPECT_TRUE(stream->inRawMode());
                }
                ASSERT_TRUE(op.connectTo(bench.path));
                bench.event();
                // When the server asked and the operator came first, the operator is accepted but
                // kept in kPeerWaiting. The 50 ms poll shows no descriptor leaves before the
                // client's switch.
                if (row.type == 1 && row.operatorFirst) {
                    EXPECT_EQ(KRAStreamExecSpecial::kPeerWaiting, stream->getState());
                    EXPECT_FALSE(stream->inRawMode());
                    EXPECT_FALSE(readable(op.control, 50)); // nothing handed over yet
                    bench.connection->send(fromText(kSwitchPacket));
                }
                EXPECT_EQ(KRAStreamExecSpecial::kHandedOver, stream->getState());
                EXPECT_TRUE(stream->inRawMode());
                // Every row stops packet mode exactly once. Client-asked rows also get a
                // switch_to_raw packet whose value and origin are kClient, and server-asked rows
                // get none.
                EXPECT_EQ(1, bench.connection->stops);
                EXPECT_EQ(row.packetsOnSwitch, bench.connection->commands());
                for (KRAMessage* packet : bench.connection->written) {
                    EXPECT_EQ(kClient, valueAt(packet, "/data/switch_to_raw/value"));
                    EXPECT_EQ(kClient, packet->getOrigin());
                }
                if (row.byteToClient >= 0) {
                    // Server-asked rows expect a single zero byte on the client's raw socket in
                    // place of a packet.
                    EXPECT_EQ(std::string(1, char(row.byteToClient)), readExactly(bench.client, 1));
                }
                ASSERT_TRUE(op.receive());
                // After the operator has its descriptors, nothing beyond that one byte has reached
                // the client.
                EXPECT_FALSE(readable(bench.client, 0)); // no more than the byte
                if (row.type == 2) {
                    // Messages for the client are held back while raw.
                    bench.connection->clearWritten();
                    bench.connection->handleIncoming(fromText("<packet><data/></packet>"), nullptr);
                    EXPECT_TRUE(bench.connection->written.empty());
                }

                bench.connection->clearWritten();
                // Resume with status 0 brings the stream back to listening with no status, starts
                // packet mode once and ends nothing. Only client-asked rows are told
                // switch_to_kra.
                op.result(1, 0);
                bench.event();
                EXPECT_EQ(KRAStreamExecSpecial::kListening, stream->getState());
                EXPECT_EQ(KRAStreamExecSpecial::kNoStatus, stream->getStatus());
                EXPECT_EQ(1, bench.connection->starts);
                EXPECT_FALSE(bench.connection->ended);
                EXPECT_EQ(row.packetsOnReturn, bench.connection->commands());
                EXPECT_EQ(stream->getHandle(), stream->getSocket());
            }));
    }
}

// What the operator's result does to the connection.
TEST(StreamHandOver, ResultRecords)
{
    struct Row {
        const char* name;
        // Each int32 of the record is written raw, four bytes apiece. A record of {1} is therefore
        // short, at four bytes.
        std::vector<int32_t> record; // what the operator writes before it hangs up
        bool hangUp;
        bool ends;
        int status;
    } rows[] = {
        {"resume", {1, 0}, false, false, 127},
        {"resume with a flag of 2", {2, 0}, false, false, 127},
        {"close record", {1, 1}, false, true, 1},
        {"done", {0, 0}, false, true, 0},
        {"failed", {0, 5}, false, true, 5},
        {"exit without a result", {}, true, false, 127},
        {"short record, then end of file", {1}, true, false, 127},
        {"short record, then silence", {1}, false, true, 127},
    };
    // A status of 127 appears wherever no full record arrived. A flag of 2 counts as resume, and a
    // short record followed by silence ends the connection once the 1 s bound runs out.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        withOperatorWaiting(0, [&](Bench& bench, OperatorEnd& op) {
            bench.event();
            ASSERT_TRUE(op.receive());
            if (!row.record.empty()) {
                ASSERT_EQ(int(row.record.size() * 4),
                          Write(op.control, row.record.data(), int(row.record.size() * 4)));
            }
            if (row.hangUp)
                op.hangUp();
            // This event takes the record or the hang-up. In the silence row it also waits out the
            // bound.
            bench.event();
            EXPECT_EQ(row.ends, bench.connection->ended);
            EXPECT_EQ(row.status, bench.stream->getStatus());
            if (row.ends)
                return;
            // Back in packet mode: a second operator gets the descriptors.
            EXPECT_EQ(KRAStreamExecSpecial::kListening, bench.stream->getState());
            OperatorEnd second;
            ASSERT_TRUE(second.connectTo(bench.path));
            bench.event();
            EXPECT_TRUE(second.receive());
            EXPECT_EQ(2, bench.connection->stops);
        });
    }
}

TEST(StreamHandOver, Type2ClientThatNeverSendsItsByteEndsTheConnection)
{
    withOperatorWaiting(2, [](Bench& bench, OperatorEnd& op) {
        auto started = std::chrono::steady_clock::now();
        bench.event();
        // The 900 ms threshold leaves margin below the 1000 ms bound. The wait must run its course
        // before the connection ends, and no descriptor reaches the operator.
        EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(900));
        EXPECT_TRUE(bench.connection->ended);
        EXPECT_FALSE(readable(op.control, 0)); // no descriptor went
    });
}

TEST(StreamHandOver, CreateSocketAnswers)
{
    EXPECT_EQ(0, kralibtest::runInSocketRoot([&](const std::string& root) {
                  (void)root;
                  Bench bench;
                  EXPECT_EQ("ok", bench.createFromClient(0));
                  // Kept to show that a second create_socket reuses the same listening socket.
                  int listening = bench.stream->getHandle();
                  struct stat info {};
                  ASSERT_EQ(0, lstat(bench.path.c_str(), &info));
                  EXPECT_TRUE(S_ISSOCK(info.st_mode));
                  // Only the owner may connect by mode, so the process check in
                  // ForeignPeerIsRefused is the second barrier.
                  EXPECT_EQ(0600u, info.st_mode & 07777);
                  // A repeat request while listening is answered ok and keeps the handle but takes
                  // the new type.
                  EXPECT_EQ("ok", bench.createFromClient(2)); // listening already
                  EXPECT_EQ(listening, bench.stream->getHandle());
                  EXPECT_EQ(2, bench.stream->getType());
                  EXPECT_EQ("Invalid packet: unknown socket type.", bench.createFromClient(7));
              }));
    EXPECT_EQ(0, kralibtest::runInSocketRoot([&](const std::string& root) {
                  (void)root;
                  Bench bench;
                  // A directory at the socket path makes bind fail even as root. The answer starts
                  // with "System error " and names the path, and the state stays kCreated.
                  ASSERT_EQ(0, mkdir(bench.path.c_str(), 0755)); // bind fails, for root too
                  std::string answer = bench.createFromClient(0);
                  EXPECT_EQ(0u, answer.rfind("System error ", 0)) << answer;
                  EXPECT_NE(std::string::npos,
                            answer.find(": Can't listen on stream socket : " + bench.path))
                      << answer;
                  EXPECT_EQ(KRAStreamExecSpecial::kCreated, bench.stream->getState());
              }));
    // The skip cuts off only this last part; the two parts above have already run.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give the upload directory to another uid";
    EXPECT_EQ(0, kralibtest::runInSocketRoot([&](const std::string& root) {
                  (void)root;
                  Bench bench;
                  // The socket's parent directory. Giving it to another uid makes the connection
                  // refuse to derive the socket path.
                  std::string uploads = bench.path.substr(0, bench.path.rfind('/'));
                  ASSERT_EQ(0, chown(uploads.c_str(), 65534, 65534));
                  std::string answer = bench.createFromClient(0);
                  EXPECT_EQ(0u, answer.rfind("System error ", 0)) << answer;
                  EXPECT_NE(std::string::npos,
                            answer.find(": Can't get stream socket path for the client"))
                      << answer;
              }));
}

// Only a process of the agent's own uid takes the client's descriptors.
TEST(StreamHandOver, ForeignPeerIsRefusedAndTheSocketListensOn)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to start a peer of another uid";
    EXPECT_EQ(0, kralibtest::runInSocketRoot([&](const std::string& root) {
                  (void)root;
                  Bench bench;
                  ASSERT_EQ("ok", bench.createFromClient(0));
                  // Opened for the test: the mode alone would keep the stranger out.
                  ASSERT_EQ(0, chmod(bench.path.c_str(), 0666));
                  std::string dir = bench.path.substr(0, bench.path.rfind('/'));
                  pid_t child = fork();
                  ASSERT_GE(child, 0);
                  // The child drops its group before its user, because setgid is no longer allowed
                  // once the uid is given up. Exit 2 or 3 marks a failed setup, 4 means it got
                  // descriptors, and 0 means it was refused.
                  if (child == 0) {
                      // The relative path spares the stranger the private directories.
                      if (chdir(dir.c_str()) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
                          _exit(2);
                      OperatorEnd stranger;
                      if (!stranger.connectTo("stream"))
                          _exit(3);
                      _exit(stranger.receive() ? 4 : 0);
                  }
                  // This event takes the stranger's connection. The stream stays listening and
                  // packet mode is never stopped.
                  bench.event();
                  EXPECT_EQ(KRAStreamExecSpecial::kListening, bench.stream->getState());
                  EXPECT_EQ(0, bench.connection->stops);
                  int status = -1;
                  ASSERT_EQ(child, waitpid(child, &status, 0));
                  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

                  // A peer of the agent's own uid is still served afterwards, so the refusal did
                  // not close the socket.
                  OperatorEnd op;
                  ASSERT_TRUE(op.connectTo(bench.path));
                  bench.event();
                  EXPECT_EQ(KRAStreamExecSpecial::kHandedOver, bench.stream->getState());
                  EXPECT_TRUE(op.receive());
              }));
}

TEST(StreamHandOver, AnOriginOutsideTheClientDirectoriesReachesNoSocket)
{
    EXPECT_EQ(0, kralibtest::runInSocketRoot([&](const std::string& root) {
                  (void)root;
                  Bench bench;
                  ASSERT_EQ("ok", bench.createFromClient(0));
                  int before = kratest::countOpenFds();
                  // Each name tries to step out of the client directories or names no single
                  // client. Each one must yield an empty path and a failed connect, with no
                  // descriptors left open and nothing reaching the listening socket.
                  for (const char* name : {"../krclient1", "krclient1/..", "a/b", "", ".."}) {
                      KRAStreamPipeAddress address(name);
                      EXPECT_EQ("", address.getPath()) << name;
                      KRAStreamPipe* pipe = new KRAStreamPipe();
                      EXPECT_EQ(-1, pipe->connect(address)) << name;
                      EXPECT_EQ(-1, pipe->getReadHandle());
                      EXPECT_EQ(-1, pipe->getErrorHandle());
                      pipe->destroy();
                  }
                  EXPECT_EQ(before, kratest::countOpenFds());
                  EXPECT_FALSE(readable(bench.stream->getSocket(), 0));
              }));
}

// The operator's handle over the hand-over, connected on a thread of its
// own while the connection takes the events.
TEST(StreamHandOver, HandleClosingBoundAndUnbound)
{
    for (bool bound : {false, true}) {
        SCOPED_TRACE(bound ? "bound" : "unbound");
        EXPECT_EQ(0, kralibtest::runInSocketRoot([&](const std::string& root) {
                      (void)root;
                      Bench bench;
                      ASSERT_EQ("ok", bench.createFromClient(0));
                      DRAHandleAgentInternal* handle = new DRAHandleAgentInternal();
                      int connected = -1;
                      // The handle connects on a thread because connect waits for descriptors that
                      // only the main thread's bench.event sends.
                      std::thread op([&] {
                          KRAStreamPipeAddress address(kClient);
                          connected = handle->connect(address);
                      });
                      bench.event();
                      op.join();
                      ASSERT_EQ(0, connected);
                      EXPECT_EQ(kClient, handle->getName());
                      EXPECT_GE(handle->getReadHandle(), 0);
                      EXPECT_GE(handle->getWriteHandle(), 0);
                      EXPECT_GE(handle->getErrorHandle(), 0);
                      // Counted after connect, so the handle's three descriptors and its socket to
                      // the connection are included.
                      int before = kratest::countOpenFds();
                      KRAEventLoop* loop = new KRAEventLoop("operator");
                      if (bound) {
                          ASSERT_EQ(0, handle->initialize(loop));
                      }
                      // Both closeHandle calls return 0, and the connection then ends with status
                      // 1, the same as a {1,1} record in ResultRecords.
                      DRAHandle* copy = handle->copy(); // a second holder
                      EXPECT_EQ(0, handle->closeHandle());
                      EXPECT_EQ(0, handle->closeHandle());
                      bench.event(); // the close record
                      EXPECT_TRUE(bench.connection->ended);
                      EXPECT_EQ(1, bench.stream->getStatus());
                      copy->destroy();
                      handle->destroy();
                      loop->destroy();
                      // The three descriptors and the socket to the connection went.
                      EXPECT_EQ(before - 4, kratest::countOpenFds());
                  }));
    }
}

// ---- across processes: the connection forked under the test router

namespace {

class StreamProcess {
public:
    // A connection process for client krclient1, its client socket
    // non-blocking, so that the hand-over's changes show.
    StreamProcess()
    {
        // Starts the router with a func operator as the ping target. Received messages are kept
        // for takeReceived.
        std::filesystem::create_directories(getAgentVarPath("tmp"));
        router.start();
        router.keepReceived();
        EXPECT_NE(nullptr, router.addAccesser(&kratest::funcFactory()));
        int fds[2];
        EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds));
        // Makes the connection's client end non-blocking; the test's copy is closed once the
        // accesser is added.
        set_blocking(fds[0], 0);
        OpConFactory.setID(kClient);
        OpConFactory.setClientFd(fds[0]);
        accesser = router.addAccesser(&OpConFactory);
        close(fds[0]);
        EXPECT_NE(nullptr, accesser);
        client = new KRAIOPipe();
        // The test's end acts as the client, reading and writing messages as well as raw bytes
        // through the same pipe.
        client->attach(fds[1], fds[1]);
        client->setMessageType(false);
    }
    ~StreamProcess()
    {
        if (client)
            client->destroy();
    }

    KRAMessage* next()
    {
        // Data already buffered in the pipe skips the poll. Otherwise it waits up to five seconds
        // and returns nullptr on timeout or a read error. The caller owns the message.
        if (client->getReadLength() == 0 && !readable(client->getReadHandle(), 5000))
            return nullptr;
        KRAMessage* message = nullptr;
        return client->readMessage(message) == 0 ? message : nullptr;
    }
    // The first child of data of the next message, "" when none came.
    std::string nextCommand(std::string* value = nullptr)
    {
        auto_destroy<KRAMessage> message(next());
        if (!message.get())
            return "";
        KRAMessageIteratorPtr cursor(message->newIterator());
        if (cursor->seek("/data") != 0 || cursor->firstChild() != 0)
            return "";
        if (value)
            cursor->getValue(value, "value");
        return cursor->curName();
    }
    // Raw bytes from the client's socket (held ones first).
    std::string raw(size_t len)
    {
        std::string got(len, '\0');
        size_t have = 0;
        while (have < len) {
            // Buffered bytes are used before polling. Five seconds without data returns what was
            // gathered.
            if (client->getReadLength() == 0 && !readable(client->getReadHandle(), 5000))
                break;
            int n = client->read(&got[have], int(len - have));
            if (n <= 0)
                break;
            have += size_t(n);
        }
        got.resize(have);
        return got;
    }
    bool ping()
    {
        // A ping to the func operator through the connection. An answer with that origin shows the
        // connection is back in packet mode and routes both ways.
        std::string packet = std::string("<packet id=\"p\" type=\"1\"><target>") +
                             kratest::kFuncOp + "</target><data><" + kratest::kFuncOp +
                             "><ping/></" + kratest::kFuncOp + "></data></packet>";
        if (client->writeMessage(fromText(packet)) != 0)
            return false;
        auto_destroy<KRAMessage> answer(next());
        return answer.get() && answer->getOrigin() == kratest::kFuncOp;
    }
    bool lost()
    {
        // Waits up to five seconds for the router to report kClient's link as lost.
        return kratest::within(5000, [&] {
            for (const std::string& name : router.lost())
                if (name == kClient)
                    return true;
            return false;
        });
    }

    kratest::TestRouter router;
    KRAAccesser* accesser = nullptr;
    KRAIOPipe* client = nullptr;
};

int countFdsOf(pid_t pid)
{
    int count = 0;
    std::error_code error;
    // Counts entries of /proc/<pid>/fd. An error stops the count, so a directory that cannot be
    // opened gives 0.
    for (auto it =
             std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error))
        ++count;
    return count;
}

std::string socketPath()
{
    std::string path;
    // The return value is ignored. A failed lookup leaves the path empty, and connectTo then
    // fails.
    getStreamSocketPath(kClient, &path);
    return path;
}

// Runs body in a temporary root with a connection process whose client
// asked for its stream socket (type 0).
void withClientSocket(const std::function<void(StreamProcess&)>& body)
{
    EXPECT_EQ(0, kralibtest::runInSocketRoot([&](const std::string& root) {
                  (void)root;
                  StreamProcess process;
                  // No type is given, so the stream is a client-asked one, and the first message
                  // back is the create_socket answer.
                  ASSERT_EQ(0, process.client->writeMessage(fromText(createSocketPacket(-1))));
                  ASSERT_EQ("create_socket", process.nextCommand());
                  body(process);
              }));
}

} // namespace

TEST(StreamProcess, ClientAskedHandOverAndReturn)
{
    withClientSocket([](StreamProcess& process) {
        pid_t connection =
            process.router.processOf(dynamic_cast<KRAAccesserSingle*>(process.accesser));
        ASSERT_GT(connection, 0);
        // The connection process's descriptor count while listening, the baseline for each round.
        int listening = countFdsOf(connection);

        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            OperatorEnd op;
            ASSERT_TRUE(op.connectTo(socketPath()));
            std::string value;
            EXPECT_EQ("switch_to_raw", process.nextCommand(&value));
            EXPECT_EQ(kClient, value);
            ASSERT_TRUE(op.receive());
            for (int fd : op.fds)
                EXPECT_TRUE(blocking(fd)); // type 0
            const char* texts[3] = {"read;", "write;", "error;"};
            for (int i = 0; i < 3; ++i)
                ASSERT_EQ(int(strlen(texts[i])), Write(op.fds[i], texts[i], int(strlen(texts[i]))));
            EXPECT_EQ("read;write;error;", process.raw(17));
            // Nothing of the client's is read by the connection while raw.
            std::string bytes(1 << 20, '\0');
            for (size_t i = 0; i < bytes.size(); ++i)
                bytes[i] = char(i * 7 + i / 4096);
            int clientFd = process.client->getWriteHandle();
            std::thread writer([&] { Write(clientFd, bytes.data(), int(bytes.size())); });
            std::string got = readExactly(op.fds[0], bytes.size());
            if (got.size() != bytes.size())
                shutdown(clientFd, SHUT_RDWR); // frees the writer
            writer.join();
            EXPECT_TRUE(got == bytes) << got.size();
            op.result(1, 0);
            EXPECT_EQ("switch_to_kra", process.nextCommand());
            EXPECT_TRUE(process.ping());
            // The same count as while listening shows the connection closed everything it took
            // from the operator.
            EXPECT_EQ(listening, countFdsOf(connection)); // nothing kept of the operator
        }
    });
}

TEST(StreamProcess, ServerAskedWaitsForTheClientsSwitch)
{
    EXPECT_EQ(0, kralibtest::runInSocketRoot([&](const std::string& root) {
                  (void)root;
                  StreamProcess process;
                  // Sent from the router side, so the connection forwards it to the client with
                  // type 2.
                  ASSERT_TRUE(process.router.send(kClient, fromText(createSocketPacket(-1))));
                  auto_destroy<KRAMessage> forwarded(process.next());
                  ASSERT_NE(nullptr, forwarded.get());
                  EXPECT_EQ("2", valueAt(forwarded.get(), "/data/create_socket/type"));

                  OperatorEnd op;
                  ASSERT_TRUE(op.connectTo(socketPath()));
                  // For 200 ms no descriptor reaches the operator, because the client has not yet
                  // asked to switch.
                  EXPECT_FALSE(readable(op.control, 200)); // the client has not switched
                  ASSERT_EQ(0, process.client->writeMessage(fromText(kSwitchPacket)));
                  EXPECT_EQ(std::string(1, '\0'), process.raw(1));
                  ASSERT_TRUE(op.receive());
                  for (int fd : op.fds)
                      EXPECT_FALSE(blocking(fd)); // left as they were
                  // The switch went on to the server side.
                  EXPECT_TRUE(kratest::within(5000, [&] {
                      bool seen = false;
                      for (KRAMessage* message : process.router.takeReceived()) {
                          seen = seen || has(message, "/data/switch_to_raw");
                          message->destroy();
                      }
                      return seen;
                  }));
                  // Resume 0 ends the connection, which the router then reports as lost.
                  op.result(0, 0);
                  EXPECT_TRUE(process.lost());
              }));
}

// The operator's handle: 256 MiB each way, then its close ends the client's
// connection.
TEST(StreamProcess, HandleCarriesBulkBothWays)
{
    withClientSocket([](StreamProcess& process) {
        // Counted before the handle connects. Here connect runs on the main thread because the
        // connection lives in another process.
        int before = kratest::countOpenFds();
        DRAHandleAgentInternal* handle = new DRAHandleAgentInternal();
        KRAStreamPipeAddress address(kClient);
        ASSERT_EQ(0, handle->connect(address));
        EXPECT_EQ("switch_to_raw", process.nextCommand());

        constexpr size_t kTotal = size_t(256) << 20;
        constexpr size_t kBlock = 65536;
        // Bytes of a position, the same on both sides.
        auto fill = [](std::vector<char>& block, size_t offset) {
            for (size_t i = 0; i < block.size(); i += 8) {
                uint64_t word = (offset + i) * 0x9e3779b97f4a7c15ull;
                memcpy(&block[i], &word, 8);
            }
        };
        // A running byte-by-byte hash. Sender and receiver each fold in their bytes and compare
        // the totals at the end.
        auto sum = [](uint64_t hash, const char* data, size_t len) {
            for (size_t i = 0; i < len; ++i)
                hash = (hash ^ uint8_t(data[i])) * 0x100000001b3ull;
            return hash;
        };
        uint64_t sent = 0xcbf29ce484222325ull, received = sent;
        int clientFd = process.client->getReadHandle();
        std::thread clientSide([&] {
            std::vector<char> block(kBlock);
            for (size_t offset = 0; offset < kTotal; offset += kBlock) {
                fill(block, offset);
                sent = sum(sent, block.data(), kBlock);
                if (Write(clientFd, block.data(), int(kBlock)) != int(kBlock))
                    return;
            }
        });
        std::vector<char> buffer(kBlock);
        size_t total = 0;
        while (total < kTotal) {
            unsigned done = 0;
            // A failed read or zero bytes stops the loop, and the total check below reports the
            // shortfall.
            if (handle->blockedRead(buffer.data(), unsigned(kBlock), &done) != 0 || done == 0)
                break;
            received = sum(received, buffer.data(), done);
            total += done;
        }
        if (total != kTotal)
            shutdown(clientFd, SHUT_RDWR); // frees the writer
        clientSide.join();
        EXPECT_EQ(kTotal, total);
        EXPECT_EQ(sent, received);

        uint64_t back = 0xcbf29ce484222325ull, echoed = back;
        size_t echoedTotal = 0;
        std::thread readerSide([&] {
            std::vector<char> in(kBlock);
            // Stops when all bytes have arrived, after five seconds of silence, or on end of file
            // or an error.
            while (echoedTotal < kTotal && readable(clientFd, 5000)) {
                ssize_t n = read(clientFd, in.data(), in.size());
                if (n <= 0)
                    return;
                echoed = sum(echoed, in.data(), size_t(n));
                echoedTotal += size_t(n);
            }
        });
        for (size_t offset = 0; offset < kTotal; offset += kBlock) {
            fill(buffer, offset);
            back = sum(back, buffer.data(), kBlock);
            size_t written = 0;
            // blockedWrite may take part of a block, so the remainder is written again from where
            // it stopped.
            while (written < kBlock) {
                unsigned done = 0;
                ASSERT_EQ(0, handle->blockedWrite(buffer.data() + written,
                                                  unsigned(kBlock - written), &done));
                written += done;
            }
        }
        readerSide.join();
        EXPECT_EQ(kTotal, echoedTotal);
        EXPECT_EQ(back, echoed);

        EXPECT_EQ(0, handle->closeHandle());
        EXPECT_EQ(0, handle->closeHandle());
        handle->destroy();
        // The handle's four descriptors went, and with the connection its
        // link to the router.
        EXPECT_TRUE(process.lost());
        EXPECT_TRUE(kratest::within(5000, [&] { return kratest::countOpenFds() == before - 1; }))
            << kratest::countOpenFds() << " open, " << before << " before";
    });
}

// ---- exclusive pipes
// A switch whose origin names the client reaches the exclusive pipe whose
// link has that name: the pipe takes the client's stream from its socket,
// and bytes pass both ways through the stream handle.
TEST(StreamProcess, AnExclusivePipeTakesTheStreamItsSwitchNames)
{
    withClientSocket([](StreamProcess& process) {
        kratest::RelayOperator op;
        // An exclusive pipe named n2 on a relay operator. The system id packet names the pipe's
        // link after kClient.
        auto* pipe = new KRAExclusivePipe(&op, "n2", false);
        op.handleIncoming(kratest::packetOf(std::string("data/system/id=") + kClient,
                                            pipe->getConnectionID(), "", kratest::kRelayOp),
                          nullptr);
        auto* handler = new kratest::KeepingHandler();
        KRATaskId id;
        // The ping's message id is what the switch below answers.
        ASSERT_EQ(0, pipe->post(kratest::packetOf("data/ping"), handler, &id));
        ASSERT_EQ(0, pipe->startRawMode(handler));
        // A switch_to_raw whose origin is kClient and which replies to the ping's id reaches this
        // pipe and makes it take the client's stream.
        op.handleIncoming(kratest::packetOf("data/switch_to_raw/value=h2", id.getMessageId(),
                                            kClient, kratest::kRelayOp),
                          nullptr);
        EXPECT_TRUE(pipe->isRawMode());
        // Two writes finished: the post's and the switch's.
        EXPECT_EQ(2, handler->writesFinished); // the send's and the switch's
        EXPECT_EQ("switch_to_raw", process.nextCommand());
        DRAHandleAgentInternal* handle = pipe->getStreamHandle();
        DRAHandlePairAgent* pair = pipe->getStreamHandlePair();
        ASSERT_NE(nullptr, handle);
        ASSERT_NE(nullptr, pair);
        EXPECT_EQ(kClient, handle->getName());
        int clientFd = process.client->getReadHandle();
        unsigned done = 0;
        char out[] = "to the client";
        EXPECT_EQ(0, handle->blockedWrite(out, unsigned(strlen(out)), &done));
        EXPECT_EQ(out, readExactly(clientFd, strlen(out)));
        ASSERT_EQ(5, Write(clientFd, "back!", 5));
        char in[8] = {};
        EXPECT_EQ(0, handle->blockedRead(in, 5, &done));
        EXPECT_EQ("back!", std::string(in, done));
        // The pair and the handle go before endRawMode, after which the pipe has no stream handle.
        pair->destroy();
        handle->destroy();
        pipe->endRawMode();
        EXPECT_EQ(nullptr, pipe->getStreamHandle());
        pipe->close(0);
        pipe->destroy();
        handler->destroy();
    });
}
// ---- end of exclusive pipes
