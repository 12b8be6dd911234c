/*
 * Starts a test sshd that n1's links reach n2 through. It first checks for root and the ssh
 * programs, then moves this process into a private network namespace with loopback up. It makes an
 * RSA key for the agent user of VE 1 and adds that user to copies of the host's login files. Every
 * session is forced to run the relay joined to the given socket, and start returns an empty string
 * on success or else the reason.
 */
#include "runtime/support/TwoNodesSshd.h"

#include "sys/support/SysRoot.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace kratest {

namespace {

// A fresh network namespace has lo down: this reads its flags, adds IFF_UP and writes them back,
// giving false if the socket or either ioctl fails.
bool loopbackUp()
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct ifreq request {};
    strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP;
    up = up && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    if (fd >= 0)
        close(fd);
    return up;
}

} // namespace

std::string TwoNodesSshd::start(krasystest::SysRoot& node, const std::string& socket)
{
    if (geteuid() != 0 || access("/usr/sbin/sshd", X_OK) != 0 || access("/usr/bin/ssh", X_OK) != 0)
        return "needs root, sshd and ssh";
    if (unshare(CLONE_NEWNET) != 0 || !loopbackUp())
        return "no private network namespace";
    setenv("PATH", kSystemPath, 1);
    identity = node.veRoot(1) + "/home/kragent0/.ssh/id_rsa";
    std::filesystem::create_directories(node.veRoot(1) + "/home/kragent0/.ssh");
    std::string failed = sshtest::runAndWait({"ssh-keygen", "-q", "-N", "", "-t", "rsa", "-f", identity});
    if (!failed.empty())
        return failed;
    // The agent user shares root's uid here, so that the relay it runs may
    // join n2's sockets.
    logins.passwd = readFile("/etc/passwd") + "kragent0:x:0:0::/:/bin/sh\n";
    logins.group = readFile("/etc/group");
    logins.shadow = readFile("/etc/shadow") + "kragent0:*:20000:0:99999:7:::\n";
    logins.forceCommand = {KRA_TEST_RELAY, socket};
    server.reset(new sshtest::TestSshd(dir));
    server->usePort(22);
    return server->start(readFile(identity + ".pub"), logins);
}

} // namespace kratest
