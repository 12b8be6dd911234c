// The client connection in-process: how it stamps client packets, which
// messages it lets its client read, and the file transfer commands it
// serves itself. The client's writes are captured instead of sent.
#include "runtime/clientconn/KRAOperatorConnection.h"

#include "common/AgentPaths.h"
#include "common/AutoDestroy.h"
#include "common/PrivateMounts.h"
#include "common/internal/ReapedChildren.h"
#include "connection/KRAIOPipe.h"
#include "lib/TmpRoot.h"
#include "msg/KRAMessageIterator.h"
#include "msg/KRAMsgFactory.h"
#include "runtime/clientconn/KRAFileTransfer.h"
#include "runtime/core/KRAAccesserSingle.h"
#include "runtime/core/KRATransport.h"
#include "runtime/internal/ConnectionRights.h"
#include "runtime/support/FuncOperator.h"
#include "runtime/support/RuntimeTestSupport.h"
#include "sys/support/PrivateRoot.h"
#include "sys/support/SysRoot.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using kratest::fromText;

// Returns the message in text form for failure output and text checks. The buffer from toText is
// released here with free, and a null result becomes an empty string.
std::string textOf(KRAMessage* message)
{
    char* text = message->toText();
    std::string copy = text ? text : "";
    free(text);
    return copy;
}

// Builds an IDRangeArray from inclusive pairs. The tests give {{0, 0}} to a connection with all
// rights and {{1, 3}} to one limited to VEs 1 to 3. An empty list gives no rights at all.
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
    // Packet mode is on, as for a local client. The uid of 500 is what ConnectionHeader expects to
    // find stamped on every packet. registerFileTransfer lets file_transfer commands be answered
    // in this process, so their answers land in written.
    CapturedConnection() : KRAOperatorConnection("krclient1", 0, -1, -1, -1, 0, "")
    {
        setPacketMode(true);
        m_uid = 500;
        registerFileTransfer();
    }
    ~CapturedConnection() override
    {
        for (KRAMessage* message : written)
            message->destroy();
    }
    // Keeps each message the connection would write to its client, in order, and reports success.
    // The destructor destroys what is left, so a test that takes a message over, as
    // GetSizeUnknownCommandAndConfinement does, clears the vector first.
    int writeMessage(KRAMessage* message) override
    {
        written.push_back(message);
        return 0;
    }
    // Owned by the connection until a test removes them.
    std::vector<KRAMessage*> written;
};

// The packet as arrangePacketHeader leaves it, or null when refused.
struct Stamped {
    // The return value of arrangePacketHeader: 0 when the packet passes, a negative value or
    // kDropped otherwise.
    int result;
    std::string text;
    // The VE ids of the packet's /auth after stamping. It is the single id 0 when the auth names
    // veid 0, and otherwise its VE list.
    IDRangeArray auth;
    // The number of auth children at the root. The tests expect exactly 1, which shows a client's
    // own auth is replaced and never sits beside the stamped one.
    int auths;
};

// Parses the text, runs it through arrangePacketHeader and reads back the stamped text, the auth
// count and the auth VEs. The message is destroyed when auto_destroy goes out of scope, so nothing
// from it may outlive the call.
Stamped stamp(CapturedConnection& connection, const std::string& text)
{
    auto_destroy<KRAMessage> message(fromText(text));
    KRAMessageIteratorPtr cursor(message->newIterator());
    Stamped out{connection.arrangePacketHeader(cursor.get()), "", IDRangeArray(), 0};
    out.text = textOf(message.get());
    // Counts the auth siblings at the root. The do/while counts the first auth, then one more for
    // each following auth.
    if (cursor->seekRoot() == 0 && cursor->firstChild("auth") == 0) {
        do
            ++out.auths;
        while (cursor->nextSibling("auth") == 0);
    }
    KRAMessageIteratorPtr auth(message->newIterator());
    // A second iterator is used because the first one was left on the last auth sibling.
    if (auth->seek("/auth") == 0) {
        int veid = -1;
        // veid 0 is kept as the single id 0, so an all-rights auth prints as "0". Any other auth
        // is read as a VE list, and an empty one prints as "".
        if (auth->getValue(&veid, "veid") == 0 && veid == 0)
            out.auth.insert(0u);
        else
            auth->getVEList(out.auth, false);
    }
    return out;
}

// Creates the named file under the agent's tmp directory, creating that directory if needed. The
// session tests name such a file in a packet's session element.
void touchSession(const std::string& name)
{
    std::string dir = getAgentVarPath("tmp");
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/" + name) << "s";
}

} // namespace

// The rows show the stamping rule. A priority below 1000 in magnitude is kept (999 stays 999).
// From 1000 up it gains 2000 in magnitude (1500 becomes 3500, -1000 becomes -3000), capped at 5000
// (9999 becomes 5000).
TEST(ConnectionHeader, PriorityClassesAndType)
{
    struct Row {
        int given;
        int stamped;
    } rows[] = {{1500, 3500}, {-1500, -3500}, {999, 999}, {9999, 5000}, {-9999, -5000},
                {1000, 3000}, {-1000, -3000}, {0, 0}};
    CapturedConnection connection;
    // With all rights, so no row is refused.
    connection.setRights(ranges({{0, 0}}));
    for (const Row& row : rows) {
        auto_destroy<KRAMessage> message(fromText("<packet priority=\"" +
                                                  std::to_string(row.given) +
                                                  "\" type=\"1\"><origin>forged</origin>"
                                                  "<target>op</target><data/></packet>"));
        KRAMessageIteratorPtr cursor(message->newIterator());
        ASSERT_EQ(0, connection.arrangePacketHeader(cursor.get())) << row.given;
        int priority = 0, type = 0, uid = 0;
        message->getPriority(&priority);
        message->getType(&type);
        message->getUid(&uid);
        EXPECT_EQ(row.stamped, priority) << row.given;
        // Type 1 as given always comes out as 2.
        EXPECT_EQ(2, type);
        EXPECT_EQ(500, uid);
        // The origin is the connection's own id, whatever the packet claimed.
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
    // A fresh connection per row, so rights from one row never leak into the next.
    for (Row& row : rows) {
        CapturedConnection connection;
        connection.setRights(row.connection);
        Stamped out = stamp(connection, row.packet);
        EXPECT_EQ(row.result, out.result) << row.packet;
        // Refused packets are only checked for their result: their auth is not looked at.
        if (row.result != 0)
            continue;
        // The packet's own auth is replaced, never duplicated.
        EXPECT_EQ(1, out.auths) << out.text;
        EXPECT_EQ(std::string(row.expected), std::string(out.auth)) << out.text;
    }
}

// The connection holds VEs 1 to 3, and every packet asks for veid 7. The rows show that a session
// named with the kragent0 prefix gives all rights. A plain session file keeps the connection's
// rights. Links, missing files and names with a directory part are refused. An empty session
// passes only toward ticketm, and then with an empty auth.
TEST(ConnectionHeader, Sessions)
{
    EXPECT_EQ(0, kralibtest::runInSocketRoot([&](const std::string& root) {
        (void)root;
        touchSession("kragent0.abc");
        touchSession("plain");
        std::string dir = getAgentVarPath("tmp");
        // kragent0.link points at a real file, yet its row is refused: a session file reached
        // through a symlink does not count.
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
        // With all rights, a packet naming ticketm and also op with an empty session is refused,
        // so the ticketm exception needs ticketm to be the only target.
        CapturedConnection connection;
        connection.setRights(ranges({{0, 0}}));
        EXPECT_EQ(-1, stamp(connection, "<packet><session></session><target>ticketm</target>"
                                        "<target>op</target><data/></packet>")
                          .result);
    }));
}

// Packet mode off is the link to another node. There a reply (type 0) passes with its auth
// emptied, even though it claimed veid 0, while a request (type 2) is dropped.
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

// With no rights, the packet is not sent. Instead the client gets an answer from "system" carrying
// error code 414 under /data/error.
TEST(ConnectionSend, RefusedPacketIsAnswered414FromSystem)
{
    CapturedConnection connection;
    connection.setRights(IDRangeArray());
    connection.send(fromText("<packet><id>r1</id><origin>me</origin><target>op</target>"
                             "<data/></packet>"));
    ASSERT_EQ(1u, connection.written.size());
    KRAMessage* answer = connection.written[0];
    EXPECT_EQ("system", answer->getOrigin());
    KRAMessageIteratorPtr cursor(answer->newIterator());
    int code = 0;
    EXPECT_EQ(0, cursor->getValue(&code, "/data/error/code")) << textOf(answer);
    EXPECT_EQ(414, code);
}

// A packet for VE 5 reaches a client with all rights, stamped with version 30003, but not a client
// limited to VEs 1 to 3. A ticketm ticket arriving under a valid session is passed on and stored
// as the connection's ticket.
TEST(ConnectionRead, RightsFilterAndTicket)
{
    const std::string only5 = "<packet><target>c</target><auth><ve_list><veid>5</veid></ve_list>"
                              "</auth><data/></packet>";
    CapturedConnection all;
    all.setRights(ranges({{0, 0}}));
    all.handleIncoming(fromText(only5), nullptr);
    EXPECT_EQ(1u, all.written.size());
    int version = 0;
    all.written[0]->getVersion(&version);
    EXPECT_EQ(30003, version);

    CapturedConnection some;
    some.setRights(ranges({{1, 3}}));
    some.handleIncoming(fromText(only5), nullptr);
    EXPECT_TRUE(some.written.empty());

    EXPECT_EQ(0, kralibtest::runInSocketRoot([&](const std::string& root) {
        (void)root;
        touchSession("kragent0.t");
        CapturedConnection connection;
        connection.setRights(ranges({{1, 3}}));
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
    EXPECT_EQ(0, kralibtest::runInSocketRoot([&](const std::string& root) {
        (void)root;
        CapturedConnection connection;
        connection.setRights(ranges({{0, 0}}));
        std::filesystem::create_directories(getAgentVarPath("tmp"));
        std::string dir;
        // The client's upload directory, which all paths of the commands are taken relative to;
        // dir ends in a slash.
        ASSERT_EQ(0, getClientUploadDir("krclient1", &dir));
        std::ofstream(dir + "empty");
        std::ofstream(dir + "ten") << "0123456789";
        ASSERT_EQ(0, truncate((dir + "ten").c_str(), 10));
        int big = open((dir + "big").c_str(), O_CREAT | O_WRONLY, 0644);
        // A sparse file of 3 GiB, larger than a signed 32-bit int can hold. The row for it expects
        // 409 instead of a size.
        ASSERT_EQ(0, ftruncate(big, 3LL << 30));
        close(big);
        // A symlink in the upload directory that points outside it. Its row expects 409, like the
        // absolute /etc/passwd row.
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
        // The same connection serves every row. Each command must give exactly one answer, which
        // the row then takes over and destroys.
        for (const Row& row : rows) {
            connection.send(fromText("<packet><id>f</id><origin>c</origin><target>file_transfer"
                                     "</target><data><" +
                                     row.command + "><path>" + row.path + "</path></" +
                                     row.command + "></data></packet>"));
            ASSERT_EQ(1u, connection.written.size()) << row.path;
            auto_destroy<KRAMessage> answer(connection.written[0]);
            connection.written.clear();
            KRAMessageIteratorPtr cursor(answer->newIterator());
            int value = -1;
            if (row.size >= 0) {
                EXPECT_EQ(0, cursor->getValue(&value, "/data/" + row.command + "/size"))
                    << textOf(answer.get());
                EXPECT_EQ(row.size, value);
            } else {
                // A failed get_size carries its error under /data/get_size. An unknown command,
                // and create_socket, carry it directly under /data.
                std::string at = row.command == "get_size" ? "/data/get_size" : "/data";
                EXPECT_EQ(0, cursor->getValue(&value, at + "/error/code")) << textOf(answer.get());
                EXPECT_EQ(row.error, value) << row.path;
            }
        }
    }));
}

// new is 59 minutes old and old is 61. After the call, old, the empty directory and the link are
// gone, but new keeps the tree non-empty, so the call returns -1. The link's target outside the
// tree survives.
TEST(ConnectionFileTransfer, StaleClean)
{
    EXPECT_EQ(0, kralibtest::runInSocketRoot([&](const std::string& root) {
        std::string dir = root + "/up";
        mkdir(dir.c_str(), 0755);
        mkdir((dir + "/emptydir").c_str(), 0755);
        std::ofstream(dir + "/new") << "x";
        std::ofstream(dir + "/old") << "x";
        std::ofstream(root + "/outside") << "x";
        ASSERT_EQ(0, symlink((root + "/outside").c_str(), (dir + "/link").c_str()));
        struct timeval times[2];
        gettimeofday(&times[0], nullptr);
        times[0].tv_sec -= 59 * 60;
        times[1] = times[0];
        ASSERT_EQ(0, utimes((dir + "/new").c_str(), times));
        times[0].tv_sec -= 2 * 60;
        times[1] = times[0];
        ASSERT_EQ(0, utimes((dir + "/old").c_str(), times));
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

// The answer's size under the command, or minus its error code (-1 without
// either).
int sizeOrError(KRAMessage* message, const std::string& command)
{
    KRAMessageIteratorPtr cursor(message->newIterator());
    int value = 0;
    if (cursor->getValue(&value, "/data/" + command + "/size") == 0)
        return value;
    // A found size is returned as is, and an error code negated: an error 400 gives -400, and a
    // missing answer gives -1. The tables compare with these values.
    return cursor->getValue(&value, "/data/" + command + "/error/code") == 0 ? -value : -1;
}

// A router with funcop behind it, and the connection process of one client
// whose text-form end this holds.
class LiveConnection {
public:
    // false (with a failure recorded) when the process could not start.
    // The client's end is made as peerUid (its credentials are the ones of
    // the socket's maker); packet mode off makes a link to another node.
    bool start(uid_t peerUid = geteuid(), bool packetMode = true)
    {
        // The socket pair is made before router.start. Threads may exist after it, and seteuid
        // would change their user too.
        int fds[2];
        if (!makeSocketPair(peerUid, fds))
            return false;
        router.start();
        // funcop is added first so that relayed commands have an operator to reach.
        EXPECT_NE(nullptr, router.addAccesser(&kratest::funcFactory()));
        OpConFactory.setID("krclient1");
        OpConFactory.setClientFd(fds[0]);
        // The factory is shared process-wide. Packet mode is set only for this accesser and reset
        // to 1 right after, so a later start without the flag gets a local client again.
        OpConFactory.setPacketMode(packetMode ? 1 : 0);
        accesser = router.addAccesser(&OpConFactory);
        OpConFactory.setPacketMode(1);
        // The connection process has its own copy by now. Closing this one leaves the test holding
        // only the client end, fds[1].
        close(fds[0]);
        EXPECT_NE(nullptr, accesser);
        client = new KRAIOPipe();
        client->attach(fds[1], fds[1]);
        // The client end speaks the text form. Messages written to it are text packets ended by a
        // NUL, which WriteTakesExactlyTheAnnouncedBytes relies on.
        client->setMessageType(false);
        return accesser != nullptr;
    }
    ~LiveConnection()
    {
        if (client)
            client->destroy();
    }

    // Before any thread starts: seteuid changes every thread of the process.
    static bool makeSocketPair(uid_t peerUid, int fds[2])
    {
        uid_t own = geteuid();
        // Only switches user when asked for another uid. A failure leaves no socket made.
        if (peerUid != own && seteuid(peerUid) != 0)
            return false;
        int made = socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
        if (peerUid != own && seteuid(own) != 0)
            abort(); // the test must not go on as another user
        return made == 0;
    }

    // Sends a funcop command; fields are its children in text form.
    void funcop(const std::string& command, int type = 1)
    {
        // type 0 makes an untyped command; the default type 1 is what a client's request uses.
        ASSERT_EQ(0, client->writeMessage(fromText(
                         "<packet type=\"" + std::to_string(type) + "\"><target>" +
                         kratest::kFuncOp + "</target><data><" + kratest::kFuncOp + "><" +
                         command + "/></" + kratest::kFuncOp + "></data></packet>")));
    }
    // The error code of the next answer, 0 for one without error, -1 for none.
    int errorCode()
    {
        // Consumes the next message. When it has a first child under /data, the code is read from
        // that child's error/code, so an answer without an error returns 0.
        auto_destroy<KRAMessage> message(next());
        if (!message.get())
            return -1;
        KRAMessageIteratorPtr cursor(message->newIterator());
        int code = 0;
        if (cursor->seek("/data") == 0 && cursor->firstChild() == 0)
            cursor->getValue(&code, "error/code");
        return code;
    }
    // The exit status of the connection process once it ended; -1 when it
    // did not end within five seconds.
    int exitStatus(pid_t pid)
    {
        // Polls for up to five seconds until the reaper has the child's status. A child killed by
        // a signal also returns -1, since only a normal exit gives a status.
        int status = 0;
        if (pid <= 0 ||
            !kratest::within(5000, [&] { return KRAReapedChildren::claim(pid, &status); }))
            return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Valid only after a successful start, which set accesser.
    pid_t pid() { return router.processOf(static_cast<KRAAccesserSingle*>(accesser)); }

    // The next message for the client within five seconds, or null.
    KRAMessage* next()
    {
        // The poll runs only when nothing is buffered. Bytes a previous read already took would
        // not make the descriptor readable, and waiting on it would lose them for five seconds.
        if (client->getReadLength() == 0 &&
            !kratest::pollReady(client->getReadHandle(), POLLIN, 5000))
            return nullptr;
        KRAMessage* message = nullptr;
        return client->readMessage(message) == 0 ? message : nullptr;
    }

    // Sends a file_transfer command; fields are its children in text form.
    void command(const std::string& name, const std::string& fields)
    {
        ASSERT_EQ(0, client->writeMessage(fromText("<packet><target>file_transfer</target><data><" +
                                                   name + ">" + fields + "</" + name +
                                                   "></data></packet>")));
    }
    // The answer's size, or minus its error code (-1 without either).
    int answer(const std::string& name, std::string* text = nullptr)
    {
        auto_destroy<KRAMessage> message(next());
        if (!message.get())
            return -1;
        if (text)
            *text = textOf(message.get());
        return sizeOrError(message.get(), name);
    }
    // Exactly count raw bytes from the connection.
    std::string rawBytes(int count)
    {
        // Reads until count bytes arrive. An end of stream or a read error returns the shorter
        // string, so a mismatch shows in the comparison instead of hanging.
        std::string bytes(size_t(count), '\0');
        for (int got = 0; got < count;) {
            int n = client->read(&bytes[size_t(got)], count - got);
            if (n <= 0)
                return bytes.substr(0, size_t(got));
            got += n;
        }
        return bytes;
    }
    void rawWrite(const std::string& bytes)
    {
        // Loops over partial writes. A write that makes no progress fails the test and returns.
        for (size_t sent = 0; sent < bytes.size();) {
            int n = client->write(bytes.data() + sent, int(bytes.size() - sent));
            ASSERT_GT(n, 0);
            sent += size_t(n);
        }
    }

    kratest::TestRouter router;
    KRAAccesser* accesser = nullptr;
    KRAIOPipe* client = nullptr;
};

class ConnectionProcess : public testing::Test, public LiveConnection {
protected:
    // A process that does not start fails SetUp, so no test body runs without a connection.
    void SetUp() override { ASSERT_TRUE(start()); }
};

std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Builds the path, offset and size fields of read and write commands in text form; negative values
// are written as given.
std::string pathField(const std::string& path, long long offset, int size)
{
    return "<path>" + path + "</path><offset>" + std::to_string(offset) + "</offset><size>" +
           std::to_string(size) + "</size>";
}

// Sets the access and modification times to the given number of minutes ago; setAge(p, 61) makes a
// file 61 minutes old.
void setAge(const std::string& path, int minutes)
{
    struct timeval times[2];
    gettimeofday(&times[0], nullptr);
    times[0].tv_sec -= minutes * 60;
    times[1] = times[0];
    ASSERT_EQ(0, utimes(path.c_str(), times));
}

// The upload directory of the test client, made with its files.
std::string uploadDir()
{
    // The tmp directory is made first, and the directory comes from getClientUploadDir for
    // krclient1, the id that start gives the connection.
    std::filesystem::create_directories(getAgentVarPath("tmp"));
    std::string dir;
    EXPECT_EQ(0, getClientUploadDir("krclient1", &dir));
    return dir;
}

// The upload directory with a 20-byte file "twenty" and a "link" to the
// file "outside" (holding "secret") beside it, in root.
std::string uploadDirBeside(const std::string& root)
{
    std::string dir = uploadDir();
    std::ofstream(dir + "twenty") << "abcdefghijklmnopqrst";
    std::ofstream(root + "/outside") << "secret";
    // A link in the upload directory to a file outside it. The test rows expect the file it points
    // to, "secret", to stay unchanged.
    EXPECT_EQ(0, symlink((root + "/outside").c_str(), (dir + "link").c_str()));
    return dir;
}

} // namespace

TEST(ConnectionFileTransfer, ReadAnswersThenExactlyTheBytes)
{
    EXPECT_EQ(0, kralibtest::runInSocketRoot([&](const std::string& root) {
        std::string dir = uploadDirBeside(root);
        LiveConnection live;
        ASSERT_TRUE(live.start());
        struct Row {
            std::string path;
            long long offset;
            int size;
            int answer; // size, or minus the error code
            std::string bytes;
        } rows[] = {
            {"twenty", 0, 5, 5, "abcde"},
            {"/twenty", 15, 100, 5, "pqrst"}, // more asked than the rest
            {"twenty", 20, 5, 0, ""},         // at the end: nothing follows
            {"twenty", 1LL << 40, 5, 0, ""},  // beyond it
            {"twenty", 3, 0, 0, ""},
            {"twenty", 0, -1, -400, ""},
            {"twenty", -1, 5, -400, ""},
            {"../x", 0, 5, -400, ""},
            {"/etc/passwd", 0, 5, -405, ""}, // stays inside: no such upload
            {"link", 0, 5, -405, ""}, // the clean-up removed it
            {"none", 0, 5, -405, ""},
        };
        for (const Row& row : rows) {
            // read and read_block must answer alike. After each answer, exactly the stated bytes
            // follow, and nothing more, or the next command's answer would be misread.
            for (const char* name : {"read", "read_block"}) {
                live.command(name, pathField(row.path, row.offset, row.size));
                EXPECT_EQ(row.answer, live.answer(name)) << row.path << " " << row.offset;
                // For refused or empty reads, bytes is "", so rawBytes(0) reads nothing. A stray
                // byte would then show up in the next answer.
                EXPECT_EQ(row.bytes, live.rawBytes(int(row.bytes.size()))) << row.path;
            }
        }
        // Absent fields, each with its text.
        for (const std::string& fields : {std::string("<offset>0</offset><size>1</size>"),
                                          std::string("<path>twenty</path><offset>0</offset>"),
                                          std::string("<path>twenty</path><size>1</size>")}) {
            // Each row leaves out one of path, size and offset. The answer must be 400, and its
            // text must contain "absent".
            live.command("read", fields);
            std::string text;
            EXPECT_EQ(-400, live.answer("read", &text)) << fields;
            EXPECT_NE(std::string::npos, text.find("absent")) << text;
        }
        // A block larger than one raw step of the pipe, byte for byte.
        std::string big(3 * 1024 * 1024 + 7, 'x');
        for (size_t i = 0; i < big.size(); i += 4093)
            big[i] = char('a' + i % 26);
        std::ofstream(dir + "big", std::ios::binary) << big;
        live.command("read", pathField("big", 0, int(big.size())));
        ASSERT_EQ(int(big.size()), live.answer("read"));
        EXPECT_TRUE(big == live.rawBytes(int(big.size())));
        EXPECT_EQ("secret", fileText(root + "/outside"));
    }));
}

// In-process, without a connection, a read is answered through its result:
// the size when no bytes are to follow, 406 when some are and nobody can
// take them.
TEST(ConnectionFileTransfer, ReadWithoutConnectionAnswersThroughItsResult)
{
    // Without a connection, process returns non-zero for every row, and the reply alone carries
    // the outcome. Nothing asked, or an offset past the end, gives size 0; five bytes that nobody
    // can take give 406.
    EXPECT_EQ(0, kralibtest::runInSocketRoot([&](const std::string& root) {
        uploadDirBeside(root);
        FileReader reader;
        reader.setID("krclient1", nullptr);
        struct Row {
            long long offset;
            int size;
            int answer; // size, or minus the error code
        } rows[] = {
            {0, 0, 0},         // nothing asked
            {1LL << 40, 5, 0}, // past the end of the file
            {0, 5, -406},      // bytes with nobody to take them
        };
        for (const Row& row : rows) {
            auto_destroy<KRAMessage> request(
                fromText("<packet><target>file_transfer</target><data><read>" +
                         pathField("twenty", row.offset, row.size) + "</read></data></packet>"));
            // genReply builds the answer to the request. Then read is added under its /data, as
            // the connection would do before calling the reader.
            auto_destroy<KRAMessage> reply(request->genReply("file_transfer"));
            KRAMessageIteratorPtr in(request->newIterator());
            KRAMessageIteratorPtr out(reply->newIterator());
            ASSERT_EQ(0, in->seek("/data/read"));
            ASSERT_EQ(0, out->seek("/data"));
            ASSERT_EQ(0, out->newChild("read", ""));
            EXPECT_NE(0, reader.process(in.get(), out.get())) << row.offset << " " << row.size;
            EXPECT_EQ(row.answer, sizeOrError(reply.get(), "read"))
                << row.offset << " " << row.size;
        }
    }));
}

TEST(ConnectionFileTransfer, WriteTakesExactlyTheAnnouncedBytes)
{
    EXPECT_EQ(0, kralibtest::runInSocketRoot([&](const std::string& root) {
        std::string dir = uploadDirBeside(root);
        LiveConnection live;
        ASSERT_TRUE(live.start());

        // Ten bytes at offset 4, in three pieces.
        live.command("write", pathField("twenty", 4, 10));
        // The 20 ms pauses make the pieces likely to arrive as separate reads. The write must
        // gather all ten bytes before it answers.
        for (const char* piece : {"012", "3456", "789"}) {
            live.rawWrite(piece);
            usleep(20000);
        }
        EXPECT_EQ(10, live.answer("write"));
        // Ten bytes at offset 4 replace "efghijklmn": "abcd" + "0123456789" + "opqrst" is 20
        // bytes, and the file keeps its length.
        EXPECT_EQ("abcd0123456789opqrst", fileText(dir + "twenty"));

        // The last piece also holds the next request.
        live.command("write_block", pathField("/new", 0, 5));
        // The five data bytes and the next text packet arrive in one write. The connection must
        // stop taking data after five bytes and parse the rest as the get_size request.
        live.rawWrite(std::string("HELLO<packet><target>file_transfer</target><data><get_size>"
                                  "<path>new</path></get_size></data></packet>") +
                      '\0'); // the text form's end of message
        EXPECT_EQ(5, live.answer("write_block"));
        EXPECT_EQ(5, live.answer("get_size"));
        EXPECT_EQ("HELLO", fileText(dir + "new"));

        // Size 0 is answered at once and makes the file.
        live.command("write", pathField("zero", 0, 0));
        // With size 0, no raw bytes are sent, and the file exists afterwards.
        EXPECT_EQ(0, live.answer("write"));
        EXPECT_EQ(0, access((dir + "zero").c_str(), F_OK));

        // Refusals: the announced bytes are read and dropped all the same,
        // and nothing outside the upload directory is touched.
        struct Row {
            std::string fields;
            int answer;
        } refused[] = {
            {pathField("../x", 0, 4), -400},
            // The clean-up removes the link, not its target: a new file.
            {pathField("link", 0, 4), 4},
            {pathField("twenty", -1, 4), -400},
            {pathField("twenty", 0, -4), -400},
            {"<offset>0</offset><size>4</size>", -400},
        };
        for (const Row& row : refused) {
            live.command("write", row.fields);
            // Rows with a negative size announce no bytes, so none are sent. Every other row sends
            // four bytes, which the connection must drop when it refuses.
            if (row.fields.find("<size>-") == std::string::npos)
                live.rawWrite("XXXX");
            EXPECT_EQ(row.answer, live.answer("write")) << row.fields;
        }
        // After the refusals twenty still has 20 bytes, so none of the dropped bytes landed there.
        live.command("get_size", "<path>twenty</path>");
        EXPECT_EQ(20, live.answer("get_size"));
        EXPECT_EQ("secret", fileText(root + "/outside"));
        EXPECT_NE(0, access((root + "/x").c_str(), F_OK));

        // Byte for byte across many raw steps.
        std::string big(3 * 1024 * 1024 + 7, 'y');
        // Letters every 4091 bytes, so misplaced chunks show in the comparison.
        for (size_t i = 0; i < big.size(); i += 4091)
            big[i] = char('A' + i % 26);
        live.command("write", pathField("big", 0, int(big.size())));
        live.rawWrite(big);
        EXPECT_EQ(int(big.size()), live.answer("write"));
        EXPECT_TRUE(big == fileText(dir + "big"));
    }));
}

// A write that fails part-way still takes every announced byte before its
// 407, so the next request is read as one.
TEST(ConnectionFileTransfer, FullFileSystemGives407AndTheStreamStaysInStep)
{
    // Runs in a child that enters private mounts, so the tmpfs and the root it needs stay out of
    // the test process. Without them the child exits with kNoPrivateMounts, which is turned into a
    // skip below.
    int code = kratest::runInChild([] {
        if (!kratest::enterPrivateMounts())
            _exit(kratest::kNoPrivateMounts);
        EXPECT_EQ(0, kralibtest::runInSocketRoot([&](const std::string& root) {
            (void)root;
            std::string dir = uploadDir();
            // A 64 KiB tmpfs over the upload directory, so a 1 MiB write runs out of space
            // part-way.
            ASSERT_EQ(0, mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k,mode=0755"));
            // Detached on the way out, so the temporary root can go.
            std::unique_ptr<const char, void (*)(const char*)> mounted(
                dir.c_str(), [](const char* at) { umount2(at, MNT_DETACH); });
            LiveConnection live;
            ASSERT_TRUE(live.start());
            std::string bytes(1024 * 1024, 'z');
            live.command("write", pathField("full", 0, int(bytes.size())));
            live.rawWrite(bytes);
            std::string text;
            // The answer comes only after all 1 MiB is taken, and its text names the ENOSPC
            // message.
            EXPECT_EQ(-407, live.answer("write", &text));
            EXPECT_NE(std::string::npos, text.find(strerror(ENOSPC))) << text;
            live.command("get_size", "<path>full</path>");
            // What fit before the failure stays: the file fills the 64 KiB tmpfs.
            EXPECT_EQ(64 * 1024, live.answer("get_size"));
            live.command("read", pathField("full", 0, 3));
            // A read right after still gets its answer and its bytes in step, so no leftover write
            // data was taken as a request.
            EXPECT_EQ(3, live.answer("read"));
            EXPECT_EQ("zzz", live.rawBytes(3));
        }));
    });
    if (code == kratest::kNoPrivateMounts)
        GTEST_SKIP() << "no private mount namespace here (needs root)";
    EXPECT_EQ(0, code);
}

TEST(ConnectionFileTransfer, StaleFilesGoBeforeEveryTransfer)
{
    EXPECT_EQ(0, kralibtest::runInSocketRoot([&](const std::string& root) {
        (void)root;
        std::string dir = uploadDir();
        for (const char* name : {"fresh", "old", "asked"})
            std::ofstream(dir + name) << "x";
        mkdir((dir + "emptydir").c_str(), 0755);
        // fresh is 59 minutes old, old 61, and asked exactly 60. The read of asked answers 405, so
        // a file of 60 minutes is already stale, and the clean-up runs before the read opens its
        // file.
        setAge(dir + "fresh", 59);
        setAge(dir + "old", 61);
        setAge(dir + "asked", 60);
        LiveConnection live;
        ASSERT_TRUE(live.start());
        live.command("read", pathField("asked", 0, 1));
        EXPECT_EQ(-405, live.answer("read")); // removed before it was opened
        EXPECT_EQ(0, access((dir + "fresh").c_str(), F_OK));
        EXPECT_NE(0, access((dir + "old").c_str(), F_OK));
        EXPECT_NE(0, access((dir + "emptydir").c_str(), F_OK));

        // A directory left empty goes too, and comes back for the write.
        setAge(dir + "fresh", 61);
        live.command("write", pathField("again", 0, 2));
        live.rawWrite("ok");
        EXPECT_EQ(2, live.answer("write"));
        EXPECT_EQ("ok", fileText(dir + "again"));
        EXPECT_NE(0, access((dir + "fresh").c_str(), F_OK));
    }));
}

TEST_F(ConnectionProcess, RelaysToOperatorsAndAnswersFileTransferItself)
{
    // The router keeps what it receives, so the check below can tell whether the file_transfer
    // command was relayed.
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
    // The ping went through the router to funcop, and its answer keeps the client's id r1.
    EXPECT_EQ(kratest::kFuncOp, answer->getOrigin());

    ASSERT_EQ(0, client->writeMessage(fromText("<packet id=\"f1\"><target>file_transfer</target>"
                                               "<data><get_size><path>none</path></get_size>"
                                               "</data></packet>")));
    auto_destroy<KRAMessage> local(next());
    ASSERT_NE(nullptr, local.get());
    EXPECT_EQ("file_transfer", local->getOrigin());
    // Nothing the router received has id f1, so the file_transfer command was answered by the
    // connection alone.
    for (KRAMessage* seen : router.takeReceived()) {
        std::string seenID;
        seen->getID(&seenID);
        EXPECT_NE("f1", seenID);
        seen->destroy();
    }
}

TEST_F(ConnectionProcess, ClientClosingEndsTheProcess)
{
    pid_t process = pid();
    // Closing the client end must make the router report krclient1 lost and the process exit with
    // 0.
    client->destroy();
    client = nullptr;
    EXPECT_TRUE(kratest::within(5000, [&] {
        for (const std::string& name : router.lost()) {
            if (name == "krclient1")
                return true;
        }
        return false;
    }));
    EXPECT_EQ(0, exitStatus(process));
}

TEST_F(ConnectionProcess, AFailedWriteToTheClientEndsTheProcessWith255)
{
    pid_t process = pid();
    // Shutting down reading on the client end makes the process's write of the ping answer fail,
    // and the process then exits with 255.
    ASSERT_EQ(0, shutdown(client->getReadHandle(), SHUT_RD));
    funcop("ping");
    EXPECT_EQ(255, exitStatus(process));
}

// A link to another node carries answers only: an untyped command reaches
// the operator without rights.
TEST(ConnectionProcessLink, UntypedCommandHasNoRights)
{
    LiveConnection live;
    ASSERT_TRUE(live.start(geteuid(), false));
    // An untyped permit_root over a link to another node reaches funcop without rights, so it
    // answers 414.
    live.funcop("permit_root", 0);
    EXPECT_EQ(414, live.errorCode());
}

TEST_F(ConnectionProcess, RouterClosingEndsTheProcessWith0)
{
    pid_t process = pid();
    // The router's end of the link goes; the client's stays open.
    router.runOnLoop([&] {
        auto* single = static_cast<KRAAccesserSingle*>(accesser);
        if (single->getTransport())
            shutdown(single->getTransport()->getFD(), SHUT_RDWR);
    });
    EXPECT_EQ(0, exitStatus(process));
}

// Clients come and go in waves, a few at a time, as at a director. Every
// fork of this sanitized program costs a few hundred milliseconds of page
// copies, so the count stays at a hundred (a thousand passed as well,
// in four minutes): a leak per client shows at the first.
TEST(ConnectionLifetime, ClientsComingAndGoingLeaveNoProcessOrDescriptor)
{
    // 20 waves of 5 clients each, 100 connection processes in all.
    constexpr int kWaves = 20;
    constexpr int kWave = 5;
    EXPECT_EQ(0, kralibtest::runInSocketRoot([&](const std::string& root) {
        (void)root;
        uploadDir();
        kratest::TestRouter router;
        router.start();
        // Counts the entries of /proc/self/fd. The iterator's own descriptor is counted both
        // times, so the two counts are comparable.
        auto descriptors = [] {
            return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                 std::filesystem::directory_iterator());
        };
        auto before = descriptors();
        for (int wave = 0; wave < kWaves; ++wave) {
            std::vector<std::pair<pid_t, KRAIOPipe*>> clients;
            for (int i = 0; i < kWave; ++i) {
                int fds[2];
                ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds));
                // The ids krclient0 to krclient4 are reused in every wave, so an old process not
                // yet gone would clash with a new one.
                OpConFactory.setID("krclient" + std::to_string(i));
                OpConFactory.setClientFd(fds[0]);
                KRAAccesser* accesser = router.addAccesser(&OpConFactory);
                close(fds[0]);
                ASSERT_NE(nullptr, accesser);
                KRAIOPipe* client = new KRAIOPipe();
                client->attach(fds[1], fds[1]);
                client->setMessageType(false);
                clients.emplace_back(router.processOf(static_cast<KRAAccesserSingle*>(accesser)),
                                     client);
                ASSERT_EQ(0, client->writeMessage(
                                 fromText("<packet><target>file_transfer</target><data><get_size>"
                                          "<path>none</path></get_size></data></packet>")));
            }
            for (auto& client : clients) {
                KRAMessage* answer = nullptr;
                ASSERT_EQ(0, client.second->readMessage(answer)) << wave;
                answer->destroy();
                // Each answer is read first, so every process has served a command before its
                // client closes.
                client.second->destroy(); // closes the client's end
            }
            for (auto& client : clients) {
                int status = -1;
                ASSERT_TRUE(kratest::within(5000, [&] {
                    return KRAReapedChildren::claim(client.first, &status);
                })) << wave;
                // Each process must exit with 0 after its client leaves.
                ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << wave;
            }
        }
        ASSERT_TRUE(kratest::within(5000, [&] {
            // The router must have reported all 100 losses before descriptors are compared.
            return router.lost().size() == size_t(kWaves * kWave);
        }));
        EXPECT_EQ(before, descriptors());
        // With no child left, waitpid fails with ECHILD. Any unreaped process of the test would
        // return 0 or a pid instead.
        EXPECT_EQ(-1, waitpid(-1, nullptr, WNOHANG)); // no child left at all
        EXPECT_EQ(ECHILD, errno);
    }));
}

// ---- rights from the Service VE's users

namespace {

// Users of the Service VE: root and kragent0, plus two plain users with entries in the ranges file
// below.
const char kServicePasswd[] = "root:x:0:0::/root:/bin/sh\n"
                              "kragent0:x:600:600::/:/bin/sh\n"
                              "alice:x:501:501::/:/bin/sh\n"
                              "nobody:x:65534:65534::/:/bin/sh\n";
// Each line is a user followed by the VE ranges that user may reach.
const char kServiceRanges[] = "alice:101-102\nnobody:1-3\n";

// The agent runs inside the Service VE: its "/etc" holds the VE's users.
void enterServiceVE()
{
    // /etc is replaced by an empty tmpfs in a private mount namespace, so the node's own users are
    // never read or changed.
    ASSERT_TRUE(krasystest::enterPrivateMounts());
    ASSERT_EQ(0, mount("tmpfs", "/etc", "tmpfs", 0, "mode=0755"));
    ASSERT_TRUE(kratest::writeFile("/etc/passwd", kServicePasswd));
    ASSERT_TRUE(kratest::writeFile("/etc/kragent.passwd", kServiceRanges));
}

} // namespace

// Rights by uid: uids 0 and 600 (root and kragent0) get "0", users listed in the ranges file get
// their ranges, and an unknown uid gets no rights and no user name.
TEST(ConnectionRights, ServiceVEUsersSessionsAndForeignPeers)
{
    std::string reason = krasystest::privateMountsUnavailable();
    if (!reason.empty())
        GTEST_SKIP() << reason;
    EXPECT_EQ(0, krasystest::runInSysRoot([](krasystest::SysRoot& node) {
        (void)node;
        enterServiceVE();
        struct Row {
            uid_t uid;
            std::string user;
            std::string rights;
        } rows[] = {
            {0, "root", "0"},         {600, "kragent0", "0"}, {501, "alice", "101-102"},
            {65534, "nobody", "1-3"}, {4242, "", ""},
        };
        for (const Row& row : rows) {
            std::string user;
            IDRangeArray rights = kra_connection::rightsOfUid(row.uid, &user);
            EXPECT_EQ(row.rights, std::string(rights)) << row.uid;
            EXPECT_EQ(row.user, user) << row.uid;
        }

        // "user.x" sessions carry the user's ranges, whatever the connection holds.
        touchSession("alice.s");
        touchSession("ghost.s");
        touchSession("kragent0.s");
        struct Session {
            std::string name;
            int result;
            std::string rights;
        } sessions[] = {{"alice.s", 0, "101-102"}, {"kragent0.s", 0, "0"}, {"ghost.s", -1, ""}};
        for (const Session& session : sessions) {
            CapturedConnection connection;
            connection.setRights(ranges({{1, 3}}));
            Stamped out = stamp(connection, "<packet><session>" + session.name +
                                                "</session><target>op</target><auth><veid>0"
                                                "</veid></auth><data/></packet>");
            EXPECT_EQ(session.result, out.result) << session.name;
            if (session.result == 0) {
                EXPECT_EQ(session.rights, std::string(out.auth)) << out.text;
            }
        }

    }));

    // A foreign peer's packets carry its ranges only: root-only commands
    // are refused by the operator. (Live processes start through the real
    // child runner, not the node's scripted one.)
    EXPECT_EQ(0, kralibtest::runInSocketRoot([](const std::string& root) {
        (void)root;
        enterServiceVE();
        struct ForeignPeer {
            uid_t uid;
            int permitRoot;
        } peers[] = {{0, 0}, {65534, 414}};
        for (const ForeignPeer& peer : peers) {
            EXPECT_EQ(0, kratest::runInChild([&] {
                LiveConnection live;
                ASSERT_TRUE(live.start(peer.uid));
                live.funcop("permit_root");
                EXPECT_EQ(peer.permitRoot, live.errorCode()) << peer.uid;
                live.funcop("ping");
                EXPECT_EQ(0, live.errorCode()) << peer.uid;
            }));
        }
    }));
}
