// Two directors for the tests that cross nodes: n2 runs in a child process
// with an agent root of its own and listens on its kracon.sock; n1 is the
// caller's (a TestDirector of the test's process, or a child of its own)
// and reaches n2 as a remote node through kra_test_relay standing in for
// ssh, or through the test sshd whose forced command is the relay.
//
// Agent paths are fixed once per process: make TwoNodes first in a test's
// child (runInSocketRoot), before anything there asks for an agent path, so
// that n2's child can still choose its own.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>

namespace krasystest {
class SysRoot;
}

namespace kratest {

class TwoNodes {
public:
    // n2's configuration in TreeBuilder's notation below the root; its
    // director id is "n2" and the operators are the tests' vocabulary.
    explicit TwoNodes(const std::string& n2Configuration = "data");
    // Ends n2 and waits for it.
    ~TwoNodes();
    TwoNodes(const TwoNodes&) = delete;
    TwoNodes& operator=(const TwoNodes&) = delete;

    // False when n2 did not come up listening.
    bool ready() const { return !m_n2Socket.empty(); }
    // The path of n2's kracon.sock.
    const std::string& n2Socket() const { return m_n2Socket; }
    pid_t n2Pid() const { return m_n2; }
    // Makes the relay this process's ssh (the ssh arguments are ignored),
    // joining n2's socket.
    void relayAsSsh() const;
    // ---- links served by a connection process
    // n2's kranpipe.sock, whose clients each get a connection process (the
    // one that prepares a client's stream socket for raw hand-overs).
    std::string n2PipeSocket() const;
    // relayAsSsh(), the relay joining n2PipeSocket(): the link is then
    // served on n2 as an ordinary client, raw streams included.
    void relayToConnectionAsSsh() const;
    // ---- end of links served by a connection process
    // ---- n1's setup and n2's state
    // Readies node as n1: its VE 1, whose agent user runs the links; every
    // start of n1's processes (the links' ssh, the pools' processes) for
    // real; the tests' operator vocabulary. The links still need their ssh:
    // relayAsSsh() or a test sshd. ready().
    bool prepareFirstNode(krasystest::SysRoot& node) const;
    // n2's accessers as its get_state tells a new client of its kracon.sock
    // (that client left out): each name with the busy processes of its pool
    // (0 without a pool). Empty when n2 did not answer.
    std::map<std::string, int> n2Accessers() const;
    // ---- end of n1's setup and n2's state

private:
    pid_t m_n2 = -1;
    int m_control = -1; // n2 lives until this closes
    std::string m_n2Socket;
};

} // namespace kratest
