#include "runtime/support/TwoNodes.h"

#include "common/AgentPaths.h"
#include "common/ProcessIdentity.h"
#include "connection/KRASshAddress.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"
#include "runtime/support/DirectorTestSupport.h"
#include "runtime/support/RuntimeTestSupport.h"
#include "support/ForkGate.h"
#include "support/ScriptedChildRunner.h"
#include "support/TestSupport.h"
#include "sys/support/SysRoot.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace kratest {

namespace {

// n2's life in its child: a root of its own (short: its sockets lie below
// it), the director listening, its socket path told through ready, then
// waits for control to close.
void runSecondNode(const std::string& configuration, int ready, int control)
{
    TempDir root(TempDir::kPlainPath);
    setenv("KRA_TMPDIR", root.path().c_str(), 1);
    setenv("HOME", root.path().c_str(), 1);
    static char argv0[] = "kra_test_n2";
    set_original_argv0(argv0);
    testVocabulary();
    std::filesystem::create_directories(getAgentVarPath("tmp"));
    TestDirector n2(configuration, false, "n2");
    int listening = -1;
    n2.runOnLoop([&] { listening = n2.director().initSsh(); });
    // ---- links served by a connection process
    n2.runOnLoop([&] { listening = listening == 0 ? n2.director().initNamedPipe() : listening; });
    // ---- end of links served by a connection process
    std::string path = listening == 0 ? getAgentVarPath("kracon.sock") : "";
    if (write(ready, path.data(), path.size()) < 0 || close(ready) != 0)
        return;
    char byte;
    Parked parked; // while n2's loop thread forks its operators
    while (read(control, &byte, 1) > 0) {
    }
}

} // namespace

TwoNodes::TwoNodes(const std::string& n2Configuration)
{
    int ready[2], control[2];
    if (pipe2(ready, O_CLOEXEC) != 0)
        return;
    if (pipe2(control, O_CLOEXEC) != 0) {
        close(ready[0]);
        close(ready[1]);
        return;
    }
    m_n2 = forkChild();
    if (m_n2 == 0) {
        close(ready[0]);
        close(control[1]);
        runSecondNode(n2Configuration, ready[1], control[0]);
        _exit(0);
    }
    close(ready[1]);
    close(control[0]);
    m_control = control[1];
    if (m_n2 < 0) {
        close(ready[0]);
        return;
    }
    char path[512];
    ssize_t got =
        kratest::pollReady(ready[0], POLLIN, 30000) ? read(ready[0], path, sizeof(path)) : -1;
    if (got > 0)
        m_n2Socket.assign(path, size_t(got));
    close(ready[0]);
}

TwoNodes::~TwoNodes()
{
    if (m_control >= 0)
        close(m_control);
    if (m_n2 <= 0)
        return;
    // Processes forked meanwhile may hold the control pipe too: n2 gets a
    // few seconds, then is killed.
    int status = 0;
    if (!within(5000, [&] { return waitpid(m_n2, &status, WNOHANG) == m_n2; })) {
        kill(m_n2, SIGKILL);
        waitpid(m_n2, &status, 0);
    }
}

void TwoNodes::relayAsSsh() const
{
    setenv("KRA_RELAY_SOCKET", m_n2Socket.c_str(), 1);
    KRASshAddress::sshPath = KRA_TEST_RELAY;
}

// ---- links served by a connection process
std::string TwoNodes::n2PipeSocket() const
{
    if (m_n2Socket.empty())
        return "";
    return std::filesystem::path(m_n2Socket).replace_filename("kranpipe.sock").string();
}

void TwoNodes::relayToConnectionAsSsh() const
{
    relayAsSsh();
    setenv("KRA_RELAY_SOCKET", n2PipeSocket().c_str(), 1);
}
// ---- end of links served by a connection process

// ---- n1's setup and n2's state
bool TwoNodes::prepareFirstNode(krasystest::SysRoot& node) const
{
    node.addVE(1);
    ScriptedChildRunner::Answer real;
    real.handOver = true;
    for (int start = 0; start < 64; ++start)
        node.tools.script(real);
    testVocabulary();
    return ready();
}

std::map<std::string, int> TwoNodes::n2Accessers() const
{
    std::map<std::string, int> accessers;
    int fd = connectTo(m_n2Socket.c_str());
    if (fd < 0)
        return accessers;
    Peer asker(fd);
    // The greeting names the asker: its target.
    KRAMessage* greeting = asker.message();
    if (!greeting)
        return accessers;
    const std::string self = greeting->getTarget();
    greeting->destroy();
    asker.write(directorRequest("state", "", "system/get_state"));
    KRAMessage* state = asker.message();
    if (!state)
        return accessers;
    KRAMessageIteratorPtr cursor(state->newIterator());
    if (cursor && cursor->seek("/data/system") == 0 && cursor->firstChild("state") == 0) {
        do {
            std::string name;
            int busy = 0;
            cursor->getValue(&name, "operator");
            cursor->getValue(&busy, "pool_busy");
            if (name != self)
                accessers[name] = busy;
        } while (cursor->nextSibling("state") == 0);
    }
    cursor.reset();
    state->destroy();
    return accessers;
}
// ---- end of n1's setup and n2's state

} // namespace kratest
