// The client connection in-process: how it stamps client packets, which
// messages it lets its client read, and the file transfer commands it
// serves itself. The client's writes are captured instead of sent.
#include "runtime/KRAOperatorConnection.h"

#include "common/AgentPaths.h"
#include "common/AutoDestroy.h"
#include "lib/TmpRoot.h"
#include "msg/KRAMessageIterator.h"
#include "msg/KRAMsgFactory.h"
#include "runtime/KRAFileTransfer.h"
#include "runtime/internal/ConnectionRights.h"
#include "runtime/support/FuncOperator.h"
#include "runtime/support/RuntimeTestSupport.h"
#include "connection/KRAIOPipe.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using kratest::fromText;

// Copies the message's text and frees the buffer toText returned, so callers get a plain string; a
// null text becomes "".
std::string textOf(KRAMessage* message)
{
    char* text = message->toText();
    std::string copy = text ? text : "";
    free(text);
    return copy;
}

// Each pair goes in as one range from first to second, so {{1, 3}} is the set 1-3 and {{0, 0}} is
// the single ID 0 that the tests give a connection holding all rights.
IDRangeArray ranges(const std::vector<std::pair<unsigned, unsigned>>& list)
{
    IDRangeArray set;
    for (auto& range : list)
        set.insert(range.first, range.second);
    return set;
}

// The connection with its client writes kept.
class CapturedConnection : public KRAOperatorConnection {
public:
    // The connection is named "krclient1" and given uid 500, which the header tests expect to see
    // stamped into every packet; get_size is registered here so that file_transfer packets sent to
    // this connection are served in process.
    CapturedConnection() : KRAOperatorConnection("krclient1", 0, -1, -1, -1, 0, "")
    {
        setPacketMode(true);
        m_uid = 500;
        registerProcessor("get_size", new FileStat());
    }
    // The connection owns every captured message until a test takes one out of written; a test
    // that hands a message to auto_destroy must also clear the vector, or it would be destroyed
    // twice.
    ~CapturedConnection() override
    {
        for (KRAMessage* message : written)
            message->destroy();
    }
    // Replaces the real write: nothing leaves the process, and answers the connection makes
    // itself, such as refusals and file transfer replies, show up here in order.
    int writeMessage(KRAMessage* message) override
    {
        written.push_back(message);
        return 0;
    }
    std::vector<KRAMessage*> written;
};

// The packet as arrangePacketHeader leaves it, or null when refused.
struct Stamped {
    int result;
    std::string text;
    IDRangeArray auth;
    int auths;
};

// Parses the packet, runs arrangePacketHeader on it, then reads the result back: the text, the
// number of auth elements under the root, and the auth's rights. The braced initializer runs
// arrangePacketHeader before textOf, so the text is the stamped packet.
Stamped stamp(CapturedConnection& connection, const std::string& text)
{
    auto_destroy<KRAMessage> message(fromText(text));
    std::unique_ptr<KRAMessageIterator> cursor(message->newIterator());
    Stamped out{connection.arrangePacketHeader(cursor.get()), "", IDRangeArray(), 0};
    out.text = textOf(message.get());
    // Counts every auth child from the root; the tests expect exactly one after stamping, so a
    // client's own auth kept beside the connection's would show as 2.
    if (cursor->seekRoot() == 0 && cursor->firstChild("auth") == 0) {
        do
            ++out.auths;
        while (cursor->nextSibling("auth") == 0);
    }
    std::unique_ptr<KRAMessageIterator> auth(message->newIterator());
    if (auth->seek("/auth") == 0) {
        // An auth whose veid is 0 is read as the set {0}; any other auth is read through its VE
        // list, and an auth with neither leaves the set empty.
        int veid = -1;
        if (auth->getValue(&veid, "veid") == 0 && veid == 0)
            out.auth.insert(0u);
        else
            auth->getVEList(out.auth, false);
    }
    return out;
}

// Creates a one-byte file under the agent's tmp directory; the session tests name such files in
// <session> to have them accepted.
void touchSession(const std::string& name)
{
    std::string dir = getAgentVarPath("tmp");
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/" + name) << "s";
}

} // namespace

TEST(ConnectionHeader, PriorityClassesAndType)
{
    // Each row pairs a priority the client wrote with the one expected after stamping: 1500
    // becomes 3500 and 1000 becomes 3000, 999 and 0 pass unchanged, and 9999 is capped at 5000;
    // negatives mirror the positives.
    struct Row {
        int given;
        int stamped;
    } rows[] = {{1500, 3500}, {-1500, -3500}, {999, 999}, {9999, 5000}, {-9999, -5000},
                {1000, 3000}, {-1000, -3000}, {0, 0}};
    CapturedConnection connection;
    connection.setRights(ranges({{0, 0}}));
    for (const Row& row : rows) {
        auto_destroy<KRAMessage> message(fromText("<packet priority=\"" +
                                                  std::to_string(row.given) +
                                                  "\" type=\"1\"><origin>forged</origin>"
                                                  "<target>op</target><data/></packet>"));
        std::unique_ptr<KRAMessageIterator> cursor(message->newIterator());
        // Whatever type and origin the client wrote, the header comes back with type 2, uid 500
        // and the connection's own name as origin.
        ASSERT_EQ(0, connection.arrangePacketHeader(cursor.get())) << row.given;
        int priority = 0, type = 0, uid = 0;
        message->getPriority(&priority);
        message->getType(&type);
        message->getUid(&uid);
        EXPECT_EQ(row.stamped, priority) << row.given;
        EXPECT_EQ(2, type);
        EXPECT_EQ(500, uid);
        EXPECT_EQ("krclient1", message->getOrigin());
    }
}

TEST(ConnectionHeader, ClientAuthNarrowsOnlyAllRightsAndNeverSurvives)
{
    struct Row {
        IDRangeArray connection;
        std::string packet;
        int result;
        IDRangeArray expected;
    } rows[] = {
        // A trusted peer narrows its packet to VE 101.
        {ranges({{0, 0}}), "<packet><target>op</target><auth><veid>101</veid></auth><data/></packet>",
         0, ranges({{101, 101}})},
        // A foreign peer keeps its ranges whatever it writes.
        {ranges({{1, 3}}), "<packet><target>op</target><auth><veid>0</veid></auth><data/></packet>",
         0, ranges({{1, 3}})},
        {ranges({{1, 3}}), "<packet><target>agent</target><auth><veid>0</veid></auth><data/></packet>",
         0, ranges({{1, 3}})},
        // With no rights nothing but sessions passes.
        {IDRangeArray(), "<packet><target>op</target><data/></packet>", -1, IDRangeArray()},
    };
    for (Row& row : rows) {
        CapturedConnection connection;
        connection.setRights(row.connection);
        Stamped out = stamp(connection, row.packet);
        EXPECT_EQ(row.result, out.result) << row.packet;
        // A refused packet is not inspected further, since its auth is not checked.
        if (row.result != 0)
            continue;
        EXPECT_EQ(1, out.auths) << out.text;
        EXPECT_EQ(std::string(row.expected), std::string(out.auth)) << out.text;
    }
}

TEST(ConnectionHeader, Sessions)
{
    EXPECT_EQ(0, kralibtest::runInTmpRoot([&](const std::string& root) {
        (void)root;
        touchSession("kragent0.abc");
        touchSession("plain");
        std::string dir = getAgentVarPath("tmp");
        // kragent0.link points at an existing file, yet its row expects refusal: a session is
        // accepted only as a regular file of that name, not through a link.
        ASSERT_EQ(0, symlink((dir + "/plain").c_str(), (dir + "/kragent0.link").c_str()));
        struct Row {
            std::string session;
            std::string target;
            int result;
            std::string rights; // "" for an empty auth
        } rows[] = {
            {"kragent0.abc", "op", 0, "0"},
            {"plain", "op", 0, "1-3"}, // keeps the connection's rights
            {"kragent0.link", "op", -1, ""},
            {"kragent0.none", "op", -1, ""},
            {"../kragent0.abc", "op", -1, ""},
            {"x/kragent0.abc", "op", -1, ""},
            {"", "ticketm", 0, ""},
            {"", "op", -1, ""},
        };
        // Every row starts from rights 1-3 and a client auth of VE 7; a valid kragent0 session
        // replaces the auth with "0", a plain session keeps 1-3, and paths that leave the
        // directory or name no file are refused. An empty session passes only to ticketm, with an
        // empty auth.
        for (const Row& row : rows) {
            CapturedConnection connection;
            connection.setRights(ranges({{1, 3}}));
            Stamped out = stamp(connection, "<packet><session>" + row.session + "</session><target>" +
                                                row.target +
                                                "</target><auth><veid>7</veid></auth><data/></packet>");
            EXPECT_EQ(row.result, out.result) << row.session;
            if (row.result != 0)
                continue;
            EXPECT_EQ(1, out.auths) << out.text;
            EXPECT_EQ(row.rights, std::string(out.auth)) << out.text;
        }
        // Two targets in one packet are refused even with the empty session and a ticketm target
        // that pass alone.
        CapturedConnection connection;
        connection.setRights(ranges({{0, 0}}));
        EXPECT_EQ(-1, stamp(connection, "<packet><session></session><target>ticketm</target>"
                                        "<target>op</target><data/></packet>")
                          .result);
    }));
}

// With packet mode off, a type 0 packet passes but its auth is emptied, while a type 2 packet is
// dropped and reported as kDropped.
TEST(ConnectionHeader, RemoteLinkPassesAnswersOnlyWithEmptyAuth)
{
    CapturedConnection connection;
    connection.setPacketMode(false);
    connection.setRights(ranges({{0, 0}}));
    Stamped reply = stamp(connection, "<packet type=\"0\"><target>op</target>"
                                      "<auth><veid>0</veid></auth><data/></packet>");
    EXPECT_EQ(0, reply.result);
    EXPECT_EQ(1, reply.auths);
    EXPECT_TRUE(reply.auth.empty()) << reply.text;
    EXPECT_EQ(KRAOperatorConnection::kDropped,
              stamp(connection, "<packet type=\"2\"><target>op</target><data/></packet>").result);
}

TEST(ConnectionSend, RefusedPacketIsAnswered414FromSystem)
{
    CapturedConnection connection;
    connection.setRights(IDRangeArray());
    // With no rights the packet is refused, and the connection answers it itself through
    // writeMessage rather than passing it on.
    connection.send(fromText("<packet><id>r1</id><origin>me</origin><target>op</target>"
                             "<data/></packet>"));
    ASSERT_EQ(1u, connection.written.size());
    KRAMessage* answer = connection.written[0];
    EXPECT_EQ("system", answer->getOrigin());
    std::unique_ptr<KRAMessageIterator> cursor(answer->newIterator());
    int code = 0;
    EXPECT_EQ(0, cursor->getValue(&code, "/data/error/code")) << textOf(answer);
    EXPECT_EQ(414, code);
}

TEST(ConnectionRead, RightsFilterAndTicket)
{
    const std::string only5 = "<packet><target>c</target><auth><ve_list><veid>5</veid></ve_list>"
                              "</auth><data/></packet>";
    // With rights {0} the packet for VE 5 is handed to the client once, and the copy it gets
    // carries version 30003.
    CapturedConnection all;
    all.setRights(ranges({{0, 0}}));
    all.handleIncoming(fromText(only5), nullptr);
    EXPECT_EQ(1u, all.written.size());
    int version = 0;
    all.written[0]->getVersion(&version);
    EXPECT_EQ(30003, version);

    // With rights 1-3 the packet addressed to VE 5 alone is not delivered at all.
    CapturedConnection some;
    some.setRights(ranges({{1, 3}}));
    some.handleIncoming(fromText(only5), nullptr);
    EXPECT_TRUE(some.written.empty());

    EXPECT_EQ(0, kralibtest::runInTmpRoot([&](const std::string& root) {
        (void)root;
        touchSession("kragent0.t");
        CapturedConnection connection;
        connection.setRights(ranges({{1, 3}}));
        // A packet from a kragent0 session carrying ticketm data is delivered and its ticket is
        // kept by the connection.
        connection.handleIncoming(
            fromText("<packet><session>kragent0.t</session><data><ticketm><ticket>T1</ticket>"
                     "</ticketm></data></packet>"),
            nullptr);
        EXPECT_EQ(1u, connection.written.size());
        EXPECT_EQ("T1", connection.ticket());
    }));
}

TEST(ConnectionFileTransfer, GetSizeUnknownCommandAndConfinement)
{
    EXPECT_EQ(0, kralibtest::runInTmpRoot([&](const std::string& root) {
        (void)root;
        CapturedConnection connection;
        connection.setRights(ranges({{0, 0}}));
        std::filesystem::create_directories(getAgentVarPath("tmp"));
        std::string dir;
        ASSERT_EQ(0, getClientUploadDir("krclient1", &dir));
        std::ofstream(dir + "empty");
        std::ofstream(dir + "ten") << "0123456789";
        ASSERT_EQ(0, truncate((dir + "ten").c_str(), 10));
        int big = open((dir + "big").c_str(), O_CREAT | O_WRONLY, 0644);
        // 3LL << 30 is 3221225472 bytes, made sparse by ftruncate and more than a 32-bit int
        // holds; its row expects 409 rather than a size.
        ASSERT_EQ(0, ftruncate(big, 3LL << 30));
        close(big);
        // The link leads outside the upload directory, and the rows expect both it and the
        // absolute path it names to be refused with 409.
        ASSERT_EQ(0, symlink("/etc/passwd", (dir + "link").c_str()));
        mkdir((dir + "sub").c_str(), 0755);
        std::ofstream(dir + "sub/five") << "01234";

        struct Row {
            std::string command;
            std::string path;
            int size;  // -1: an error is expected
            int error; // the code then
        } rows[] = {
            {"get_size", "empty", 0, 0},     {"get_size", "/ten", 10, 0},
            {"get_size", "sub/five", 5, 0},  {"get_size", "big", -1, 409},
            {"get_size", "../x", -1, 400},   {"get_size", "sub/../../x", -1, 400},
            {"get_size", "link", -1, 409},   {"get_size", "/etc/passwd", -1, 409},
            {"get_size", "", -1, 409},       {"nosuch", "ten", -1, 400},
            {"create_socket", "ten", -1, 400},
        };
        // Each command goes to file_transfer with the path as written; get_size errors are looked
        // for under /data/get_size, while errors for other commands are looked for under /data.
        for (const Row& row : rows) {
            connection.send(fromText("<packet><id>f</id><origin>c</origin><target>file_transfer"
                                     "</target><data><" +
                                     row.command + "><path>" + row.path + "</path></" +
                                     row.command + "></data></packet>"));
            ASSERT_EQ(1u, connection.written.size()) << row.path;
            // auto_destroy takes the answer and the vector is cleared, so the connection's
            // destructor does not destroy it too.
            auto_destroy<KRAMessage> answer(connection.written[0]);
            connection.written.clear();
            std::unique_ptr<KRAMessageIterator> cursor(answer->newIterator());
            int value = -1;
            if (row.size >= 0) {
                EXPECT_EQ(0, cursor->getValue(&value, "/data/" + row.command + "/size"))
                    << textOf(answer.get());
                EXPECT_EQ(row.size, value);
            } else {
                std::string at = row.command == "get_size" ? "/data/get_size" : "/data";
                EXPECT_EQ(0, cursor->getValue(&value, at + "/error/code")) << textOf(answer.get());
                EXPECT_EQ(row.error, value) << row.path;
            }
        }
    }));
}

TEST(ConnectionFileTransfer, StaleClean)
{
    EXPECT_EQ(0, kralibtest::runInTmpRoot([&](const std::string& root) {
        std::string dir = root + "/up";
        mkdir(dir.c_str(), 0755);
        mkdir((dir + "/emptydir").c_str(), 0755);
        std::ofstream(dir + "/new") << "x";
        std::ofstream(dir + "/old") << "x";
        std::ofstream(root + "/outside") << "x";
        ASSERT_EQ(0, symlink((root + "/outside").c_str(), (dir + "/link").c_str()));
        // The first entry is the access time and the second the modification time; "new" ends 59
        // minutes old and "old" 61 minutes old.
        struct timeval times[2];
        gettimeofday(&times[0], nullptr);
        times[0].tv_sec -= 59 * 60;
        times[1] = times[0];
        ASSERT_EQ(0, utimes((dir + "/new").c_str(), times));
        times[0].tv_sec -= 2 * 60;
        times[1] = times[0];
        ASSERT_EQ(0, utimes((dir + "/old").c_str(), times));
        // removeStaleTree deletes "old", the empty directory and the link but not the file the
        // link points to; "new" stays, so the tree is not empty and -1 is returned.
        EXPECT_EQ(-1, removeStaleTree(dir, false)); // not empty after: new stays
        EXPECT_EQ(0, access((dir + "/new").c_str(), F_OK));
        EXPECT_NE(0, access((dir + "/old").c_str(), F_OK));
        EXPECT_NE(0, access((dir + "/emptydir").c_str(), F_OK));
        struct stat info {};
        EXPECT_NE(0, lstat((dir + "/link").c_str(), &info));
        EXPECT_EQ(0, access((root + "/outside").c_str(), F_OK));
    }));
}

// ---- the connection in its own process, between a text client and a router

namespace {

class ConnectionProcess : public testing::Test {
protected:
    void SetUp() override
    {
        // The func operator's accesser is added first, so packets the client sends to
        // kratest::kFuncOp have somewhere to go.
        router.start();
        ASSERT_NE(nullptr, router.addAccesser(&kratest::funcFactory()));
        int fds[2];
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds));
        OpConFactory.setID("krclient1");
        OpConFactory.setClientFd(fds[0]);
        accesser = router.addAccesser(&OpConFactory);
        // The factory's accesser has been given fds[0], so this process's copy is closed; after
        // that, destroying the client end leaves no open peer of that socket here.
        close(fds[0]);
        ASSERT_NE(nullptr, accesser);
        client = new KRAIOPipe();
        client->attach(fds[1], fds[1]);
        client->setMessageType(false);
    }
    void TearDown() override
    {
        if (client)
            client->destroy();
    }

    // The next message for the client within five seconds, or null.
    KRAMessage* next()
    {
        // poll runs only when nothing is already buffered; a message already read into the pipe's
        // buffer would otherwise wait the full five seconds or be missed.
        struct pollfd wanted = {client->getReadHandle(), POLLIN, 0};
        if (client->getReadLength() == 0 && poll(&wanted, 1, 5000) != 1)
            return nullptr;
        KRAMessage* message = nullptr;
        return client->readMessage(message) == 0 ? message : nullptr;
    }

    kratest::TestRouter router;
    KRAAccesser* accesser = nullptr;
    KRAIOPipe* client = nullptr;
};

} // namespace

TEST_F(ConnectionProcess, RelaysToOperatorsAndAnswersFileTransferItself)
{
    // The router keeps what it receives, so the test can check afterwards which packets reached
    // it.
    router.keepReceived();
    ASSERT_EQ(0, client->writeMessage(fromText(
                     std::string("<packet id=\"r1\" type=\"1\"><target>") + kratest::kFuncOp +
                     "</target><data><" + kratest::kFuncOp + "><ping/></" + kratest::kFuncOp +
                     "></data></packet>")));
    auto_destroy<KRAMessage> answer(next());
    ASSERT_NE(nullptr, answer.get());
    std::string id;
    answer->getID(&id);
    EXPECT_EQ("r1", id) << textOf(answer.get());
    EXPECT_EQ(kratest::kFuncOp, answer->getOrigin());

    // file_transfer is answered by the connection process itself; the loop below checks that f1
    // never reached the router.
    ASSERT_EQ(0, client->writeMessage(fromText("<packet id=\"f1\"><target>file_transfer</target>"
                                               "<data><get_size><path>none</path></get_size>"
                                               "</data></packet>")));
    auto_destroy<KRAMessage> local(next());
    ASSERT_NE(nullptr, local.get());
    EXPECT_EQ("file_transfer", local->getOrigin());
    for (KRAMessage* seen : router.takeReceived()) {
        std::string seenID;
        seen->getID(&seenID);
        EXPECT_NE("f1", seenID);
        seen->destroy();
    }
}

TEST_F(ConnectionProcess, ClientClosingEndsTheProcess)
{
    // Destroying the client closes its end of the socket pair; within five seconds the router must
    // report krclient1 among the lost accessers.
    client->destroy();
    client = nullptr;
    EXPECT_TRUE(kratest::within(5000, [&] {
        for (const std::string& name : router.lost()) {
            if (name == "krclient1")
                return true;
        }
        return false;
    }));
}
