// kra_agentd: the example agent daemon. It builds the operation director on
// a root of its own, registers the example's ve_cache operator, opens the
// client socket kracon.sock (and kranpipe.sock when asked) and runs the
// loop in the foreground until SIGINT, SIGTERM or a restart command.
//
//   kra_agentd [--root DIR] [--id NAME] [--debug N] [--named-pipe]
//              [--max-queue BYTES] [--service-link] [--sys-root DIR] [--help]
//
// A daemon of the node is this file's three phases, in this order: prepare
// the process, register the local work, run the director. Before them all
// its standard descriptors are made sure of. It builds from
// the installed headers and pkg-config files alone. Where a real daemon
// differs, the comments say so. It runs nothing through a shell and reads no
// path from its environment but KRA_TMPDIR.
#include "AgentRoot.h"
#include "TerminalGroup.h"
#include "VECacheOp.h"

#include "common/AgentPaths.h"
#include "common/Logger.h"
#include "common/ProcessIdentity.h"
#include "connection/KRAEventHandler.h"
#include "connection/KRAEventLoop.h"
#include "connection/KRANamedPipeListener.h"
#include "connection/KRAPipe.h"
#include "runtime/director/KRADirector.h"
#include "runtime/director/KRAOpDirector.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Options {
    std::string root;
    std::string id = "director";
    int debug = 3;
    bool namedPipe = false;
    long long maxQueue = -1; // bytes; the pipes' own default when negative
    bool serviceLink = false;
    std::string sysRoot; // the agent root when empty
    bool help = false;
    bool madeRoot = false; // the root is a temporary directory the daemon made
};

// The highest --debug taken. The libraries log at 0 to 4 (common/Logger.h):
// level 0 lines whatever the level (the plug-in loader's among them), then
// errors, warnings, a line per message passed on, the whole messages.
constexpr long long kMaxDebug = 9;

// One line per option: --help prints it, and so does a bad command line
// after the line that names what was wrong.
void usage(FILE* to)
{
    fprintf(to,
            "usage: kra_agentd [OPTION]...\n"
            "Runs the example agent daemon in the foreground until SIGINT or SIGTERM.\n"
            "  --root DIR         the agent's root (default: $KRA_TMPDIR, else a new "
            "/tmp/kra_agentd.XXXXXX)\n"
            "  --id NAME          the director's id (default: director)\n"
            "  --debug N          log level 0-%lld (default 3): 0 plug-in loads, 1 +errors, "
            "2 +warnings, 3 +a line per message, 4 +whole messages\n"
            "  --max-queue BYTES  bytes of messages one connection holds unsent before sends "
            "to it fail (default %zu MiB)\n"
            "  --named-pipe       also serve var/kragent/kranpipe.sock, the named-pipe socket\n"
            "  --service-link     link to the Service VE's director, as a node's daemon does\n"
            "  --sys-root DIR     the platform root the VE access reads (default: the agent's "
            "root)\n"
            "  --help             this text\n",
            kMaxDebug, KRAPipe::kDefaultQueueLimit >> 20);
}

bool parseNumber(const char* text, long long* out)
{
    char* end = nullptr;
    errno = 0;
    long long value = strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < 0)
        return false;
    *out = value;
    return true;
}

// The option name that takes the value text, taken into *options: false
// when the value is not one the option takes.
bool takeValue(const std::string& name, const char* text, Options* options)
{
    long long number = 0;
    if (name == "--debug" || name == "--max-queue") {
        if (!parseNumber(text, &number) || (name == "--debug" && number > kMaxDebug))
            return false;
        if (name == "--debug")
            options->debug = static_cast<int>(number);
        else
            options->maxQueue = number;
        return true;
    }
    if (!*text)
        return false;
    (name == "--root" ? options->root : name == "--id" ? options->id : options->sysRoot) = text;
    return true;
}

// "" when the command line is taken into *options; else the one line that
// says which option or value is wrong.
std::string parseOptions(int argc, char** argv, Options* options)
{
    static const char* const kValued[] = {"--root", "--id", "--debug", "--max-queue",
                                          "--sys-root"};
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--help") {
            options->help = true;
        } else if (name == "--named-pipe") {
            options->namedPipe = true;
        } else if (name == "--service-link") {
            options->serviceLink = true;
        } else if (std::find(std::begin(kValued), std::end(kValued), name) == std::end(kValued)) {
            return "unknown option '" + name + "'";
        } else if (i + 1 == argc) {
            return name + " needs a value";
        } else if (!takeValue(name, argv[++i], options)) {
            return "bad value '" + std::string(argv[i]) + "' for " + name;
        }
    }
    return "";
}

// The root: --root, else KRA_TMPDIR, else a new temporary directory (told,
// so that a client can find the socket).
bool chooseRoot(Options* options)
{
    if (options->root.empty()) {
        const char* given = getenv("KRA_TMPDIR");
        if (given && *given)
            options->root = given;
    }
    if (options->root.empty()) {
        char pattern[] = "/tmp/kra_agentd.XXXXXX";
        if (!mkdtemp(pattern)) {
            perror("kra_agentd: mkdtemp");
            return false;
        }
        options->root = pattern;
        options->madeRoot = true;
        printf("kra_agentd: root %s\n", pattern);
        fflush(stdout);
    }
    // The socket paths and the clients' KRA_TMPDIR must not depend on
    // the directory the daemon was started in.
    std::error_code error;
    options->root = std::filesystem::absolute(options->root, error).lexically_normal();
    if (options->sysRoot.empty())
        options->sysRoot = options->root;
    return !error;
}

// The client sockets' paths fit a socket address. Each is the root, the
// variable directory and the name, with the doubled slash where the last
// two meet, and the listener takes kMaxPathLength characters at most: a
// root too long is told with the longest that fits, before the root is
// touched, rather than by a listener that cannot bind once it is laid out.
bool socketsFit(const Options& options)
{
    constexpr size_t kLimit = KRANamedPipeListener::kMaxPathLength;
    std::vector<std::string> paths{getAgentVarPath("kracon.sock")};
    if (options.namedPipe)
        paths.emplace_back(getAgentVarPath("kranpipe.sock"));
    for (const std::string& path : paths) {
        if (path.size() <= kLimit)
            continue;
        const size_t over = path.size() - kLimit;
        fprintf(stderr,
                "kra_agentd: the socket path %s is too long: %zu characters, a socket address "
                "takes %zu; a root of at most %zu characters fits\n",
                path.c_str(), path.size(), kLimit,
                options.root.size() > over ? options.root.size() - over : 0);
        return false;
    }
    return true;
}

// ---- before anything: the standard descriptors
// Standard input, output and error are open, on /dev/null where one is
// closed, before the daemon opens anything. Started with them closed (as a
// careless init script or supervisor may start it), the daemon would get
// its pid file, its loop or a pipe as descriptor 0, 1 or 2, and its words
// and log lines would be written into them. Each closed one takes the
// lowest free number, which is its own, as those below it are open. False
// when /dev/null cannot be opened: the daemon then has nowhere safe to
// write and does not start.
bool openStandardDescriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int opened = open("/dev/null", O_RDWR);
        if (opened != fd) {
            if (opened >= 0)
                close(opened);
            return false;
        }
    }
    return true;
}

// ---- phase 1: prepare the process
// The root is chosen, then held: one daemon serves a root. The lock comes
// before anything below the root is touched, since everything after it
// changes what a daemon already serving the root relies on: the samples
// copied and the directories' modes, then the director's listener, which
// removes whatever stands at kracon.sock and binds its own, and the
// ve_cache writer, which publishes a new cache file and makes the served
// one obsolete. Only the root directory itself may be made first, as the
// lock file lives in it: making a directory changes nothing in one that
// exists. The root is put in KRA_TMPDIR before set_original_argv0 reads
// it, and no agent path is asked for before that: each is fixed by its
// first computation. The sockets' paths are computed (no file is touched
// for that) and checked before the lock, so a root whose sockets could not
// be bound is refused untouched. The directories below the root, their
// checks, the process's limits and its log level follow, and last a word
// on plug-ins placed where the director's loader will not look.
bool prepareProcess(Options* options, char* argv0)
{
    if (!chooseRoot(options))
        return false;
    setenv("KRA_TMPDIR", options->root.c_str(), 1);
    set_original_argv0(argv0);
    if (!socketsFit(*options) || !kraagentd_root::lockRoot(options->root))
        return false;
    if (!kraagentd_root::prepareAgentDirectories(KRA_AGENTD_SAMPLES) ||
        !kraagentd_root::variableDirectoryIsSafe())
        return false;
    kraagentd_root::raiseDescriptorLimit();
    if (options->maxQueue >= 0)
        KRAPipe::setDefaultQueueLimit(static_cast<size_t>(options->maxQueue));
    debug_level = options->debug;
    kraagentd_root::reportMisplacedPlugins();
    return true;
}

// ---- phase 2: register the local work
// The daemon's own operators: a factory that is a static object registers in
// the operator vocabulary as the program loads, so the director of phase 3
// makes an accesser for it beside those of the plug-ins. The libraries'
// client connection serves kranpipe.sock and the links to other nodes
// without registering. (A daemon that runs hauls declares its haul control
// operators' factories here too.)
VECacheOpFactory veCacheOperators;

// The local implementations and the VE access on the platform root: the
// root is set first, as both read the node below it, and both are ready
// before the director starts any operator process. A link to the Service
// VE's director needs that VE on the platform root, which the VE access
// reads: checked here, so that its absence is told as such.
bool registerLocalWork(const Options& options)
{
    return kraagentd_root::preparePlatformRoot(options.sysRoot) &&
           kraagentd_root::startLocalImplementations() &&
           (!options.serviceLink || kraagentd_root::serviceVEIsThere(options.sysRoot));
}

// ---- phase 3: run the director
// Stops the loop the daemon runs: SIGINT and SIGTERM come through the
// loop's catcher, so the director is destroyed on the loop's own thread.
class StopOnSignal : public KRAEventHandler {
public:
    explicit StopOnSignal(KRAEventLoop* loop) : m_loop(loop) {}
    void process() override { m_loop->stopLoop(); }

private:
    KRAEventLoop* m_loop;
};

// The one place that says which director the daemon runs, with its client
// sockets open; null when one cannot be opened. It listens on kracon.sock
// as it is built (and ends the process when it cannot).
KRADirector* buildDirector(const Options& options, KRAEventLoop* loop)
{
    ConfigRunAs = KRA_RUN_AS_OPERATION;
    auto* director = new KRAOpDirector(options.id, loop);
    // A real daemon always links to the Service VE's director; a machine
    // without one would end here, so the example does only when asked.
    if (options.serviceLink)
        director->connectToServ();
    if (options.namedPipe && director->initNamedPipe() != 0) {
        delete director;
        return nullptr;
    }
    return director;
}

// The operator processes had SIGTERM from their accessers as the director
// went; the daemon waits for them (bounded), so that none outlives it or
// stays a zombie of whoever inherits it.
void reapChildren()
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    for (;;) {
        int status = 0;
        pid_t ended = waitpid(-1, &status, WNOHANG);
        if (ended < 0 && errno == ECHILD)
            return;
        if (ended > 0)
            continue;
        if (std::chrono::steady_clock::now() > deadline) {
            fprintf(stderr, "kra_agentd: operator processes still running at exit\n");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// A temporary root the daemon made and never served goes again, so that a
// refused start leaves nothing behind; a root the caller named stays.
void dropUnservedRoot(const Options& options)
{
    std::error_code error;
    if (options.madeRoot)
        std::filesystem::remove_all(options.root, error);
}

// Whether SIGINT was ignored as the daemon started (a shell started it in
// the background) is noted before the loop catches it. The process leads a
// group of its own, the terminal's foreground group when it came in the
// foreground, once the loop catches SIGINT and SIGTERM, so that a Ctrl-C
// that comes as soon as the terminal is taken stops the daemon as any
// other does, and before the director is built (which makes it lead one
// as well). The run-as role is set before the director's constructor,
// which loads the plug-ins of the variable directory only when a role was
// set. The loop runs until a signal or a restart; the director then goes
// (its accessers end their operator processes), the children are reaped,
// the loop goes, and the foreground goes back last, so the wrapper that
// started the daemon goes on. (A real daemon also writes the node's pid
// file with set_pid_file as the director is built, where the example's pid
// is in the lock file of its root; the service and generic directors send
// SIGUSR1 to their parent before initSsh.)
int runDirector(const Options& options)
{
    kraagentd_terminal::ForegroundGroup foreground;
    KRAEventLoop* loop = new KRAEventLoop("director");
    // One handler object per signal: each holds its signal's disposition.
    StopOnSignal interrupt(loop);
    StopOnSignal terminate(loop);
    loop->addHandler(SIGINT, &interrupt);
    loop->addHandler(SIGTERM, &terminate);
    foreground.take();
    std::unique_ptr<KRADirector> director(buildDirector(options, loop));
    int status = 0;
    if (!director) {
        fprintf(stderr, "kra_agentd: can't open the client sockets\n");
        dropUnservedRoot(options);
        status = 1;
    } else {
        // Told whatever the debug level: whoever started the daemon waits
        // for this line before its clients connect. The path as a reader
        // would type it: the socket's own keeps the slash its parts meet on.
        const std::filesystem::path socket(getAgentVarPath("kracon.sock"));
        printf("kra_agentd: listening on %s\n", socket.lexically_normal().c_str());
        fflush(stdout);
        loop->loop();
    }
    director.reset();
    reapChildren();
    loop->delHandler(&interrupt);
    loop->delHandler(&terminate);
    loop->destroy();
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    if (!openStandardDescriptors())
        return 1;
    Options options;
    const std::string wrong = parseOptions(argc, argv, &options);
    if (!wrong.empty()) {
        fprintf(stderr, "kra_agentd: %s\n", wrong.c_str());
        usage(stderr);
        return 2;
    }
    if (options.help) {
        usage(stdout);
        return 0;
    }
    if (!prepareProcess(&options, argv[0]) || !registerLocalWork(options)) {
        dropUnservedRoot(options);
        return 1;
    }
    return runDirector(options);
}
