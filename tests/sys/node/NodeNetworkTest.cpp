// The node's network description with the real interface requests, in a
// child of its own network, mount and host-name namespaces (root only; the
// test skips with its reason elsewhere, and where neither dummy nor bridge
// links can be made): forty dummy interfaces with
// addresses beside the loopback, one of them down; counters from a fixture
// /proc/net/dev; name servers from a fixture resolv.conf bound over the
// real one; the gateway from a scripted "route -n".
#include "sys/support/SysRoot.h"

#include "common/HWExec.h"
#include "lib/clients-ve/KRANetwork.h"
#include "support/TestSupport.h"
#include "sys/internal/PlatformPaths.h"
#include "sys/node/KRAHWMSystem.h"
#include "sys/platform/NodeUtils.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>

using krasystest::runInSysRoot;
using krasystest::SysRoot;
using Answer = kratest::ScriptedChildRunner::Answer;

namespace {

// The interfaces n00 to n39; the checks expect one more for the loopback.
const int kDummies = 40;
const int kNamespaces = CLONE_NEWNET | CLONE_NEWNS | CLONE_NEWUTS;

// Why the namespaces cannot be made here; empty when they can.
std::string namespaceRefusal()
{
    // Creating namespaces needs root, so the probe is not even tried without it.
    if (geteuid() != 0)
        return "new network namespaces need root";
    // The probe runs in a forked child so that unshare and the link it creates stay out of the
    // test process. The child exits 1 when unshare is refused, 0 when a dummy or bridge link can
    // be made, and 2 when neither can.
    pid_t child = fork();
    if (child == 0) {
        if (unshare(kNamespaces) != 0)
            _exit(1);
        // Dummy links are tried first, then bridges, matching the fallback order the test uses.
        for (const char* type : {"dummy", "bridge"}) {
            const char* argv[] = {"ip", "link", "add", "probe0", "type", type, nullptr};
            HWExec ip;
            if (ip.execf(argv) == 0)
                _exit(0);
        }
        _exit(2);
    }
    // A failed fork, a failed wait or a child that did not exit normally are all one refusal, so
    // the test skips rather than guessing.
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return "the namespace probe did not end";
    if (WEXITSTATUS(status) == 1)
        return "unshare of the network, mount and UTS namespaces is refused here";
    if (WEXITSTATUS(status) != 0)
        return "neither dummy nor bridge links can be made here (ip from iproute2 and the "
               "kernel's drivers)";
    return "";
}

// A zero-padded two-digit name: 7 gives "n07" and 39 gives "n39". It holds for indexes 0 to 99.
std::string dummy(int i)
{
    return "n" + std::to_string(i / 10) + std::to_string(i % 10);
}

// The interfaces through the real "ip -batch": dummy links, or bridges
// where the kernel has no dummy driver; the last one is left down. The
// ip status, 0 when they are made.
int makeInterfaces(SysRoot& node, const std::string& type)
{
    std::string batch = "link set lo up\n";
    for (int i = 0; i < kDummies; ++i) {
        batch += "link add " + dummy(i) + " type " + type + "\n";
        batch += "addr add 10.1." + std::to_string(i) + ".1/24 dev " + dummy(i) + "\n";
        if (i + 1 < kDummies)
            batch += "link set " + dummy(i) + " up\n";
    }
    // The batch file lives under the node root, so it goes away with the rest of the tree.
    std::string file = node.path() + "/ip.batch";
    if (!kratest::writeFile(file, batch))
        return -1;
    // The scripted answer is marked handOver, so this start goes to the real ip, unlike the
    // scripted route answers.
    Answer real;
    real.handOver = true;
    node.tools.script(real);
    const char* argv[] = {"ip", "-batch", file.c_str(), nullptr};
    HWExec ip;
    // The exit status of ip; the caller retries with bridges when it is not 0.
    return ip.execf(argv);
}

void enterNamespaces(SysRoot& node)
{
    // The interfaces, the bind mount and the host name made below stay inside these new
    // namespaces.
    ASSERT_EQ(unshare(kNamespaces), 0) << strerror(errno);
    // Marking every mount private keeps the bind mount over /etc/resolv.conf from spreading back
    // to the mounts outside the new namespace.
    ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << strerror(errno);
    std::string resolv = node.path() + "/resolv.conf";
    // The search line sits between the two name servers; the checks expect only the two addresses,
    // in file order.
    ASSERT_TRUE(kratest::writeFile(resolv, "nameserver 192.0.2.53\nsearch example\n"
                                           "nameserver 198.51.100.7\n"));
    ASSERT_EQ(mount(resolv.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr), 0)
        << strerror(errno);
    // 13 is the length of "hwm-test-node", the host name expected from getNetwork.
    ASSERT_EQ(sethostname("hwm-test-node", 13), 0);
}

// The lines vary on purpose. lo is indented, n00 has no indent, "n01:5" has no space after the
// colon and n02 has only two numbers. n02 and n07, which has no line at all, are expected to
// report zero counters.
const char kNetDev[] =
    "Inter-|   Receive                                                |  Transmit\n"
    " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs "
    "drop fifo colls carrier compressed\n"
    "    lo: 100 2 0 0 0 0 0 0 100 2 0 0 0 0 0 0\n"
    "n00: 1000 10 0 0 0 0 0 0 2000 20 0 0 0 0 0 0\n"
    "   n01:5 1 0 0 0 0 0 0 7 3 0 0 0 0 0 0\n"
    "  n02: 1 2\n";

const char kRoutes[] = "Kernel IP routing table\n"
                       "Destination Gateway Genmask Flags Metric Ref Use Iface\n"
                       "0.0.0.0 10.1.0.254 0.0.0.0 UGH 0 0 0 n00\n"
                       "10.1.0.0 0.0.0.0 255.255.255.0 U 0 0 0 n00\n"
                       "0.0.0.0 10.1.1.254 0.0.0.0 UG 0 0 0 n01\n"
                       "0.0.0.0 10.1.2.254 0.0.0.0 UG 0 0 0 n02\n";

// The status is stored as given, unlike exited in the other files, so callers pass a wait status
// such as 1 << 8 for exit 1.
Answer routes(const std::string& out, int status = 0, int execError = 0)
{
    Answer answer;
    answer.out = out;
    answer.status = status;
    answer.execError = execError;
    return answer;
}

// Expects 41 interfaces, each with exactly one address and a unique name. Flag bit 1, the up bit,
// is expected set on all but n39. The counters must match the fixture.
void checkInterfaces(const KRANetwork& net)
{
    ASSERT_EQ(net.interfaces.size(), size_t(kDummies + 1));
    std::map<std::string, KRAInterface> byName;
    for (const KRAInterface& face : net.interfaces) {
        ASSERT_EQ(face.ips.size(), 1u) << face.name;
        byName[face.name] = face;
    }
    // A duplicate name would collapse in the map and leave fewer than 41 entries.
    ASSERT_EQ(byName.size(), size_t(kDummies + 1));
    EXPECT_EQ(byName["lo"].ips[0], "127.0.0.1");
    EXPECT_EQ(byName["lo"].flags & 1, 1u);
    EXPECT_EQ(byName["lo"].transfer.input.bytes, 100);
    for (int i = 0; i < kDummies; ++i) {
        const KRAInterface& face = byName[dummy(i)];
        EXPECT_EQ(face.ips[0], "10.1." + std::to_string(i) + ".1");
        EXPECT_EQ(face.flags & 1, i + 1 < kDummies ? 1u : 0u) << face.name;
    }
    const KRANetTransfer& n00 = byName["n00"].transfer;
    EXPECT_EQ(n00.input.bytes, 1000);
    EXPECT_EQ(n00.input.packets, 10);
    EXPECT_EQ(n00.output.bytes, 2000);
    EXPECT_EQ(n00.output.packets, 20);
    const KRANetTransfer& n01 = byName["n01"].transfer;
    EXPECT_EQ(n01.input.bytes, 5);
    EXPECT_EQ(n01.output.packets, 3);
    // n02's short line and n07's missing line must both leave zero counters, not garbage.
    for (const char* zero : {"n02", "n07"}) {
        EXPECT_EQ(byName[zero].transfer.input.bytes, 0) << zero;
        EXPECT_EQ(byName[zero].transfer.output.packets, 0) << zero;
    }
}

TEST(NodeNetwork, InterfacesNameServersAndGateway)
{
    std::string refusal = namespaceRefusal();
    if (!refusal.empty())
        GTEST_SKIP() << refusal;
    EXPECT_EQ(0, runInSysRoot([](SysRoot& node) {
                  enterNamespaces(node);
                  // The kernel may have no dummy driver; bridges carry the same addresses and up
                  // states.
                  if (makeInterfaces(node, "dummy") != 0) {
                      ASSERT_EQ(makeInterfaces(node, "bridge"), 0);
                  }
                  // The fixture sits at the platform's path under the node root; its directories
                  // must exist before the file is written.
                  ASSERT_EQ(mkDeepDir((node.path() + krasys_paths::kNetDev).c_str(), 0755, 1), 0);
                  ASSERT_TRUE(kratest::writeFile(node.path() + krasys_paths::kNetDev, kNetDev));

                  // The scripted "route -n" output for the first getNetwork call.
                  node.tools.script(routes(kRoutes));
                  KRANetwork net;
                  ASSERT_EQ(KRAHWMSystem::getHWM()->getNetwork(&net), 0);
                  checkInterfaces(net);
                  EXPECT_EQ(net.nameservers,
                            (std::vector<std::string>{"192.0.2.53", "198.51.100.7"}));
                  EXPECT_EQ(net.hostname, "hwm-test-node");
                  EXPECT_EQ(net.defaultGateway, "10.1.1.254");
                  EXPECT_EQ(node.tools.starts.back().argv,
                            (std::vector<std::string>{"route", "-n"}));

                  // A route table with no UG default gives success with an empty gateway. An exit
                  // of 1 or a route that cannot start gives -5. In every case the interfaces are
                  // still expected in full.
                  struct Case {
                      const char* name;
                      Answer answer;
                      int result;
                  } cases[] = {
                      {"UGH and U only", routes("0.0.0.0 10.1.0.254 0.0.0.0 UGH 0 0 0 n00\n"
                                                "10.1.0.0 0.0.0.0 255.255.255.0 U 0 0 0 n00\n"),
                       0},
                      {"exit 1", routes(kRoutes, 1 << 8), -5},
                      {"not started", routes("", 0, ENOENT), -5},
                  };
                  for (const Case& c : cases) {
                      SCOPED_TRACE(c.name);
                      node.tools.script(c.answer);
                      KRANetwork other;
                      EXPECT_EQ(KRAHWMSystem::getHWM()->getNetwork(&other), c.result);
                      // The interfaces are filled even when reading the routes fails.
                      EXPECT_EQ(other.interfaces.size(), size_t(kDummies + 1));
                      if (c.result == 0) {
                          EXPECT_EQ(other.defaultGateway, "");
                      }
                  }
              }));
}

} // namespace
