// The VE firewall's chains on scripted iptables answers: the vectors of
// each operation in their order, the three outcomes of a command, the
// listing's policy line, and the rules that must never reach the tool.
#include "sys/support/AccountVE.h"
#include "sys/support/FirewallTestSupport.h"
#include "sys/support/SysRoot.h"
#include "sys/support/VEExecWords.h"

#include "common/ErrorMessage.h"
#include "sys/services/FWM.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

using krasystest::firewallRule;
using krasystest::fixtureVE;
using krasystest::runInSysRoot;
using krasystest::SysRoot;
using Answer = kratest::ScriptedChildRunner::Answer;

namespace {

// kRefused is the wait status of a command that exited normally with code 1, since the exit code
// sits in the status's second byte. kKilled is the wait status of a command killed by signal 9, so
// it never exited at all.
const int kRefused = 1 << 8;
const int kKilled = 9;
// These are the first lines of an "iptables -L INPUT" listing. In the tests, the INPUT policy DROP
// reads as the firewall being on, and ACCEPT as off.
const char kOff[] = "Chain INPUT (policy ACCEPT)\n";
const char kOn[] = "Chain INPUT (policy DROP)\n";

// A running VE 101 with an initialised firewall (no rules file) on a strict runner.
struct Firewall {
    // The constructor uses EXPECT rather than ASSERT, so a failed init() is reported but the test
    // body still runs.
    explicit Firewall(SysRoot& root) : node(root)
    {
        node.addVE(101);
        ve = fixtureVE(node, 101);
        fwm = std::make_unique<FWM>(*ve);
        EXPECT_EQ(fwm->init(), 0);
    }
    // The words run inside the VE since the last call, one string each.
    std::vector<std::string> ran()
    {
        // ran() walks node.tools.starts from index seen onward. It pulls the command words out of
        // each recorded argv with veexecWords and joins them with single spaces. It then moves
        // seen to the end, so each command is returned by exactly one call.
        std::vector<std::string> lines;
        for (size_t i = seen; i < node.tools.starts.size(); ++i) {
            std::string line;
            for (const std::string& word :
                 krasystest::veexecWords(node.tools.starts[i].argv).command)
                line += (line.empty() ? "" : " ") + word;
            lines.push_back(line);
        }
        seen = node.tools.starts.size();
        return lines;
    }
    // Each call scripts the answer for one more command: its wait status and its output. Tests
    // script answers in the same order the firewall runs its commands.
    void answer(int status, const std::string& out = std::string())
    {
        Answer made;
        made.status = status;
        made.out = out;
        node.tools.script(made);
    }
    // Scripts count answers with status 0 and no output.
    void succeed(int count)
    {
        for (int i = 0; i < count; ++i)
            answer(0);
    }
    // initChains on a working tool: 21 commands, then the listing.
    void chainsBuilt(const char* listing)
    {
        // The 21 commands are three chains times seven each: four removals and three creations, as
        // listed in kChainsBuilt. The extra answer is the output of the closing "-L INPUT".
        succeed(21);
        answer(0, listing);
    }

    // The SysRoot owns tools, where the commands are scripted and recorded.
    SysRoot& node;
    // The FWM is built on *ve, so ve is declared before fwm. This way it is destroyed after fwm.
    std::unique_ptr<KRAVECore> ve;
    std::unique_ptr<FWM> fwm;
    // This is the index in node.tools.starts of the first command ran() has not yet returned.
    size_t seen = 0;
};

// For each chain, in the order INPUT, OUTPUT, FORWARD, the old state is torn down first: flush,
// unhook the jump, unhook the ICMP accept, delete the chain. Then the chain is created and both
// hooks are inserted with -I. Because the ICMP accept is inserted last, it ends up above the jump.
const std::vector<std::string> kChainsBuilt = {
    "iptables -F KR_INPUT",
    "iptables -D INPUT -j KR_INPUT",
    "iptables -D INPUT -j ACCEPT --protocol icmp",
    "iptables -X KR_INPUT",
    "iptables -N KR_INPUT",
    "iptables -I INPUT -j KR_INPUT",
    "iptables -I INPUT -j ACCEPT --protocol icmp",
    "iptables -F KR_OUTPUT",
    "iptables -D OUTPUT -j KR_OUTPUT",
    "iptables -D OUTPUT -j ACCEPT --protocol icmp",
    "iptables -X KR_OUTPUT",
    "iptables -N KR_OUTPUT",
    "iptables -I OUTPUT -j KR_OUTPUT",
    "iptables -I OUTPUT -j ACCEPT --protocol icmp",
    "iptables -F KR_FORWARD",
    "iptables -D FORWARD -j KR_FORWARD",
    "iptables -D FORWARD -j ACCEPT --protocol icmp",
    "iptables -X KR_FORWARD",
    "iptables -N KR_FORWARD",
    "iptables -I FORWARD -j KR_FORWARD",
    "iptables -I FORWARD -j ACCEPT --protocol icmp",
    "iptables -L INPUT",
};

// These are the three flushes that open enable() and disable(), in chain order.
const std::vector<std::string> kFlushed = {"iptables -F KR_INPUT", "iptables -F KR_OUTPUT",
                                           "iptables -F KR_FORWARD"};

// The left operand is taken by value, so a + b + c keeps appending onto one growing copy.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Builds the three "-P" commands in INPUT, OUTPUT, FORWARD order, e.g. "iptables -P INPUT DROP".
std::vector<std::string> policies(const char* policy)
{
    std::vector<std::string> lines;
    for (const char* chain : {"INPUT", "OUTPUT", "FORWARD"})
        lines.push_back(std::string("iptables -P ") + chain + " " + policy);
    return lines;
}

// This is the VE's iptables init script asked to save; it runs after each change that succeeds.
const std::vector<std::string> kSave = {"/etc/init.d/iptables save active"};

TEST(FWM, InitChainsBuildsEachPairAndStopsAtTheFirstFailedCreation)
{
    EXPECT_EQ(runInSysRoot([](SysRoot& node) {
                  Firewall wall(node);
                  // The removals may fail: they only clear what was there.
                  wall.answer(kRefused);
                  // The four refused answers are the removals for KR_INPUT. The 17 successes are
                  // its three creations plus the 14 commands for OUTPUT and FORWARD.
                  wall.answer(kRefused);
                  wall.answer(kRefused);
                  wall.answer(kRefused);
                  wall.succeed(17);
                  wall.answer(0, kOff);
                  EXPECT_EQ(wall.fwm->initChains(), 0);
                  EXPECT_EQ(wall.ran(), kChainsBuilt);

                  // Five commands succeed: four removals and "-N KR_INPUT". The sixth, "-I INPUT
                  // -j KR_INPUT", is refused. That makes initChains return -14 having run six
                  // commands, with no listing.
                  wall.succeed(5);
                  wall.answer(kRefused); // the jump of INPUT
                  EXPECT_EQ(wall.fwm->initChains(), -14);
                  EXPECT_EQ(wall.ran().size(), 6u);
              }),
              0);
}

TEST(FWM, EnableAppliesTheRulesInOrderWithTheirOptions)
{
    EXPECT_EQ(runInSysRoot([](SysRoot& node) {
                  Firewall wall(node);
                  // This rule shows the option order the tool gets. --src carries "/8", and the
                  // empty mask leaves --destination bare. The port pair 1024, 65535 becomes
                  // "1024:65535", while a second port of -1 means a single port, 80.
                  FWRule web = firewallRule("web", 1);
                  web.sourceAddress = {"10.0.0.0", "8"};
                  web.destinationAddress = {"192.168.0.1", ""};
                  web.sourcePorts = {1024, 65535};
                  web.destinationPorts = {80, -1};
                  web.inputInterface = "venet0";
                  web.outputInterface = "eth0";
                  // A rule with allowed 0 is sent as "-D". Protocol and policy not set show up as
                  // tcp and, for web, ACCEPT.
                  FWRule mail = firewallRule("mail", 0, "KR_OUTPUT");
                  mail.policy = "DROP";
                  wall.fwm->getConfig()->rules() = {web, mail};
                  // The listing reports ACCEPT (off), so enable(0) goes ahead: three flushes, web
                  // appended, mail's refused delete, three DROP policies, one save.
                  wall.answer(0, kOff);
                  wall.succeed(3);
                  wall.answer(0);
                  wall.answer(kRefused); // "-D" of a rule not in its chain: done
                  wall.succeed(4);
                  EXPECT_EQ(wall.fwm->enable(0), 0);
                  EXPECT_EQ(wall.ran(),
                            (std::vector<std::string>{"iptables -L INPUT"} + kFlushed +
                             std::vector<std::string>{
                                 "iptables -A KR_INPUT -j ACCEPT --protocol tcp --src "
                                 "10.0.0.0/8 --destination 192.168.0.1 --source-port "
                                 "1024:65535 --destination-port 80 --in-interface venet0 "
                                 "--out-interface eth0",
                                 "iptables -D KR_OUTPUT -j DROP --protocol tcp"} +
                             policies("DROP") + kSave));

                  // On already: enable(0) only asks.
                  wall.answer(0, kOn);
                  EXPECT_EQ(wall.fwm->enable(0), 0);
                  EXPECT_EQ(wall.ran(), std::vector<std::string>{"iptables -L INPUT"});
              }),
              0);
}

TEST(FWM, RefusedFlushRebuildsTheChainsOnce)
{
    EXPECT_EQ(runInSysRoot([](SysRoot& node) {
                  Firewall wall(node);
                  wall.fwm->getConfig()->rules() = {firewallRule("web", 1)};
                  // The listing shows DROP, yet enable(1) still flushes and applies. Refusing "-F
                  // KR_INPUT" brings in a full initChains (22 commands). After that comes the
                  // rest: 3 flushes, 1 rule, 3 policies, 1 save.
                  wall.answer(0, kOn);
                  wall.answer(kRefused); // "-F KR_INPUT": the chain is gone
                  wall.chainsBuilt(kOn);
                  wall.succeed(3 + 1 + 3 + 1);
                  EXPECT_EQ(wall.fwm->enable(1), 0);
                  // The rebuild inside enable does not apply the rules a second time.
                  EXPECT_EQ(wall.ran(),
                            (std::vector<std::string>{"iptables -L INPUT", "iptables -F KR_INPUT"} +
                             kChainsBuilt + kFlushed +
                             std::vector<std::string>{"iptables -A KR_INPUT -j ACCEPT "
                                                      "--protocol tcp"} +
                             policies("DROP") + kSave));
              }),
              0);
}

TEST(FWM, ARefusedRuleSwitchesTheFirewallOffAndKeepsTheList)
{
    EXPECT_EQ(runInSysRoot([](SysRoot& node) {
                  Firewall wall(node);
                  // The rule's name has printf directives in it. The error message must come back
                  // as the same text, unchanged.
                  FWRule bad = firewallRule("50% off %s%n", 1);
                  wall.fwm->getConfig()->rules() = {firewallRule("web", 1), bad};
                  // Here is what is scripted. The listing and three flushes succeed, then web's
                  // append. The bad rule is refused with the tool's message. Chains are rebuilt
                  // once. One more command is refused. Seven succeed after that, and only those
                  // seven are checked: flushes, ACCEPT policies, save.
                  wall.answer(0, kOff);
                  wall.succeed(3 + 1);
                  wall.answer(kRefused, "iptables: No chain/target/match by that name.\n");
                  wall.chainsBuilt(kOff);
                  wall.answer(kRefused);
                  wall.succeed(3 + 3 + 1);
                  EXPECT_EQ(wall.fwm->enable(1), -4);
                  EXPECT_EQ(std::string(getErrorMessage()), "50% off %s%n");
                  EXPECT_EQ(wall.fwm->getConfig()->rules().size(), 2u);
                  std::vector<std::string> ran = wall.ran();
                  std::vector<std::string> tail(ran.end() - 7, ran.end());
                  EXPECT_EQ(tail, kFlushed + policies("ACCEPT") + kSave);

                  // disable on its own empties the list.
                  wall.answer(0, kOff);
                  wall.succeed(3 + 1 + 3 + 1);
                  EXPECT_EQ(wall.fwm->disable(), 0);
                  EXPECT_EQ(wall.ran(), std::vector<std::string>{"iptables -L INPUT"} + kFlushed +
                                            kSave + policies("ACCEPT") + kSave);
                  EXPECT_TRUE(wall.fwm->getConfig()->rules().empty());
                  // With the list emptied, the rules file written by saveConfig is empty.
                  EXPECT_EQ(wall.fwm->saveConfig(), 0);
                  EXPECT_EQ(krasystest::readVEFile(node, 101, "/etc/fwm.conf"), "");
              }),
              0);
}

TEST(FWM, SetAndDelReachTheToolOnlyForRulesTheListCanHold)
{
    EXPECT_EQ(
        runInSysRoot([](SysRoot& node) {
            Firewall wall(node);
            FWRule icmp = firewallRule("ping", 1);
            icmp.protocol = "icmp";
            FWRule log = firewallRule("log", 1);
            log.policy = "LOG";
            // Both an icmp rule and a LOG policy are rejected with -9 before any command runs.
            EXPECT_EQ(wall.fwm->set(icmp), -9);
            EXPECT_EQ(wall.fwm->set(log), -9);
            EXPECT_TRUE(wall.ran().empty());

            wall.succeed(2);
            EXPECT_EQ(wall.fwm->set(firewallRule("web", 1)), 0);
            EXPECT_EQ(wall.ran(),
                      std::vector<std::string>{"iptables -A KR_INPUT -j ACCEPT --protocol tcp"} +
                          kSave);
            // Switched off in the list: taken out of its chain.
            wall.succeed(2);
            EXPECT_EQ(wall.fwm->set(firewallRule("web", 0)), 0);
            EXPECT_EQ(wall.ran(),
                      std::vector<std::string>{"iptables -D KR_INPUT -j ACCEPT --protocol tcp"} +
                          kSave);
            // Kept with allowed 0: removed from the list without the tool.
            wall.succeed(1);
            // web is listed with allowed 0 at this point. Deleting it runs only the save, and a
            // second del finds no such rule, giving -10.
            EXPECT_EQ(wall.fwm->del(firewallRule("web", 1)), 0);
            EXPECT_EQ(wall.ran(), kSave);
            EXPECT_EQ(wall.fwm->del(firewallRule("web", 1)), -10);

            // A removal the tool does not carry out keeps the rule listed.
            wall.succeed(2);
            EXPECT_EQ(wall.fwm->set(firewallRule("mail", 1)), 0);
            wall.ran();
            // The "-D" is killed instead of exiting. del returns -4 with the rule's name as the
            // message, and leaves the rule in the list.
            wall.answer(kKilled);
            EXPECT_EQ(wall.fwm->del(firewallRule("mail", 1)), -4);
            EXPECT_EQ(std::string(getErrorMessage()), "mail");
            EXPECT_EQ(wall.fwm->getConfig()->rules().size(), 1u);
            EXPECT_EQ(wall.ran(),
                      std::vector<std::string>{"iptables -D KR_INPUT -j ACCEPT --protocol tcp"});
            // A refused save.
            wall.answer(0);
            wall.answer(kRefused);
            EXPECT_EQ(wall.fwm->del(firewallRule("mail", 1)), -15);
        }),
        0);
}

TEST(FWM, ListingsFirstLineTellsThePolicy)
{
    EXPECT_EQ(runInSysRoot([](SysRoot& node) {
                  Firewall wall(node);
                  // Each case holds the listing output, the wait status, the exec error, what
                  // isEnabled should return, and the value it should leave in on. For the failing
                  // cases, on stays at its starting -1.
                  struct Case {
                      const char* out;
                      int status;
                      int execError;
                      int result;
                      int on;
                  } cases[] = {
                      {kOn, 0, 0, 0, 1},
                      {kOff, 0, 0, 0, 0},
                      {"Chain INPUT (policy DROP 0 packets, 0 bytes)\n", 0, 0, 0, 1},
                      {"target     prot opt source\n", 0, 0, -7, -1},
                      {"", 0, 0, -7, -1},
                      {"iptables: not permitted\n", kRefused, 0, -8, -1},
                      {"", 0, 2, -8, -1},
                  };
                  for (const auto& each : cases) {
                      Answer made;
                      made.out = each.out;
                      made.status = each.status;
                      made.execError = each.execError;
                      node.tools.script(made);
                      int on = -1;
                      EXPECT_EQ(wall.fwm->isEnabled(&on), each.result) << each.out;
                      EXPECT_EQ(on, each.on) << each.out;
                  }
              }),
              0);
}

TEST(FWM, NothingRunsBeforeInitOrForAStoppedVE)
{
    EXPECT_EQ(runInSysRoot([](SysRoot& node) {
                  // This fixture VE is the one the test treats as stopped. FWM is never
                  // initialised on it.
                  node.addVE(102, "", 7);
                  auto stopped = fixtureVE(node, 102);
                  FWM fwm(*stopped);
                  int on = 0;
                  // Without init, each public call returns -1, and init itself fails with -2 for
                  // this VE.
                  EXPECT_EQ(fwm.enable(1), -1);
                  EXPECT_EQ(fwm.disable(), -1);
                  EXPECT_EQ(fwm.isEnabled(&on), -1);
                  EXPECT_EQ(fwm.set(firewallRule("web", 1)), -1);
                  EXPECT_EQ(fwm.del(firewallRule("web", 1)), -1);
                  EXPECT_EQ(fwm.clear(), -1);
                  EXPECT_EQ(fwm.saveConfig(), -1);
                  EXPECT_EQ(fwm.init(), -2);
                  // Every command is abnormal: none starts.
                  EXPECT_EQ(fwm.setRule(firewallRule("web", 1)), -1);
                  EXPECT_EQ(fwm.setChain(req_clear, "KR_INPUT"), -1);
                  EXPECT_EQ(fwm.clearChains(), -1);
                  EXPECT_EQ(fwm.initChains(), -14);
                  EXPECT_EQ(fwm.save(0), -15);
                  EXPECT_TRUE(node.tools.starts.empty());
              }),
              0);
}

} // namespace
