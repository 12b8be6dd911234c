// n1's links to n2 through the real ssh, for the two-node tests that run it
// where they can: a test sshd on port 22 of a private loopback whose forced
// command is the relay joining one of n2's sockets. Apart from TwoNodes,
// since the sshd fixture needs the connection tests' peer program.
#pragma once

#include "connection/SshTestSupport.h"
#include "support/TestSupport.h"

#include <memory>
#include <string>

namespace krasystest {
class SysRoot;
}

namespace kratest {

struct TwoNodesSshd {
    // Enters a network namespace of its own (this process), makes a key
    // for the agent user of node's VE 1 (n1's links log in with it) and
    // starts the server, every session running the relay joined to socket
    // (n2's kracon.sock or kranpipe.sock). "" when the server runs, else
    // why not: it needs root, sshd and ssh.
    std::string start(krasystest::SysRoot& node, const std::string& socket);

    TempDir dir; // the server's files; outlives the server
    std::unique_ptr<sshtest::TestSshd> server;
    std::string identity; // the agent user's private key
    sshtest::TestSshd::Logins logins;
};

} // namespace kratest
