#include "runtime/support/DirectorTestSupport.h"

#include "common/AgentPaths.h"
#include "common/FileUtils.h"
#include "common/Logger.h"
#include "connection/KRAEventLoop.h"
#include "lib/TreeBuilder.h"
#include "msg/KRAMessageIterator.h"
#include "msg/KRAProtocol.h"
#include "runtime/core/KRAAccesserOnce.h"
#include "runtime/core/KRAOpFactory.h"
#include "runtime/support/FuncOperator.h"
#include "runtime/support/RawOperator.h"
#include "sys/platform/NodeUtils.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace kratest {

namespace {

// Two connected ends: [0] the test's, [1] the director's.
bool socketEnds(int ends[2])
{
    return socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0;
}

// ---- the director's log kept
// The echo of a log line carries neither time nor process, and the
// operator processes log through the same stream: each write (the logger
// writes a line and flushes) gets both. The time of day is reckoned from
// the clock alone (UTC): a process forked while another thread held the
// time-zone lock would hang on it.
ssize_t writeStamped(void* cookie, const char* data, size_t size)
{
    struct timeval now;
    gettimeofday(&now, nullptr);
    const long seconds = long(now.tv_sec % 86400);
    char stamp[64];
    const int length =
        snprintf(stamp, sizeof(stamp), "%02ld:%02ld:%02ld.%03ld pid %d: ", seconds / 3600,
                 seconds / 60 % 60, seconds % 60, long(now.tv_usec / 1000), int(getpid()));
    std::string entry(stamp, size_t(length));
    entry.append(data, size);
    // One write: with O_APPEND, the processes' entries never interleave.
    const int fd = int(reinterpret_cast<intptr_t>(cookie));
    return write(fd, entry.data(), entry.size()) < 0 ? -1 : ssize_t(size);
}

int closeStamped(void* cookie)
{
    return close(int(reinterpret_cast<intptr_t>(cookie)));
}

// A stream appending to path through writeStamped; null when it failed.
FILE* openStamped(const std::string& path)
{
    kracommon_files::UniqueFd fd(
        open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (!fd)
        return nullptr;
    cookie_io_functions_t functions = {nullptr, writeStamped, nullptr, closeStamped};
    FILE* stream = fopencookie(reinterpret_cast<void*>(intptr_t(fd.get())), "a", functions);
    if (stream)
        fd.release(); // closed with the stream
    return stream;
}
// ---- end of the director's log kept

} // namespace

TestDirector::TestDirector(const std::string& configuration, bool uplink, const std::string& id,
                           int logLevel)
    : TestDirector([id](KRAEventLoop* loop,
                        KRAMessage* given) { return new KRADirector(id, loop, given); },
                   configuration, uplink, logLevel)
{
}

TestDirector::TestDirector(const Maker& make, const std::string& configuration, bool uplink,
                           int logLevel)
{
    // Before the director: the operator processes it forks log alike.
    keepLog(logLevel);
    KRAEventLoop* loop = new KRAEventLoop("director");
    KRAMessage* given = nullptr;
    if (!configuration.empty())
        given = kralibtest::TreeBuilder::packet(configuration);
    m_director.reset(make(loop, given));
    loop->destroy();
    if (given)
        given->destroy();
    int ends[2];
    if (uplink && socketEnds(ends)) {
        m_uplink.reset(new Peer(ends[0]));
        m_director->initAccesser(new KRAAccesserOnce(ends[1], m_director.get(), 0));
    }
    m_running = m_director->getLoop()->startLoopThread() == 0;
}

TestDirector::~TestDirector()
{
    m_clients.clear();
    m_uplink.reset();
    if (m_running)
        m_director->getLoop()->stopLoopThread();
    m_director.reset();
    endLog();
}

bool TestDirector::runOnLoop(const std::function<void()>& fn, int milliseconds)
{
    return runOnLoopThread(m_director->getLoop(), fn, milliseconds);
}

Peer& TestDirector::client(const std::string& name)
{
    int ends[2];
    if (!socketEnds(ends))
        abort();
    m_clients[name].reset(new Peer(ends[0]));
    runOnLoop([&] {
        m_director->addClient(name, new KRAAccesserOnce(ends[1], m_director.get(), 0));
    });
    return *m_clients[name];
}

void TestDirector::dropClient(const std::string& name)
{
    m_clients.erase(name);
}

void TestDirector::deliver(KRAMessage* message, const std::string& name)
{
    runOnLoop([&] {
        KRAAccesser* from = name == "uplink" ? m_director->getAccesser()
                                             : m_director->findAccesser(name);
        m_director->handleIncoming(message, from);
    });
}

// ---- the director's log kept
std::string TestDirector::log() const
{
    std::string text;
    if (!m_logPath.empty())
        file2str(m_logPath.c_str(), text);
    return text;
}

// The logger echoes each line on the stream stderr, and its file lies
// outside the root: the stream is the one place that has them all. Only the
// stream changes, not descriptor 2, so that what is written there directly
// (a sanitizer's report, a child that could not start) still shows, even
// when the process dies before a case can print the log.
void TestDirector::keepLog(int level)
{
    if (level < 0 || ConfigChangedRoot.empty())
        return;
    const std::string path = ConfigChangedRoot + "/director.log";
    m_log.reset(openStamped(path));
    if (!m_log)
        return;
    // Line by line, as the logger flushes: no entry waits in the buffer
    // when the process forks or dies.
    setvbuf(m_log.get(), nullptr, _IOLBF, 65536);
    m_logPath = path;
    m_standardError = stderr;
    stderr = m_log.get();
    m_levelBefore = debug_level;
    debug_level = level;
}

// Runs with no loop thread left to read stderr or the level.
void TestDirector::endLog()
{
    if (!m_standardError)
        return;
    debug_level = m_levelBefore;
    stderr = m_standardError;
    m_log.reset();
}
// ---- end of the director's log kept

bool makeAgentEtc()
{
    return mkDeepDir(getAgentEtcPath("kragent.conf"), 0755, 1) == 0;
}

void testVocabulary()
{
    if (!OpVocabulary)
        OpVocabulary = new std::vector<KRAOpFactory*>();
    *OpVocabulary = {&funcFactory(), &rawFactory()};
    // ---- haul operators in the vocabulary
    OpVocabulary->insert(OpVocabulary->end(), extraTestFactories().begin(),
                         extraTestFactories().end());
    // ---- end of haul operators in the vocabulary
}

// ---- haul operators in the vocabulary
std::vector<KRAOpFactory*>& extraTestFactories()
{
    static std::vector<KRAOpFactory*> factories;
    return factories;
}
// ---- end of haul operators in the vocabulary

KRAMessage* directorRequest(const std::string& id, const std::string& target,
                            const std::string& data, int rights, int type)
{
    KRAMessage* message = kralibtest::TreeBuilder::packet(data.empty() ? "data" : "data/" + data);
    message->setID(id);
    message->setType(type);
    message->setVersion(KRA_PROTOCOL_VERSION);
    if (!target.empty())
        message->setTarget(target);
    if (rights >= 0)
        message->authorization.addVE(rights);
    return message;
}

std::string dataOf(KRAMessage* message)
{
    if (!message)
        return "";
    std::string text;
    {
        KRAMessageIteratorPtr cursor(message->newIterator());
        if (cursor && cursor->seek("/data") == 0)
            text = kralibtest::TreeBuilder::render(cursor.get());
    }
    message->destroy();
    return text;
}

// ---- answers read back
std::string outcome(Peer& peer, int milliseconds)
{
    KRAMessage* got = peer.message(milliseconds);
    if (!got)
        return "none";
    int code = 0;
    KRAMessageIteratorPtr cursor(got->newIterator());
    bool failed = cursor->getValue(&code, "/data/error/code") == 0 ||
                  cursor->getValue(&code, "/data/system/error/code") == 0;
    cursor.reset();
    if (!failed)
        return dataOf(got);
    got->destroy();
    return "error " + std::to_string(code);
}
// ---- end of answers read back
// ---- operation, service and generic directors
KRAMessage* configurationCommand(const std::string& sections, int rights,
                                 const std::string& target)
{
    KRAMessage* message = directorRequest("conf", target, "system/configuration", rights);
    KRAMessageIteratorPtr cursor(message->newIterator());
    kralibtest::TreeBuilder::add(cursor.get(), "src{index=4},dst{index=3}");
    cursor->seek("data");
    // One section a call: the notation lists siblings only within braces.
    int depth = 0;
    size_t start = 0;
    for (size_t at = 0; at <= sections.size(); ++at) {
        const char c = at < sections.size() ? sections[at] : ',';
        depth += c == '{' ? 1 : c == '}' ? -1 : 0;
        if (c == ',' && depth == 0) {
            kralibtest::TreeBuilder::add(cursor.get(), sections.substr(start, at - start));
            start = at + 1;
        }
    }
    return message;
}

int connectTo(const char* name)
{
    const char* path = name[0] == '/' ? name : getAgentVarPath(name);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, path, sizeof(address.sun_path) - 1);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}
// ---- end of operation, service and generic directors

} // namespace kratest
