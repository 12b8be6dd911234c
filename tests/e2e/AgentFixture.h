// The end-to-end tests' daemon and clients: kra_agentd started as a child on
// a fresh root that holds the test plug-ins (the pooled "progm" and the
// external "dbm"), its standard error kept in a file, and clients of the
// client library on its kracon.sock. A daemon that ends with a sanitizer or
// leak report or with a non-zero status fails the test that stops it.
#pragma once

#include "examples/call/CallNode.h"

#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class KRAMessage;

namespace kratest_e2e {

// The test plug-ins' operators (dictionary names).
constexpr const char kPlugOp[] = "progm"; // pooled; ping (echo), sleep, progress, pid, broadcast
constexpr const char kExternOp[] = "dbm"; // kra_extern_echo

struct AgentOptions {
    std::vector<std::string> args; // more options of kra_agentd
    // --debug; negative: none given, the daemon's default level.
    int debug = 1;
    // A root laid out already, where another daemon may run: the daemon
    // starts there as it is (the fields below are not used), with a log of
    // its own, and the root stays when the Agent goes. "": a fresh root.
    std::string root;
    // The director's section of kragent.conf in TreeBuilder's notation
    // below configuration ("" keeps the daemon's sample file).
    std::string director = "client{queue=1000},default_pool{pool=4,queue=64}";
    // More sections of kragent.conf, in the same notation below data.
    std::string sections;
    bool plugins = true;
    // Standard descriptors (0, 1, 2) the daemon starts without, as a
    // careless init script starts it; ready() then waits for its socket
    // to accept, as it may have no output to tell it listens.
    std::vector<int> closed;
    // Runs on the laid-out root before the daemon starts.
    std::function<void(const std::string& root)> prepare;
};

// runProgram's user when the program runs as this process's.
constexpr uid_t kNoUser = static_cast<uid_t>(-1);

// How a client program run beside the daemon ended (Agent::runClient).
struct ProgramRun {
    int status = -1; // the exit status; -1 when it ended by a signal or not in time
    std::string out; // its standard output
    std::string err; // its standard error
};

// Runs argv (a client program such as kra_call) with KRA_TMPDIR set to
// root, as a user runs it, its output kept in files of root, and waits up to
// milliseconds for its end; one still running then is killed. With user
// given, the program runs as that uid and the gid of the same number,
// without supplementary groups: the tests run as root, whom no permission
// stops, and only so meet what another user of the node meets.
ProgramRun runProgram(const std::vector<std::string>& argv, const std::string& root,
                      int milliseconds, uid_t user = kNoUser);

class Agent {
public:
    explicit Agent(const AgentOptions& options = AgentOptions());
    // Ends a daemon still running (SIGKILL) and removes the root it made.
    ~Agent();
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;

    // True once kracon.sock accepts clients: false when the root could not
    // be laid out or the daemon could not start or ended first (log()).
    bool ready() const { return m_ready; }
    pid_t pid() const { return m_pid; }
    const std::string& root() const { return m_root; }
    // root/var/kragent/name
    std::string varPath(const std::string& name) const;
    // Sends number and waits up to milliseconds for the end: the exit
    // status, -1 when it did not end in time or ended by a signal.
    int stop(int number, int milliseconds);
    // Waits for an end that something else caused (or gives the one seen
    // already); as stop.
    int awaitExit(int milliseconds);
    // The daemon's standard error so far.
    std::string log() const;
    // runProgram of argv (a client program such as kra_call) on the root.
    ProgramRun runClient(const std::vector<std::string>& argv, int milliseconds) const;
    // Lines of a sanitizer or leak report in the log, "" when none.
    std::string sanitizerReport() const;
    // "" when status (of stop or awaitExit) is 0 and the log holds no
    // sanitizer report; else what went wrong, with the log.
    std::string cleanEnd(int status) const;

private:
    bool layOut(const AgentOptions& options);
    void start(const AgentOptions& options);

    std::string m_root;
    bool m_ownRoot = false; // made here, removed at the end
    std::string m_logPath;
    pid_t m_pid = -1;
    int m_exit = -1; // once it ended: as awaitExit gives it
    bool m_ready = false;
};

// The operator process of agent asleep in a sleep request, -1 when none is.
pid_t asleep(const Agent& agent);
// The same, waited for up to 10 s.
pid_t sleepingChild(const Agent& agent);

// A client of the client library on the daemon's kracon.sock (or the
// socket named below its variable directory).
class Client {
public:
    explicit Client(const Agent& agent, const std::string& socket = "kracon.sock");
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool connected() const { return m_pipe != nullptr; }
    // The name the director's greeting gave (waits for it).
    std::string name();
    // Sends request (taken) and collects its answers until the final one
    // or milliseconds without any: "error N", "none", or the final answer's
    // data in TreeBuilder's notation; progress reports counted in *reports.
    std::string call(KRAMessage* request, int milliseconds = 5000, int* reports = nullptr);
    // Posts request (taken) with inbox as its reply handler: its message
    // id, "" when refused.
    std::string post(KRAMessage* request, kracall::Inbox* inbox);
    // The final answer inbox gets within milliseconds, as call gives it;
    // progress reports counted in *reports.
    static std::string finalOf(kracall::Inbox* inbox, int milliseconds, int* reports = nullptr);
    kracall::CallPipe* pipe() { return m_pipe; }
    kracall::CallNode* node() { return m_node; }

private:
    kracall::CallNode* m_node = nullptr;
    kracall::CallPipe* m_pipe = nullptr;
};

// ---- raw clients
// A socket connected to socket, non-blocking and close-on-exec; -1 when
// refused.
int rawConnect(const std::string& socket);
// Leaves a socket file at path (its folders made) that nobody listens on,
// as a daemon that ended may; false when it could not be made.
bool leaveDeadSocket(const std::string& path);
// True when the daemon closes fd (waited up to milliseconds); fd is closed.
bool closedByPeer(int fd, int milliseconds);
// message's binary form; the message is released.
std::string bytesOf(KRAMessage* message);
// Takes the complete messages off the front of buffer, each to take (which
// owns it); false when the bytes can never make a message.
bool takeMessages(std::string& buffer, const std::function<void(KRAMessage*)>& take);
// The daemon's figures from /proc: open descriptors, children, VmRSS in KiB.
int descriptorsOf(pid_t pid);
size_t residentKiB(pid_t pid);

// Many raw clients at once, driven by one poll loop.
struct Burst {
    // Final answers of each client by request id ("0", the greeting, left
    // out), as outcomeOf gives them.
    std::vector<std::map<std::string, std::vector<std::string>>> finals;
    // Microseconds from a client's write to each final answer it got.
    std::vector<double> micros;
    double seconds = 0; // from the first connect to the last answer
    int closed = 0;     // clients the daemon closed before all their answers
};
// Connects clients raw clients to socket, writes the requests make gives
// for each (the ids must differ within a client), and reads until each
// request has a final answer, a client is closed or seconds pass. false
// when a client could not connect or write.
bool burst(const std::string& socket, int clients,
           const std::function<std::vector<KRAMessage*>(int client)>& make, int seconds,
           Burst* out);
// ---- end of raw clients

// A request: target "" for a system command (data/system/<body>), else
// data/<body> for that operator; rights -1 keep it root's, else the VE.
KRAMessage* request(const std::string& target, const std::string& body, int rights = -1);
// The final answer's outcome as Client::call gives it; the message is released.
std::string outcomeOf(KRAMessage* answer);

} // namespace kratest_e2e
