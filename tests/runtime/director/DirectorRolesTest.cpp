// The node's directors: the operation director with its service link on a
// Service VE of a temporary node (the uplink, remote requests, restarting
// the service director on a fake clock, its failures), the service
// director linked to it from a child of its own, and what the service and
// generic directors share (pushed configurations, publications, notices,
// the parent's signal, the agent user's client socket).
#include "common/AgentPaths.h"
#include "common/Logger.h"
#include "common/ProcessIdentity.h"
#include "lib/TmpRoot.h"
#include "lib/TreeBuilder.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"
#include "runtime/core/KRAAccesserOnce.h"
#include "runtime/core/KRAOpFactory.h"
#include "runtime/director/KRADirectorListeners.h"
#include "runtime/director/KRAGenDirector.h"
#include "runtime/director/KRAOpDirector.h"
#include "runtime/director/KRAServDirector.h"
#include "runtime/support/DirectorTestSupport.h"
#include "runtime/support/FuncOperator.h"
#include "runtime/support/RuntimeTestSupport.h"
#include "sys/support/PrivateRoot.h"
#include "sys/support/SysRoot.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/fsuid.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using kratest::configurationCommand;
using kratest::connectTo;
using kratest::directorRequest;
using kratest::outcome;
using kratest::Peer;
using kratest::TestDirector;
using kratest::within;

namespace {

constexpr char kServiceIp[] = "10.1.2.3";

// "origin>target id=I index=X host=H data" of the next message of peer
// (index: dst/index, host: dst/host); "none" when nothing came.
std::string headline(Peer& peer)
{
    KRAMessage* got = peer.message();
    if (!got)
        return "none";
    std::string id, index, host;
    got->getID(&id);
    {
        KRAMessageIteratorPtr cursor(got->newIterator());
        cursor->getValue(&index, "/dst/index");
        cursor->getValue(&host, "/dst/host");
    }
    std::string text = got->getOrigin() + ">" + got->getTarget() + " id=" + id + " index=" + index +
                       " host=" + host + " ";
    return text + kratest::dataOf(got);
}

// True when the other end closes fd (and so fd, which is closed here).
bool closedByPeer(int fd)
{
    char byte;
    const bool closed = fd >= 0 && kratest::pollReady(fd, POLLIN, 5000) && read(fd, &byte, 1) == 0;
    if (fd >= 0)
        close(fd);
    return closed;
}

// What fd holds now (a child's standard error once it ended: processes it
// forked may keep the pipe open); fd is closed.
std::string drain(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::string text;
    char buffer[4096];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof(buffer))) > 0)
        text.append(buffer, size_t(got));
    close(fd);
    return text;
}

// The exit status of body run in a child (no thread may run here), and
// what it wrote on its standard error.
int exitOf(const std::function<void()>& body, std::string* errors)
{
    int err[2];
    if (pipe2(err, O_CLOEXEC) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(err[1], 2);
        debug_level = KRA_LOG_ERROR; // the lines it logs go to standard error too
        // An exit() of the code ends the copy at once: the leak check of a
        // forked copy of the whole test program takes a second.
        on_exit([](int status, void*) { _exit(status); }, nullptr);
        body();
        _exit(0);
    }
    close(err[1]);
    int status = 0;
    const bool ended = pid > 0 && waitpid(pid, &status, 0) == pid;
    *errors = drain(err[0]);
    if (!ended)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The directory a path of the agent's lies in, without the trailing slashes.
std::string parentOf(std::string path)
{
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    return path.substr(0, path.rfind('/'));
}

// The agent's directories of this process, and the parent of the agent
// directory inside the Service VE at sveRoot ("" for none). The directors
// here route by name alone: no operator (and so no operator process) is
// made.
bool makeAgentDirs(const std::string& sveRoot)
{
    if (OpVocabulary)
        OpVocabulary->clear();
    std::filesystem::create_directories(getAgentVarPath("tmp"));
    std::filesystem::create_directories(getAgentEtcPath(""));
    if (!sveRoot.empty())
        std::filesystem::create_directories(sveRoot + parentOf(getAgentVarPath("")));
    return true;
}

// The body runs on a temporary node with the Service VE (VE 1 with the
// lines given; none when veLines is null): operator processes start for
// real, the tools are scripted.
void onNode(const std::function<void(krasystest::SysRoot&)>& body,
            const char* veLines = "IP_ADDRESS=\"10.1.2.3\"\n")
{
    EXPECT_EQ(0, krasystest::runInSysRoot(
                     [&](krasystest::SysRoot& node) {
                         if (veLines)
                             node.addVE(1, veLines);
                         node.tools.handOverActions = true;
                         kratest::testVocabulary();
                         body(node);
                     },
                     kratest::TempDir::kPlainPath));
}

// The operation director "director" on its loop thread, its Service VE at
// sveRoot.
struct OpNode {
    explicit OpNode(const std::string& sve) : sveRoot(sve) {}

    KRAOpDirector& op() { return static_cast<KRAOpDirector&>(director.director()); }
    std::string serviceDir() const { return sveRoot + "/" + getAgentVarPath(""); }
    std::string serviceSocket() const { return serviceDir() + "/kragent.sock"; }
    void connectToServ()
    {
        director.runOnLoop([&] { op().connectToServ(); });
    }
    bool linked()
    {
        bool linked = false;
        director.runOnLoop([&] { linked = op().getAccesser() != nullptr; });
        return linked;
    }
    // A connection to kragent.sock, awaited as the uplink.
    int link()
    {
        int fd = connectTo(serviceSocket().c_str());
        EXPECT_TRUE(within(5000, [&] { return linked(); }));
        return fd;
    }
    bool has(const std::string& name)
    {
        bool found = false;
        director.runOnLoop([&] { found = op().findAccesser(name) != nullptr; });
        return found;
    }

    std::string sveRoot;
    bool prepared = makeAgentDirs(sveRoot);
    TestDirector director{
        [](KRAEventLoop* loop, KRAMessage*) { return new KRAOpDirector("director", loop); }, ""};
};

// A request for funcop on the mapped node n2.
KRAMessage* remoteRequest(const std::string& id)
{
    KRAMessage* request =
        directorRequest(id, kratest::kFuncOp, std::string(kratest::kFuncOp) + "/ping=y");
    KRAMessageIteratorPtr cursor(request->newIterator());
    kralibtest::TreeBuilder::add(cursor.get(), "dst/host=n2");
    return request;
}

// The target of peer's greeting: the name it was given.
std::string greetingName(Peer& peer)
{
    KRAMessage* got = peer.message();
    if (!got)
        return "none";
    std::string name = got->getTarget();
    got->destroy();
    return name;
}

} // namespace

// ---- operation director

TEST(OpDirector, TheServiceLinkIsTheUplinkOneAtATime)
{
    onNode([](krasystest::SysRoot& node) {
        std::vector<int> held; // closed after the director, which would restart otherwise
        {
            OpNode node1(node.veRoot(1));
            node1.connectToServ();
            EXPECT_EQ(ConfigSveRoot, node.veRoot(1));
            EXPECT_EQ(ConfigSveIp, kServiceIp);
            struct stat info {};
            ASSERT_EQ(0, stat(node1.serviceDir().c_str(), &info));
            EXPECT_EQ(info.st_mode & 07777, 0600u);
            const std::string socketPath = node1.serviceSocket();
            ASSERT_EQ(0, stat(socketPath.c_str(), &info));
            EXPECT_TRUE(S_ISSOCK(info.st_mode));
            EXPECT_EQ(info.st_mode & 0777, 0600u);
            if (geteuid() == 0) {
                // The peer is nobody, while the path is looked up as root:
                // the uid alone refuses it.
                // On this thread alone (glibc's seteuid changes every
                // thread, the director's too).
                ASSERT_EQ(0, syscall(SYS_setresuid, -1, 65534, -1));
                setfsuid(0);
                int nobody = connectTo(socketPath.c_str());
                if (syscall(SYS_setresuid, -1, 0, -1) != 0)
                    abort(); // the test must not go on as another user
                EXPECT_TRUE(closedByPeer(nobody));
                EXPECT_FALSE(node1.linked());
            }
            held.push_back(node1.link());
            KRAAccesser* first = nullptr;
            node1.director.runOnLoop([&] { first = node1.op().getAccesser(); });
            EXPECT_TRUE(closedByPeer(connectTo(socketPath.c_str())));
            node1.director.runOnLoop([&] { EXPECT_EQ(first, node1.op().getAccesser()); });
        }
        for (int fd : held)
            close(fd);
    });
}

TEST(OpDirector, RequestsForAMappedNodeCrossTheLinkUnchangedElse422)
{
    onNode([](krasystest::SysRoot& node) {
        OpNode node1(node.veRoot(1));
        Peer& c1 = node1.director.client("c1");
        c1.write(configurationCommand("global{configuration{map{node{id=n2,host=h2}}}}"));
        EXPECT_EQ(outcome(c1), "data{system{ok}}");
        c1.write(remoteRequest("r1"));
        EXPECT_EQ(outcome(c1), "error 422");
        node1.connectToServ();
        Peer up(node1.link());
        c1.write(remoteRequest("r2"));
        EXPECT_EQ(headline(up), "c1>" + std::string(kratest::kFuncOp) +
                                    " id=r2 index= host=n2 data{" + kratest::kFuncOp + "{ping=y}}");
    });
}

TEST(OpDirector, ALostLinkListensAgainAndRestartsTheServiceThreeSecondsLater)
{
    onNode([](krasystest::SysRoot& node) {
        kratest::FakeClock clock;
        OpNode node1(node.veRoot(1));
        Peer& c1 = node1.director.client("c1");
        node1.connectToServ();
        node.tools.script({}); // kragent_ctl's
        close(node1.link());
        ASSERT_TRUE(within(5000, [&] { return !node1.linked(); }));
        // The control script's runs (operator processes are started too).
        auto runs = [&] {
            std::vector<kratest::ScriptedChildRunner::Start> scripts;
            node1.director.runOnLoop([&] {
                for (const auto& start : node.tools.starts)
                    if (!start.action)
                        scripts.push_back(start);
            });
            return scripts;
        };
        // Clients are served during the pause, and the service may link again.
        c1.write(directorRequest("p", "", "system/ping"));
        EXPECT_EQ(outcome(c1), "data{system{ok}}");
        Peer again(node1.link());
        clock.advance(2);
        node1.director.runOnLoop([] {});
        EXPECT_TRUE(runs().empty());
        clock.advance(1);
        EXPECT_TRUE(within(5000, [&] {
            node1.director.runOnLoop([] {});
            return runs().size() == 1;
        }));
        std::vector<kratest::ScriptedChildRunner::Start> started = runs();
        ASSERT_EQ(started.size(), 1u);
        EXPECT_EQ(started[0].argv, (std::vector<std::string>{"kragent_ctl", "start_service"}));
        EXPECT_TRUE(started[0].newSession);
    });
}

TEST(OpDirector, ClientsOfBothSocketsAreNamedByOneCounter)
{
    IN_TMP_ROOT({
        OpNode node1("");
        int named = -1;
        node1.director.runOnLoop([&] { named = node1.op().initNamedPipe(); });
        ASSERT_EQ(named, 0);
        Peer first(connectTo("kracon.sock"));
        EXPECT_EQ(greetingName(first), "krclient1");
        // Accepted on the loop thread: the connection process forks there.
        int pipeClient = -1;
        node1.director.runOnLoop([&] {
            pipeClient = connectTo("kranpipe.sock");
            KRANamedConListener* listener = node1.op().getNamedListener();
            listener->readEvent(listener->getHandle());
        });
        Peer second(pipeClient);
        EXPECT_TRUE(node1.has("krclient2"));
        Peer third(connectTo("kracon.sock"));
        EXPECT_EQ(greetingName(third), "krclient3");
    });
}

TEST(OpDirector, WhatItCannotListenOnEndsTheProcess)
{
    struct Case {
        const char* name;
        bool consoleBlocked; // a directory where kracon.sock goes
        const char* line;
    };
    const Case cases[] = {
        {"kracon.sock", true, "kraop: Cannot listen "},
        {"a Service VE without an address", false, "can't read SERVICE_VE IP address"},
    };
    onNode(
        [&](krasystest::SysRoot& node) {
            makeAgentDirs(node.veRoot(1));
            for (const Case& c : cases) {
                if (c.consoleBlocked)
                    std::filesystem::create_directories(getAgentVarPath("kracon.sock"));
                else
                    std::filesystem::remove(getAgentVarPath("kracon.sock"));
                std::string errors;
                const int status = exitOf(
                    [&] {
                        KRAEventLoop* loop = new KRAEventLoop("op");
                        KRAOpDirector op("director", loop);
                        loop->destroy();
                        op.connectToServ();
                    },
                    &errors);
                EXPECT_EQ(status, 1) << c.name;
                EXPECT_NE(errors.find(c.line), std::string::npos) << c.name << ": " << errors;
                if (!c.consoleBlocked) {
                    EXPECT_NE(errors.find("Cannot listen: "), std::string::npos) << c.name;
                }
            }
        },
        "");
}

// ---- the service director linked to the operation director

namespace {

// The service director "servd" in a child with an agent root of its own: it
// links to the kragent.sock it is told, tells the path of its own
// kracon.sock and runs until its uplink goes. Made first in a test's child:
// agent paths are fixed once per process.
class ServiceChild {
public:
    ServiceChild()
    {
        if (pipe2(m_told, O_CLOEXEC) != 0 || pipe2(m_ready, O_CLOEXEC) != 0 ||
            pipe2(m_errors, O_CLOEXEC) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(m_errors[1], 2);
            debug_level = KRA_LOG_ERROR;
            run();
            _exit(0);
        }
        close(m_told[0]);
        close(m_ready[1]);
        close(m_errors[1]);
    }

    // Tells the child kragent.sock's path; its kracon.sock's path, "" when
    // it did not come up.
    std::string link(const std::string& serviceSocket)
    {
        // A line: the operator processes forked here keep the pipe open.
        const std::string line = serviceSocket + "\n";
        if (write(m_told[1], line.data(), line.size()) < 0)
            return "";
        close(m_told[1]);
        char path[512];
        ssize_t got = kratest::pollReady(m_ready[0], POLLIN, 30000)
                          ? read(m_ready[0], path, sizeof(path))
                          : -1;
        close(m_ready[0]);
        return got > 0 ? std::string(path, size_t(got)) : "";
    }
    // The child's exit status once its uplink is gone, and what it logged.
    int end(std::string* errors)
    {
        int status = 0;
        const bool ended = m_pid > 0 && waitpid(m_pid, &status, 0) == m_pid;
        *errors = drain(m_errors[0]);
        if (!ended)
            return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    void run()
    {
        close(m_told[1]);
        close(m_ready[0]);
        kratest::TempDir root(kratest::TempDir::kPlainPath); // its sockets lie below it
        setenv("KRA_TMPDIR", root.path().c_str(), 1);
        setenv("HOME", root.path().c_str(), 1);
        static char argv0[] = "kra_test_servd";
        set_original_argv0(argv0);
        std::string path;
        char c;
        while (read(m_told[0], &c, 1) == 1 && c != '\n')
            path += c;
        makeAgentDirs("");
        KRAEventLoop* loop = new KRAEventLoop("servd");
        {
            KRAServDirector servd("servd", connectTo(path.c_str()), loop, nullptr, false);
            std::string console = getAgentVarPath("kracon.sock");
            if (write(m_ready[1], console.data(), console.size()) < 0)
                _exit(3);
            close(m_ready[1]);
            loop->loop();
        }
        loop->destroy();
    }

    pid_t m_pid = -1;
    int m_told[2] = {-1, -1};
    int m_ready[2] = {-1, -1};
    int m_errors[2] = {-1, -1};
};

} // namespace

TEST(ServDirector, LinkedToTheOperationDirector)
{
    onNode([](krasystest::SysRoot& node) {
        ServiceChild servd;
        std::string errors;
        {
            OpNode node1(node.veRoot(1));
            Peer& c1 = node1.director.client("c1");
            c1.write(directorRequest("s", "", "system/subscribe/name=kraconf_subscription"));
            EXPECT_EQ(outcome(c1), "data{system{ok}}");
            node1.connectToServ();
            const std::string console = servd.link(node1.serviceSocket());
            if (console.empty()) {
                servd.end(&errors);
                FAIL() << errors;
            }
            ASSERT_TRUE(within(5000, [&] { return node1.linked(); }));

            // A configuration installed here is installed there too: its
            // publication comes back up.
            c1.write(configurationCommand("servd{configuration{client{queue=8}}}"));
            EXPECT_EQ(outcome(c1), "data{system{ok}}");
            EXPECT_EQ(headline(c1),
                      ">kraconf_subscription id=0 index= host= "
                      "data{system{configuration},servd{configuration{client{queue=8}}}}");

            // What the service director cannot answer goes up.
            Peer local(connectTo(console.c_str()));
            EXPECT_EQ(greetingName(local), "krclient1");
            local.write(directorRequest("g", "", "system/get_configuration"));
            EXPECT_EQ(outcome(local),
                      "data{system{configuration},servd{configuration{client{queue=8}}}}");
        }
        // Losing the uplink ends the service director's loop.
        EXPECT_EQ(servd.end(&errors), 0);
        EXPECT_NE(errors.find("Lost connection to Operation Director - exiting."),
                  std::string::npos)
            << errors;
    });
}

// ---- what the service and generic directors share

namespace {

enum class Kind { Service, Generic };

const char* nameOf(Kind kind)
{
    return kind == Kind::Service ? "service" : "generic";
}

// The agent's directories, without the configuration an earlier director
// of the process saved.
bool freshAgent()
{
    makeAgentDirs("");
    std::filesystem::remove(getAgentEtcPath("kragent.conf"));
    return true;
}

// A director "servd" of kind below an uplink whose test end is up.
struct Below {
    explicit Below(Kind kind)
        : director(
              [this, kind](KRAEventLoop* loop, KRAMessage* configuration) -> KRADirector* {
                  int ends[2];
                  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
                      abort();
                  up.reset(new Peer(ends[0]));
                  if (kind == Kind::Service)
                      return new KRAServDirector("servd", ends[1], loop, configuration, false);
                  auto* generic = new KRAGenDirector("servd", loop, false);
                  generic->initAccesser(new KRAAccesserOnce(ends[1], generic, 0));
                  return generic;
              },
              "")
    {}
    unsigned limitOf(const std::string& client)
    {
        unsigned limit = 0;
        director.runOnLoop([&] {
            KRAAccesser* accesser = director.director().findAccesser(client);
            limit = accesser ? unsigned(accesser->getQueueLimit()) : 0;
        });
        return limit;
    }

    bool prepared = freshAgent();
    std::unique_ptr<Peer> up;
    TestDirector director;
};

} // namespace

TEST(DirectorRoles, PushedConfigurationsAndWhatGoesUp)
{
    IN_TMP_ROOT({
        for (Kind kind : {Kind::Service, Kind::Generic}) {
            Below below(kind);
            Peer& up = *below.up;
            Peer& c1 = below.director.client("c1");
            EXPECT_EQ(below.limitOf("c1"), 32u) << nameOf(kind);

            // Not a push: up to the operation director.
            c1.write(configurationCommand("servd{configuration{client{queue=8}}}"));
            EXPECT_NE(headline(up).find("c1> id=conf"), std::string::npos) << nameOf(kind);
            // Without a configuration of its own the generic director passes
            // the read up as well.
            c1.write(directorRequest("g", "", "system/get_configuration"));
            EXPECT_NE(headline(up).find("c1> id=g"), std::string::npos) << nameOf(kind);
            // A push from a client needs root rights.
            c1.write(configurationCommand("servd{configuration{client{queue=8}}}", 101, "servd"));
            EXPECT_EQ(outcome(c1), "error 414") << nameOf(kind);

            // From the uplink it is installed whatever its rights, and published.
            up.write(configurationCommand("servd{configuration{client{queue=8}}}", 101, "servd"));
            EXPECT_EQ(headline(up),
                      ">kraconf_subscription id=0 index= host= "
                      "data{system{configuration},servd{configuration{client{queue=8}}}}")
                << nameOf(kind);
            EXPECT_EQ(outcome(up), "data{system{ok}}") << nameOf(kind);
            // Later clients get the new limit; c1 keeps its own.
            below.director.client("c2");
            EXPECT_EQ(below.limitOf("c2"), 8u) << nameOf(kind);
            EXPECT_EQ(below.limitOf("c1"), 32u) << nameOf(kind);
        }
    });
}

TEST(DirectorRoles, AnAnswerForAGoneClientTellsItsSender)
{
    IN_TMP_ROOT({
        for (Kind kind : {Kind::Service, Kind::Generic}) {
            Below below(kind);
            KRAMessage* answer = directorRequest("r7", "krclient9",
                                                 std::string(kratest::kFuncOp) + "/ping=y", -1, 0);
            answer->setOrigin(kratest::kFuncOp);
            {
                KRAMessageIteratorPtr cursor(answer->newIterator());
                kralibtest::TreeBuilder::add(cursor.get(), "src{index=5}");
            }
            below.up->write(answer);
            // The service director's notice reaches the reply handler of
            // that message; the generic director's only the subscribers.
            const std::string expected =
                kind == Kind::Service
                    ? "krclient9>" + std::string(kratest::kFuncOp) + " id=r7 index=5"
                    : "krclient9>" + std::string(kratest::kFuncOp) + " id= index=";
            EXPECT_EQ(headline(*below.up),
                      expected + " host= data{system{broadcast{disconnected}}}")
                << nameOf(kind);
        }
    });
}

TEST(DirectorRoles, TheParentIsSignalledOnlyWhenAsked)
{
    struct Case {
        Kind kind;
        bool notify;
    };
    IN_TMP_ROOT({
        for (const Case& c :
             {Case{Kind::Service, true}, Case{Kind::Generic, false}, Case{Kind::Generic, true}}) {
            makeAgentDirs("");
            sigset_t usr1;
            sigemptyset(&usr1);
            sigaddset(&usr1, SIGUSR1);
            ASSERT_EQ(0, sigprocmask(SIG_BLOCK, &usr1, nullptr));
            std::string errors;
            EXPECT_EQ(0, exitOf(
                             [&] {
                                 KRAEventLoop* loop = new KRAEventLoop("d");
                                 int ends[2];
                                 if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0)
                                     _exit(2);
                                 if (c.kind == Kind::Service)
                                     KRAServDirector("servd", ends[1], loop, nullptr, c.notify);
                                 else
                                     KRAGenDirector("gen", loop, c.notify);
                                 loop->destroy();
                             },
                             &errors));
            sigset_t pending;
            sigpending(&pending);
            EXPECT_EQ(sigismember(&pending, SIGUSR1) == 1, c.notify) << nameOf(c.kind);
            struct stat info {};
            // The service director's socket listened before the signal went.
            if (c.kind == Kind::Service) {
                EXPECT_EQ(0, stat(getAgentVarPath("kracon.sock"), &info));
            }
            int taken = 0;
            if (sigismember(&pending, SIGUSR1) == 1)
                sigwait(&usr1, &taken); // pending: at once
        }
    });
}

TEST(GenDirector, InitSshHandsTheClientSocketToTheAgentUser)
{
    // The director runs inside the Service VE: its "/etc" holds the VE's users.
    const std::string reason = krasystest::privateMountsUnavailable();
    if (!reason.empty())
        GTEST_SKIP() << reason;
    for (bool withUser : {true, false}) {
        IN_TMP_ROOT({
            ASSERT_TRUE(krasystest::enterPrivateMounts());
            ASSERT_EQ(0, mount("tmpfs", "/etc", "tmpfs", 0, "mode=0755"));
            ASSERT_TRUE(kratest::writeFile(
                "/etc/passwd", withUser ? "kragent0:x:4242:4242::/:/usr/sbin/kracon\n" : ""));
            makeAgentDirs("");
            TestDirector generic([](KRAEventLoop* loop,
                                    KRAMessage*) { return new KRAGenDirector("gen", loop, false); },
                                 "");
            int rc = -1;
            generic.runOnLoop([&] { rc = generic.director().initSsh(); });
            EXPECT_EQ(rc, 0);
            struct stat info {};
            ASSERT_EQ(0, stat(getAgentVarPath("kracon.sock"), &info));
            EXPECT_EQ(info.st_uid, withUser ? 4242u : geteuid()) << withUser;
        });
    }
}
