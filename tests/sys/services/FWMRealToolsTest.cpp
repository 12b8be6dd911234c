// The VE firewall's chains with the real iptables (nft) run inside a
// fixture VE tree (VEToolRunner: private mounts and chroot) in a private
// network namespace, so the machine's own tables are never touched. The
// VE's iptables init script is a stand-in that saves the tables into the
// VE, where the test reads them. Root only.
#include "sys/support/AccountVE.h"
#include "sys/support/FirewallTestSupport.h"
#include "sys/support/PrivateRoot.h"
#include "sys/support/SysRoot.h"
#include "sys/support/VEToolRunner.h"

#include "common/ErrorMessage.h"
#include "support/TestSupport.h"
#include "sys/platform/VEExec.h"
#include "sys/services/FWM.h"

#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

using krasystest::firewallRule;
using krasystest::fixtureVE;
using krasystest::readVEFile;
using krasystest::runInSysRoot;
using krasystest::SysRoot;
using krasystest::VEToolRunner;

namespace {

const char kSaveScript[] = "#!/bin/sh\n"
                           "[ \"$1\" = save ] && exec iptables-save > /etc/iptables.saved\n";

std::string unavailable()
{
    std::string reason = krasystest::privateMountsUnavailable();
    if (!reason.empty())
        return reason;
    if (access("/usr/sbin/iptables-nft", X_OK) != 0 ||
        access("/usr/sbin/iptables-nft-save", X_OK) != 0)
        return "no iptables-nft on this machine";
    pid_t child = fork();
    if (child == 0)
        _exit(unshare(CLONE_NEWNET) == 0 ? 0 : 1);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || status != 0)
        return "no private network namespace here";
    return std::string();
}

// VE 101 whose iptables are the node's nft programs, with the save stand-in.
void prepareFirewallVE(SysRoot& node)
{
    node.addVE(101);
    std::string root = node.veRoot(101);
    VEToolRunner::prepareVETree(root);
    for (const char* dir : {"/etc", "/etc/alternatives", "/etc/init.d"})
        ::mkdir((root + dir).c_str(), 0755);
    ASSERT_EQ(::symlink("/usr/sbin/iptables-nft", (root + "/etc/alternatives/iptables").c_str()),
              0);
    ASSERT_EQ(::symlink("/usr/sbin/iptables-nft-save",
                        (root + "/etc/alternatives/iptables-save").c_str()),
              0);
    ASSERT_TRUE(kratest::writeFile(root + "/etc/init.d/iptables", kSaveScript, 0755));
}

// The filter table's policies and rules as the VE last saved them.
std::vector<std::string> savedTables(SysRoot& node)
{
    std::istringstream in(readVEFile(node, 101, "/etc/iptables.saved"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && (line[0] == ':' || line[0] == '-'))
            lines.push_back(line.substr(0, line.find(" [")));
    return lines;
}

// A command of the test's own inside the VE: its wait status.
int iptables(const KRAVECore& ve, std::vector<const char*> words)
{
    words.insert(words.begin(), "iptables");
    words.push_back(nullptr);
    VEExec runner(&ve, 8192);
    return runner.execWithError(words.data(), 0, 100000);
}

TEST(FWMRealTools, ChainsRulesAndPoliciesInAPrivateNetwork)
{
    std::string reason = unavailable();
    if (!reason.empty())
        GTEST_SKIP() << reason;
    EXPECT_EQ(runInSysRoot([](SysRoot& node) {
                  ASSERT_TRUE(krasystest::enterPrivateMounts());
                  ASSERT_EQ(unshare(CLONE_NEWNET), 0);
                  prepareFirewallVE(node);
                  VEToolRunner tools;
                  auto ve = fixtureVE(node, 101);
                  FWM fwm(*ve);
                  ASSERT_EQ(fwm.init(), 0);

                  // The ICMP accept stands before the jump in each built-in chain.
                  ASSERT_EQ(fwm.initChains(), 0) << getErrorMessage();
                  ASSERT_EQ(fwm.save(0), 0);
                  const std::vector<std::string> off = {":INPUT ACCEPT",
                                                        ":FORWARD ACCEPT",
                                                        ":OUTPUT ACCEPT",
                                                        ":KR_FORWARD -",
                                                        ":KR_INPUT -",
                                                        ":KR_OUTPUT -",
                                                        "-A INPUT -p icmp -j ACCEPT",
                                                        "-A INPUT -j KR_INPUT",
                                                        "-A FORWARD -p icmp -j ACCEPT",
                                                        "-A FORWARD -j KR_FORWARD",
                                                        "-A OUTPUT -p icmp -j ACCEPT",
                                                        "-A OUTPUT -j KR_OUTPUT"};
                  EXPECT_EQ(savedTables(node), off);

                  // Rules in order, policies DROP; a rule kept off and not in
                  // its chain counts as removed.
                  FWRule web = firewallRule("web", 1);
                  web.destinationPorts = {80, -1};
                  FWRule dns = firewallRule("dns", 1, "KR_OUTPUT");
                  dns.protocol = "udp";
                  dns.destinationAddress = {"10.0.0.0", "8"};
                  dns.destinationPorts = {53, -1};
                  EXPECT_EQ(fwm.set(web), 0) << getErrorMessage();
                  EXPECT_EQ(fwm.set(firewallRule("kept off", 0)), 0) << getErrorMessage();
                  EXPECT_EQ(fwm.set(dns), 0) << getErrorMessage();
                  EXPECT_EQ(fwm.enable(1), 0) << getErrorMessage();
                  const std::vector<std::string> on = {
                      ":INPUT DROP",
                      ":FORWARD DROP",
                      ":OUTPUT DROP",
                      ":KR_FORWARD -",
                      ":KR_INPUT -",
                      ":KR_OUTPUT -",
                      "-A INPUT -p icmp -j ACCEPT",
                      "-A INPUT -j KR_INPUT",
                      "-A FORWARD -p icmp -j ACCEPT",
                      "-A FORWARD -j KR_FORWARD",
                      "-A OUTPUT -p icmp -j ACCEPT",
                      "-A OUTPUT -j KR_OUTPUT",
                      "-A KR_INPUT -p tcp -m tcp --dport 80 -j ACCEPT",
                      "-A KR_OUTPUT -d 10.0.0.0/8 -p udp -m udp --dport 53 -j ACCEPT"};
                  EXPECT_EQ(savedTables(node), on);
                  int enabled = -1;
                  EXPECT_EQ(fwm.isEnabled(&enabled), 0);
                  EXPECT_EQ(enabled, 1);
                  size_t before = tools.starts.size();
                  EXPECT_EQ(fwm.enable(0), 0);
                  EXPECT_EQ(tools.starts.size(), before + 1); // the listing only

                  // Chains taken away behind the firewall's back come back.
                  EXPECT_EQ(iptables(*ve, {"-D", "INPUT", "-j", "KR_INPUT"}), 0);
                  EXPECT_EQ(iptables(*ve, {"-F", "KR_INPUT"}), 0);
                  EXPECT_EQ(iptables(*ve, {"-X", "KR_INPUT"}), 0);
                  EXPECT_EQ(fwm.enable(1), 0) << getErrorMessage();
                  EXPECT_EQ(savedTables(node), on);

                  // A new rule the list cannot hold never reaches the tool.
                  FWRule icmp = firewallRule("ping", 1);
                  icmp.protocol = "icmp";
                  FWRule log = firewallRule("log", 1);
                  log.policy = "LOG";
                  before = tools.starts.size();
                  EXPECT_EQ(fwm.set(icmp), -9);
                  EXPECT_EQ(fwm.set(log), -9);
                  EXPECT_EQ(tools.starts.size(), before);
                  EXPECT_EQ(savedTables(node), on);

                  // A rule the tool refuses (an interface name too long):
                  // switched off, the list kept, its name the error text.
                  FWRule bad = firewallRule("100% %s refused", 1);
                  bad.inputInterface = "an-interface-name-too-long";
                  fwm.getConfig()->rules().push_back(bad);
                  EXPECT_EQ(fwm.enable(1), -4);
                  EXPECT_EQ(std::string(getErrorMessage()), "100% %s refused");
                  EXPECT_EQ(fwm.getConfig()->rules().size(), 4u);
                  EXPECT_EQ(fwm.isEnabled(&enabled), 0);
                  EXPECT_EQ(enabled, 0);
                  EXPECT_EQ(savedTables(node), off);

                  // Off by disable: the list emptied, the rules file too.
                  EXPECT_EQ(fwm.disable(), 0) << getErrorMessage();
                  EXPECT_EQ(fwm.saveConfig(), 0);
                  EXPECT_EQ(readVEFile(node, 101, "/etc/fwm.conf"), "");
                  EXPECT_EQ(savedTables(node), off);
              }),
              0);
}

} // namespace
