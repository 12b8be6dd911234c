/*
 * Runs an agent daemon for end-to-end tests and a benchmark, in a temporary root it creates and
 * removes or in a shared root that callers give. The Agent constructor lays out directories,
 * plug-ins and configuration, launches the daemon with both output streams in a log file, and
 * polls until the log shows it listening or its socket accepts. The pid and exit code kept there
 * serve awaitExit, stop and the sanitizer checks. Client goes through a call pipe, while
 * rawConnect, takeMessages and burst speak bytes on the Unix socket for many clients at once.
 * runProgram runs client programs, optionally as another user, with their output captured in files
 * under the root.
 */
#include "e2e/AgentFixture.h"

#include "common/AutoDestroy.h"
#include "common/FileUtils.h"
#include "common/internal/ChildCommand.h"
#include "common/internal/ChildLauncher.h"
#include "connection/KRATaskId.h"
#include "lib/TreeBuilder.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"
#include "msg/KRAMsgFactory.h"
#include "msg/KRAProtocol.h"
#include "runtime/support/RuntimeTestSupport.h"
#include "support/TestSupport.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace kratest_e2e {

namespace fs = std::filesystem;

using kralibtest::TreeBuilder;

namespace {

constexpr int kStartMilliseconds = 20000; // under the sanitizers, on a busy machine
constexpr char kListening[] = "kra_agentd: listening on ";

// Mode 0755: others may read and run or enter, but only the owner writes.
const fs::perms kShared = fs::perms::owner_all | fs::perms::group_read |
                          fs::perms::group_exec | fs::perms::others_read |
                          fs::perms::others_exec;

// Stops at the first failing step, and an existing target is overwritten.
bool copyExecutable(const std::string& from, const std::string& to)
{
    std::error_code error;
    fs::create_directories(fs::path(to).parent_path(), error);
    if (!error)
        fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
    if (!error)
        fs::permissions(to, kShared, error);
    return !error;
}

// A start without some of the standard descriptors: the child closes them
// and execs (only calls a forked child may make).
struct ClosedStart {
    KRAChildCommand* command;
    std::vector<int> closed;
};

// Runs in the child: it closes each listed descriptor and then execs. Whatever exec returns is put
// in errno, and the action returns -1.
int execWithoutStandardDescriptors(void* context)
{
    auto* start = static_cast<ClosedStart*>(context);
    for (int fd : start->closed)
        close(fd);
    errno = start->command->exec();
    return -1;
}

// The fixture serves the benchmark too, which has no test framework: a
// step that fails leaves the daemon unstarted, which every user checks.
bool writePacket(const std::string& notation, const std::string& path)
{
    // A notation that TreeBuilder cannot build yields a null packet and so false.
    auto_destroy<KRAMessage> packet(TreeBuilder::packet(notation));
    return packet.get() && packet->toTextFile(path) == 0;
}

// The library's reader: a file of /proc whose process ends in the middle of
// the read gives what was read so far (a standard stream would throw there).
std::string readText(const std::string& path)
{
    std::string text;
    file2str(path.c_str(), text);
    return text;
}

// The sanitizer's settings of the daemon: the caller's, with a small
// quarantine. Freed memory in quarantine stays resident, which the rows
// that bound the daemon's memory would count as its own growth.
std::string daemonAsan()
{
    const char* given = getenv("ASAN_OPTIONS");
    std::string options = given ? std::string(given) + ":" : std::string();
    // For example, ASAN_OPTIONS "detect_leaks=1" gives
    // "ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=1:thread_local_quarantine_size_kb=64".
    return "ASAN_OPTIONS=" + options + "quarantine_size_mb=1:thread_local_quarantine_size_kb=64";
}

// The status of a wait result: the exit code, -1 for a signal or no end.
int exitCodeOf(int result, int status)
{
    // A child still running, ended by a signal, or not waited for all give -1.
    if (result != KRAChildLauncher::kEnded || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// What the child of a program run as another user becomes.
struct AsUser {
    KRAChildCommand* command;
    uid_t user;
};

// In the child, so async-signal-safe calls only: root gives up its groups,
// then its gid and uid, and becomes the program; errno tells a failure.
int execAsUser(void* context)
{
    auto* as = static_cast<AsUser*>(context);
    if (setgroups(0, nullptr) != 0 || setgid(as->user) != 0 || setuid(as->user) != 0)
        return -1;
    errno = as->command->exec();
    return -1;
}

} // namespace

// ---- client programs

ProgramRun runProgram(const std::vector<std::string>& argv, const std::string& root,
                      int milliseconds, uid_t user)
{
    ProgramRun run;
    const std::string outPath = root + "/client.out";
    const std::string errPath = root + "/client.err";
    // If either file cannot be opened, no child is started and run keeps its default values.
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    KRAChildCommand command(argv, KRAChildCommand::environmentWith({"KRA_TMPDIR=" + root}));
    AsUser as{&command, user};
    KRAChildRequest request;
    request.command = &command;
    // kNoUser runs the program as the caller. Any other uid is used as both the gid and the uid in
    // execAsUser.
    if (user != kNoUser) {
        request.action = &execAsUser;
        request.context = &as;
    }
    request.stdio[1] = out;
    request.stdio[2] = err;
    int execError = 0;
    const pid_t pid = out >= 0 && err >= 0 ? KRAChildLauncher::start(request, &execError) : -1;
    for (int fd : {out, err})
        if (fd >= 0)
            close(fd);
    if (pid <= 0)
        return run;
    int status = 0;
    int result = KRAChildLauncher::wait(pid, milliseconds, &status);
    // A program still running after the time limit is killed and given 5 more seconds to end.
    if (result == KRAChildLauncher::kRunning)
        result = KRAChildLauncher::end(pid, {SIGKILL}, 5000, &status);
    // A failed exec gives -1 even though the child reported an exit status.
    run.status = execError != 0 ? -1 : exitCodeOf(result, status);
    run.out = readText(outPath);
    run.err = readText(errPath);
    return run;
}

// ---- the daemon

Agent::Agent(const AgentOptions& options)
{
    // A shared root skips layOut and prepare. The static count runs across every Agent in the
    // process, so the first one on a shared root logs to agentd.1.log, the next to agentd.2.log.
    if (!options.root.empty()) {
        // Each daemon on a shared root logs to a file of its own.
        static int joined = 0;
        m_root = options.root;
        m_logPath = m_root + "/agentd." + std::to_string(++joined) + ".log";
        start(options);
        return;
    }
    char pattern[] = "/tmp/kra_e2e.XXXXXX";
    // On failure, the constructor returns before start, so no daemon is launched.
    if (!mkdtemp(pattern))
        return;
    m_root = pattern;
    m_ownRoot = true;
    m_logPath = m_root + "/agentd.log";
    if (!layOut(options))
        return;
    if (options.prepare)
        options.prepare(m_root);
    start(options);
}

Agent::~Agent()
{
    // The daemon is killed whatever its state. Only a root this Agent created is removed; a shared
    // root stays with its caller.
    if (m_pid > 0) {
        int status = 0;
        KRAChildLauncher::end(m_pid, {SIGKILL}, 5000, &status);
    }
    std::error_code ignored;
    if (m_ownRoot)
        fs::remove_all(m_root, ignored);
}

std::string Agent::varPath(const std::string& name) const
{
    // varPath("") gives the directory itself with a trailing slash, which layOut builds on.
    return m_root + "/var/kragent/" + name;
}

// The agent directories with the test plug-ins and kragent.conf, laid out
// before the daemon makes the rest; false when a step failed.
bool Agent::layOut(const AgentOptions& options)
{
    const std::string var = varPath("");
    const std::string etc = m_root + "/etc/sysconfig/kragent/";
    std::error_code error;
    fs::create_directories(var + "plugins", error);
    // var becomes owner-only (0700), while plugins below it is set to 0755.
    if (!error)
        fs::permissions(var, fs::perms::owner_all, error);
    if (!error)
        fs::permissions(var + "plugins", kShared, error);
    if (!error)
        fs::create_directories(etc, error);
    if (error)
        return false;
    // With director "x=1" and no sections, the notation is
    // "data{global{configuration{id=e2e}},director{configuration{x=1}}}".
    if (!options.director.empty() &&
        !writePacket("data{global{configuration{id=e2e}},director{configuration{" +
                         options.director + "}}" +
                         (options.sections.empty() ? "" : "," + options.sections) + "}",
                     etc + "kragent.conf"))
        return false;
    if (!options.plugins)
        return true;
    const std::string plugins = var + "plugins/";
    // Registers ext/prog as an extern program whose arguments are the path to ext/record and
    // kExternOp.
    const std::string load = "<load><type>extern</type><path>ext/prog</path><arguments>"
                             "<argv>" + plugins + "ext/record</argv><argv>" + kExternOp +
                             "</argv></arguments></load>";
    if (!copyExecutable(KRA_E2E_PLUGOP, plugins + "p/plugop.so") ||
        !writePacket(std::string("data{") + kPlugOp + "{configuration{id=plug}}}",
                     plugins + "p/plugop.conf") ||
        !copyExecutable(KRA_EXTERN_ECHO, plugins + "ext/prog") ||
        !writePacket(std::string("data{") + kExternOp + "{configuration{id=ext}}}",
                     plugins + "ext/ext.conf"))
        return false;
    std::ofstream voc(plugins + "ext/ext.voc");
    voc << "<packet><data><system><category><id>plugins</id></category><parameter><id>"
        << kExternOp << "</id><category>plugins</category>" << load
        << "</parameter></system></data></packet>";
    // The flush result decides success, so a failed write of ext.voc fails the whole layout.
    return bool(voc.flush());
}

void Agent::start(const AgentOptions& options)
{
    // O_TRUNC empties a log left at this path, so old text cannot satisfy the listening check.
    int logFd = open(m_logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (logFd < 0)
        return;
    std::vector<std::string> argv = {KRA_AGENTD, "--root", m_root};
    if (options.debug >= 0)
        argv.insert(argv.end(), {"--debug", std::to_string(options.debug)});
    argv.insert(argv.end(), options.args.begin(), options.args.end());
    KRAChildCommand command(argv, KRAChildCommand::environmentWith({"KRA_TMPDIR", daemonAsan()}));
    KRAChildRequest request;
    request.command = &command;
    request.stdio[1] = logFd;
    request.stdio[2] = logFd;
    // closing lives on the stack through the start call, during which the child's action reads it.
    ClosedStart closing{&command, options.closed};
    if (!options.closed.empty()) {
        request.action = execWithoutStandardDescriptors;
        request.context = &closing;
    }
    int execError = 0;
    m_pid = KRAChildLauncher::start(request, &execError);
    close(logFd);
    if (m_pid <= 0 || execError != 0)
        return;
    const std::string socket = varPath("kracon.sock");
    // With standard descriptors closed, the daemon's output may not reach the log, so readiness is
    // checked by connecting to its socket.
    auto listening = [&] {
        if (options.closed.empty())
            return log().find(kListening) != std::string::npos;
        const int fd = rawConnect(socket);
        if (fd >= 0)
            close(fd);
        return fd >= 0;
    };
    // Polls for up to 20 s. A daemon that ends first has its exit code recorded, which stops the
    // polling. m_ready is true only while it is still running.
    m_ready = kratest::within(kStartMilliseconds, [&] {
        if (listening())
            return true;
        int status = 0;
        const int result = KRAChildLauncher::wait(m_pid, 0, &status);
        if (result == KRAChildLauncher::kRunning)
            return false;
        m_pid = -1; // it ended before it listened
        m_exit = exitCodeOf(result, status);
        return true;
    }) && m_pid > 0;
}

pid_t asleep(const Agent& agent)
{
    // A child whose /proc wchan names nanosleep is blocked in a sleep call. The result is -1 when
    // no such child is found.
    for (pid_t child : kratest::childrenOf(agent.pid())) {
        std::string wchan = readText("/proc/" + std::to_string(child) + "/wchan");
        if (wchan.find("nanosleep") != std::string::npos)
            return child;
    }
    return -1;
}

pid_t sleepingChild(const Agent& agent)
{
    pid_t sleeping = -1;
    // Retries for up to 10 s, leaving -1 if none is found.
    kratest::within(10000, [&] { return (sleeping = asleep(agent)) > 0; });
    return sleeping;
}

int Agent::awaitExit(int milliseconds)
{
    // Once the end is seen, m_pid is -1, and later calls return the stored code without waiting
    // again.
    if (m_pid <= 0)
        return m_exit;
    int status = 0;
    int result = KRAChildLauncher::wait(m_pid, milliseconds, &status);
    // A daemon still running gives -1 and keeps its pid for a later wait or for the destructor.
    if (result == KRAChildLauncher::kRunning)
        return -1;
    m_pid = -1;
    m_exit = exitCodeOf(result, status);
    return m_exit;
}

int Agent::stop(int number, int milliseconds)
{
    // With no running daemon, nothing is signalled and -1 is returned.
    if (m_pid <= 0)
        return -1;
    KRAChildLauncher::signal(m_pid, number);
    return awaitExit(milliseconds);
}

std::string Agent::log() const
{
    return readText(m_logPath);
}

ProgramRun Agent::runClient(const std::vector<std::string>& argv, int milliseconds) const
{
    return runProgram(argv, m_root, milliseconds);
}

std::string Agent::sanitizerReport() const
{
    std::string found;
    const std::string text = log();
    // For each mark, the text from its first occurrence, up to 2000 characters, is collected.
    for (const char* mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"}) {
        size_t at = text.find(mark);
        if (at != std::string::npos)
            found += text.substr(at, 2000) + "\n";
    }
    return found;
}

std::string Agent::cleanEnd(int status) const
{
    const std::string report = sanitizerReport();
    // An empty result means a clean end. Otherwise the status is followed by the report, or by the
    // whole log when there is no report.
    if (status == 0 && report.empty())
        return "";
    return "exit status " + std::to_string(status) + "\n" + (report.empty() ? log() : report);
}

// ---- clients

Client::Client(const Agent& agent, const std::string& socket)
{
    m_node = new kracall::CallNode(agent.varPath(socket));
    m_pipe = m_node->callPipe();
}

Client::~Client()
{
    m_node->destroy();
}

std::string Client::name()
{
    // Waits up to 5 s for the greeting. There is no name without a pipe or a greeting.
    return m_pipe && m_pipe->waitGreeting(5000) ? m_pipe->clientName() : "";
}

std::string Client::post(KRAMessage* message, kracall::Inbox* inbox)
{
    KRATaskId id;
    if (m_pipe && m_pipe->post(message, inbox, &id) == 0)
        return id.getMessageId();
    // A message the pipe did not take is destroyed here, so the caller never owns message after
    // post.
    message->destroy();
    return "";
}

std::string Client::finalOf(kracall::Inbox* inbox, int milliseconds, int* reports)
{
    // Each answer that is not final is destroyed and counted as a report. The final one goes to
    // outcomeOf, which destroys it. "none" means nothing final arrived in time.
    while (KRAMessage* answer = inbox->next(milliseconds)) {
        if (kracall::isFinal(answer))
            return outcomeOf(answer);
        answer->destroy();
        if (reports)
            ++*reports;
    }
    return "none";
}

std::string Client::call(KRAMessage* message, int milliseconds, int* reports)
{
    auto* inbox = new kracall::Inbox();
    const std::string id = post(message, inbox);
    std::string result = id.empty() ? "refused" : finalOf(inbox, milliseconds, reports);
    // Only a posted id is forgotten; a refused post left nothing to forget.
    if (!id.empty())
        m_pipe->forgetMsg(KRATaskId(id), 0);
    inbox->destroy();
    return result;
}

// ---- raw clients

namespace {

// The address of the socket file at path (cut to what an address holds).
sockaddr_un addressOf(const std::string& path)
{
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The zeroed struct and the size minus one keep a NUL terminator, and longer paths are cut.
    strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    return address;
}

} // namespace

// The connect blocks: a burst of clients waits for the listener's backlog
// rather than failing on it.
int rawConnect(const std::string& socket)
{
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = addressOf(socket);
    // The connect blocks, and only afterwards is the descriptor made non-blocking for readSome's
    // EAGAIN test.
    if (fd >= 0 &&
        (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
         fcntl(fd, F_SETFL, O_NONBLOCK) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool leaveDeadSocket(const std::string& path)
{
    std::error_code error;
    fs::create_directories(fs::path(path).parent_path(), error);
    const sockaddr_un address = addressOf(path);
    // A path too long for the address is refused rather than cut, so no file is bound at a
    // shortened name.
    if (error || path.size() >= sizeof(address.sun_path))
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // bind creates the socket file. Closing without listen leaves a file on which nobody accepts.
    const bool bound =
        fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    if (fd >= 0)
        ::close(fd);
    return bound;
}

bool closedByPeer(int fd, int milliseconds)
{
    char byte;
    const bool closed =
        fd >= 0 && kratest::pollReady(fd, POLLIN, milliseconds) && read(fd, &byte, 1) == 0;
    if (fd >= 0)
        close(fd);
    return closed;
}

std::string bytesOf(KRAMessage* message)
{
    char* bytes = nullptr;
    int length = 0;
    std::string out;
    // bytesOf consumes message and gives an empty string when decode fails.
    if (message->decode(&bytes, &length) == 0 && bytes)
        out.assign(bytes, static_cast<size_t>(length));
    free(bytes);
    message->destroy();
    return out;
}

bool takeMessages(std::string& buffer, const std::function<void(KRAMessage*)>& take)
{
    for (;;) {
        // Returns false on a broken or undecodable frame and true once only a partial frame
        // remains. That tail stays in buffer for the next read, and take owns each message it
        // gets.
        if (KRAMessage::isBroken(buffer.data(), static_cast<int>(buffer.size())))
            return false;
        const int length = KRAMessage::isComplete(buffer.data(), static_cast<int>(buffer.size()));
        if (length <= 0)
            return true;
        KRAMessage* message = KRAMsgFactory::createNew();
        if (message->encode(buffer.data(), length) != 0) {
            message->destroy();
            return false;
        }
        buffer.erase(0, static_cast<size_t>(length));
        take(message);
    }
}

int descriptorsOf(pid_t pid)
{
    return static_cast<int>(kratest::openDescriptors(pid).size());
}

size_t residentKiB(pid_t pid)
{
    const std::string status = readText("/proc/" + std::to_string(pid) + "/status");
    const size_t at = status.find("VmRSS:");
    // stoul skips the spaces and stops at " kB", so "VmRSS:   1234 kB" gives 1234 (KiB). 0 means
    // the line was not found.
    return at == std::string::npos ? 0 : std::stoul(status.substr(at + 6));
}

namespace {

struct RawClient {
    int fd = -1;
    // The number of messages sent by this client. in holds bytes not yet framed, and sent is the
    // time of the single send.
    size_t expected = 0;
    std::string in;
    std::chrono::steady_clock::time_point sent;
};

// Reads what the client's socket holds; false once the daemon closed it.
bool readSome(RawClient& client)
{
    char chunk[16384];
    for (;;) {
        ssize_t got = recv(client.fd, chunk, sizeof chunk, 0);
        if (got > 0) {
            client.in.append(chunk, static_cast<size_t>(got));
            continue;
        }
        // Drains until recv would block. EAGAIN means open and emptied, while 0 or any other error
        // means closed.
        return got < 0 && errno == EAGAIN;
    }
}

} // namespace

bool burst(const std::string& socket, int clients,
           const std::function<std::vector<KRAMessage*>(int client)>& make, int seconds,
           Burst* out)
{
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    std::vector<RawClient> raw(static_cast<size_t>(clients));
    out->finals.assign(raw.size(), {});
    bool written = true;
    // Connecting stops at the first failed connect or short send. written is then false, waiting
    // starts at 0, and nothing is polled.
    for (size_t i = 0; i < raw.size() && written; ++i) {
        raw[i].fd = rawConnect(socket);
        std::string bytes;
        for (KRAMessage* message : make(static_cast<int>(i))) {
            bytes += bytesOf(message);
            ++raw[i].expected;
        }
        raw[i].sent = Clock::now();
        written = raw[i].fd >= 0 && send(raw[i].fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
                                        static_cast<ssize_t>(bytes.size());
    }
    // finals[i] maps ids to outcomes, so its size counts distinct ids with a final answer.
    // Duplicates for one id do not bring a client nearer done.
    auto done = [&](size_t i) { return raw[i].fd < 0 || out->finals[i].size() == raw[i].expected; };
    std::vector<struct pollfd> watch(raw.size());
    size_t waiting = written ? raw.size() : 0;
    const auto deadline = start + std::chrono::seconds(seconds);
    while (waiting > 0 && Clock::now() < deadline) {
        for (size_t i = 0; i < raw.size(); ++i)
            watch[i] = {done(i) ? -1 : raw[i].fd, POLLIN, 0};
        if (poll(watch.data(), watch.size(), 1000) <= 0)
            continue;
        for (size_t i = 0; i < raw.size(); ++i) {
            if (!(watch[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const bool open = readSome(raw[i]);
            takeMessages(raw[i].in, [&](KRAMessage* message) {
                std::string id;
                message->getID(&id);
                const bool final = kracall::isFinal(message);
                const std::string outcome = outcomeOf(message);
                // Answers that are not final, and finals with id "0", are skipped. Latency is
                // measured from the client's one send.
                if (!final || id == "0")
                    return;
                out->finals[i][id].push_back(outcome);
                out->micros.push_back(
                    std::chrono::duration<double, std::micro>(Clock::now() - raw[i].sent).count());
            });
            // A client closed before every answer arrived counts in out->closed and then counts as
            // done.
            if (!open && !done(i)) {
                ++out->closed;
                close(raw[i].fd);
                raw[i].fd = -1;
            }
            if (done(i))
                --waiting;
        }
    }
    out->seconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (RawClient& client : raw)
        if (client.fd >= 0)
            close(client.fd);
    return written;
}

// ---- end of raw clients

KRAMessage* request(const std::string& target, const std::string& body, int rights)
{
    KRAMessage* message =
        TreeBuilder::packet(target.empty() ? "data/system/" + body : "data/" + body);
    message->setVersion(KRA_PROTOCOL_VERSION);
    message->setType(KRA_MSG_REQUEST);
    if (!target.empty())
        message->setTarget(target);
    if (rights >= 0)
        message->authorization.addVE(rights);
    return message;
}

std::string outcomeOf(KRAMessage* answer)
{
    // Code 0 gives the rendered /data subtree, or an empty text when that subtree is missing. Any
    // other code gives "error N". Either way the answer is destroyed.
    const int code = kracall::errorCode(answer);
    std::string text;
    if (code == 0) {
        KRAMessageIteratorPtr cursor(answer->newIterator());
        if (cursor && cursor->seek("/data") == 0)
            text = TreeBuilder::render(cursor.get());
    }
    answer->destroy();
    return code == 0 ? text : "error " + std::to_string(code);
}

} // namespace kratest_e2e
