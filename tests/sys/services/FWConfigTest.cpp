// The VE firewall's rules file: the reader's cases as one table, round
// trips through the VE's "/etc/fwm.conf", the partial save of an unreadable
// file, and the files and links that must never be read or written.
#include "sys/support/AccountVE.h"
#include "sys/support/FirewallTestSupport.h"
#include "sys/support/PrivateRoot.h"
#include "sys/support/SysRoot.h"

#include "support/HostLocale.h"
#include "support/TestSupport.h"
#include "sys/services/FWConfig.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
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
using krasystest::writeVEFile;
using krasystest::writtenRules;

namespace {

// Rule text in the writer's order: chain, allowed, protocol, policy, name, then optional fields,
// with an empty line closing the rule.
const char kWeb[] = "%chain KR_INPUT\n%allowed 1\n%protocol tcp\n%policy ACCEPT\n%name web\n"
                    "%dstport 80\n\n";
// A second rule without ports, used to see whether rules after a good or bad one are kept.
const char kMail[] = "%chain KR_OUTPUT\n%allowed 0\n%protocol udp\n%policy DROP\n%name mail\n\n";

// What reading the text gives: the rules as the writer puts them, and
// whether the reading ended at the file's end (else at a failure).
std::string readBack(const std::string& text, bool* atEnd)
{
    // atEnd is set only when extraction stopped at the end of input without a stream error; the
    // rules read before a failure are still returned.
    std::istringstream in(text);
    std::vector<FWRule> rules;
    FWRule read;
    while (in >> read)
        rules.push_back(read);
    *atEnd = in.eof() && !in.bad();
    // Going back through writtenRules lets the cases compare text with text instead of field by
    // field.
    return writtenRules(rules);
}

TEST(FWRule, WriterPutsKeywordsInOrderAndTheReaderTakesThemBack)
{
    FWRule full = firewallRule("all fields", 7, "KR_FORWARD");
    full.policy = "REJECT";
    full.protocol = "udp";
    full.inputInterface = "eth0";
    full.outputInterface = "venet0";
    full.sourceAddress = {"10.0.0.0", "8"};
    // An empty mask is written as the address alone, with no slash.
    full.destinationAddress = {"192.168.1.1", ""};
    full.sourcePorts = {1000, 2000};
    // A last port of -1 marks a single port, written as "53" with no colon.
    full.destinationPorts = {53, -1};
    std::string text = writtenRules({full});
    EXPECT_EQ(text, "%chain KR_FORWARD\n%allowed 7\n%protocol udp\n%policy REJECT\n"
                    "%name all fields\n%iniface eth0\n%outiface venet0\n%srcaddr 10.0.0.0/8\n"
                    "%dstaddr 192.168.1.1\n%srcport 1000:2000\n%dstport 53\n\n");
    std::istringstream in(text);
    FWRule read;
    ASSERT_TRUE(in >> read);
    // operator== compares identity only, so the later checks look at single fields directly.
    EXPECT_TRUE(read == full);
    EXPECT_EQ(read.allowed, 7);
    EXPECT_EQ(read.sourcePorts.last, 2000);
    // Fields written without a range or mask come back as -1 and an empty string.
    EXPECT_EQ(read.destinationPorts.last, -1);
    EXPECT_EQ(read.destinationAddress.mask, "");
}

TEST(FWRule, IdentityLeavesOutAllowedAndValidityNeedsTheKnownWords)
{
    // Identity leaves out allowed: the same name compares equal whatever allowed is, and another
    // name does not.
    EXPECT_TRUE(firewallRule("web", 1) == firewallRule("web", 0));
    EXPECT_FALSE(firewallRule("web", 1) == firewallRule("www", 1));
    EXPECT_TRUE(firewallRule("x", 0).isValid());
    // A negative allowed is invalid, as are the chain INPUT, protocol icmp and policy LOG.
    EXPECT_FALSE(firewallRule("x", -1).isValid());
    EXPECT_FALSE(firewallRule("x", 1, "INPUT").isValid());
    FWRule icmp = firewallRule("x", 1);
    icmp.protocol = "icmp";
    FWRule log = firewallRule("x", 1);
    log.policy = "LOG";
    EXPECT_FALSE(icmp.isValid());
    EXPECT_FALSE(log.isValid());
}

TEST(FWRule, ReaderCases)
{
    // The four lines every rule needs; the failing cases leave one out or give it an unknown word.
    const std::string header = "%chain KR_INPUT\n%allowed 1\n%protocol tcp\n%policy ACCEPT\n";
    // Notable rows: a text line inside a rule ends it, and a keyword read as a prefix turns
    // "%namexyz abc" into the name "xyz abc"; "%name " is 6 characters, so 1017 more make 1023 and
    // are read, while 1100 more fail.
    struct Case {
        const char* what;
        std::string text;
        std::string rules; // as written
        // Expected value of the readBack flag: false when reading stopped at a failure instead of
        // at the end of the text.
        bool atEnd;
    } cases[] = {
        {"empty file", "", "", true},
        {"only text lines", "# rules\nnothing here\n", "", true},
        {"extra empty lines after the last rule", std::string(kWeb) + "\n\n\n", kWeb, true},
        {"no line end after the last line", header + "%name web\n%dstport 80", kWeb, true},
        {"text lines between rules", std::string("x\n") + kWeb + "text\n" + kMail,
         std::string(kWeb) + kMail, true},
        {"a text line inside a rule ends it", header + "text\n%name late\n", header + "\n", false},
        {"chain INPUT",
         std::string(kWeb) + "%chain INPUT\n%allowed 1\n%protocol tcp\n"
                             "%policy ACCEPT\n",
         kWeb, false},
        {"protocol icmp", "%chain KR_INPUT\n%allowed 1\n%protocol icmp\n%policy ACCEPT\n", "",
         false},
        {"policy LOG", "%chain KR_INPUT\n%allowed 1\n%protocol tcp\n%policy LOG\n", "", false},
        {"no allowed line", "%chain KR_INPUT\n%protocol tcp\n%policy ACCEPT\n", "", false},
        {"address with a mask, address without, range and port",
         header + "%srcaddr 10.0.0.0/8\n%dstaddr 10.1.1.1\n%srcport 1000:2000\n%dstport 80\n",
         header + "%srcaddr 10.0.0.0/8\n%dstaddr 10.1.1.1\n%srcport 1000:2000\n%dstport 80\n\n",
         true},
        {"a keyword is a prefix", header + "%namexyz abc\n", header + "%name xyz abc\n\n", true},
        {"unknown keyword", header + "%comment hello\n", header + "\n", true},
        {"blanks only do not scan", "%chain KR_INPUT\n%allowed 1\n%name   \n", "", false},
        {"a scan failure of a valid rule is forgotten", header + "%dstport x\n%name after\n",
         header + "\n", false},
        {"allowed that does not scan", "%chain KR_INPUT\n%allowed x\n", "", false},
        {"allowed beyond int", header + "%allowed 99999999999\n", header + "\n", true},
        {"a line over 1023 characters", header + "%name " + std::string(1100, 'a') + "\n", "",
         false},
        {"a line of 1023 characters", header + "%name " + std::string(1017, 'a') + "\n",
         header + "%name " + std::string(1017, 'a') + "\n\n", true},
    };
    // Each row checks both the text read back and where reading stopped; the message names the
    // row.
    for (const Case& each : cases) {
        bool atEnd = false;
        EXPECT_EQ(readBack(each.text, &atEnd), each.rules) << each.what;
        EXPECT_EQ(atEnd, each.atEnd) << each.what;
    }
}

TEST(FWConfig, EditsFindRulesByIdentity)
{
    EXPECT_EQ(runInSysRoot([](SysRoot& node) {
                  node.addVE(101);
                  auto ve = fixtureVE(node, 101);
                  FWConfig config(*ve);
                  EXPECT_EQ(config.set(firewallRule("web", 1)), 0);
                  EXPECT_EQ(config.set(firewallRule("mail", 1)), 0);
                  // set with an identity already in the list replaces that rule in place instead
                  // of adding one.
                  EXPECT_EQ(config.set(firewallRule("web", 0)), 0); // only allowed changes
                  ASSERT_EQ(config.rules().size(), 2u);
                  EXPECT_EQ(config.rules()[0].allowed, 0);
                  // An invalid rule is refused with -9 and the list stays as it was.
                  EXPECT_EQ(config.set(firewallRule("bad", 1, "INPUT")), -9);
                  EXPECT_EQ(config.rules().size(), 2u);
                  // seek matches by identity even with allowed 5 and moves the cursor to that
                  // rule's index, here 1.
                  EXPECT_EQ(config.seek(firewallRule("mail", 5)), 0);
                  EXPECT_EQ(config.cursor(), 1u);
                  EXPECT_EQ(config.seek(firewallRule("none", 1)), -1);
                  // Deleting a rule that is not in the list answers -10.
                  EXPECT_EQ(config.del(firewallRule("none", 1)), -10);
                  EXPECT_EQ(config.del(firewallRule("web", 1)), 0);
                  EXPECT_EQ(writtenRules(config.rules()), writtenRules({firewallRule("mail", 1)}));
                  // clear empties the list in memory; the file is not written here.
                  EXPECT_EQ(config.clear(), 0);
                  EXPECT_TRUE(config.rules().empty());
              }),
              0);
}

// A name that ends its line early would write a rule line of its own: the
// rule named "x" then "%policy DROP" would read back as a DROP rule.
TEST(FWConfig, ALineBreakInANameNeverBecomesARuleLine)
{
    EXPECT_EQ(runInSysRoot([](SysRoot& node) {
                  node.addVE(101);
                  ::mkdir((node.veRoot(101) + "/etc").c_str(), 0755);
                  writeVEFile(node, 101, "/etc/fwm.conf", kWeb);
                  auto ve = fixtureVE(node, 101);
                  // Every kind of line break is tried, each with a fresh FWConfig checked out from
                  // the unchanged file.
                  for (const char* lineBreak : {"\n", "\r", "\r\n"}) {
                      SCOPED_TRACE(::testing::PrintToString(std::string(lineBreak)));
                      FWRule forged =
                          firewallRule(std::string("x") + lineBreak + "%policy DROP", 1);
                      FWConfig config(*ve);
                      ASSERT_EQ(config.checkOut(), 0);
                      // set refuses a name holding a line break with -9, so the list keeps only
                      // the rule read from the file.
                      EXPECT_EQ(config.set(forged), -9);
                      EXPECT_EQ(writtenRules(config.rules()), kWeb);
                      // checkIn writes the unchanged list, and the file still equals kWeb.
                      EXPECT_EQ(config.checkIn(), 0);
                      EXPECT_EQ(readVEFile(node, 101, "/etc/fwm.conf"), kWeb);
                  }
                  // Put into the list past set, the rule is not written
                  // either: the whole file stays as it was.
                  FWConfig config(*ve);
                  ASSERT_EQ(config.checkOut(), 0);
                  // Pushing straight into rules() skips set's check, so only the writer can stop
                  // this rule.
                  config.rules().push_back(firewallRule("x\n%policy DROP", 1));
                  // checkIn fails with -12 and the whole file stays as it was, the good rule
                  // included.
                  EXPECT_EQ(config.checkIn(), -12);
                  EXPECT_EQ(readVEFile(node, 101, "/etc/fwm.conf"), kWeb);
                  std::ostringstream out;
                  // operator<< refuses the rule itself: the stream fails and nothing is written to
                  // it.
                  EXPECT_FALSE(out << config.rules().back());
                  EXPECT_EQ(out.str(), "");
              }),
              0);
}

// A carriage return stays inside its line for the reader: a value read with
// one from the file is written back with it, and the rule is found by it.
TEST(FWConfig, ACarriageReturnReadFromTheFileIsWrittenBack)
{
    EXPECT_EQ(runInSysRoot([](SysRoot& node) {
                  node.addVE(101);
                  ::mkdir((node.veRoot(101) + "/etc").c_str(), 0755);
                  // The name line ends in "\r\n"; the reader keeps the carriage return as part of
                  // the name.
                  const std::string read = "%chain KR_INPUT\n%allowed 1\n%protocol tcp\n"
                                           "%policy ACCEPT\n%name web\r\n\n";
                  // A second rule with the chain INPUT, which the reader cannot take.
                  writeVEFile(node, 101, "/etc/fwm.conf",
                              read + "%chain INPUT\n%allowed 1\n%protocol tcp\n%policy ACCEPT\n");
                  auto ve = fixtureVE(node, 101);
                  FWConfig config(*ve);
                  // The unreadable rule makes checkOut answer -11, yet the readable first rule is
                  // kept.
                  EXPECT_EQ(config.checkOut(), -11);
                  ASSERT_EQ(config.rules().size(), 1u);
                  EXPECT_EQ(config.rules()[0].name, "web\r");
                  // checkOut rewrote the file to the readable part, with its carriage return kept.
                  EXPECT_EQ(readVEFile(node, 101, "/etc/fwm.conf"), read);
                  FWRule stored = config.rules()[0];
                  stored.allowed = 0;
                  // set finds the stored rule by its name with the carriage return and changes
                  // only allowed.
                  EXPECT_EQ(config.set(stored), 0);
                  EXPECT_EQ(config.rules()[0].allowed, 0);
              }),
              0);
}

TEST(FWConfig, RoundTripThroughTheVEsFile)
{
    EXPECT_EQ(runInSysRoot([](SysRoot& node) {
                  node.addVE(101);
                  auto ve = fixtureVE(node, 101);
                  FWConfig config(*ve);
                  // A missing file (and "/etc/") is an empty list; "/etc/" is made.
                  EXPECT_EQ(config.checkOut(), 0);
                  EXPECT_TRUE(config.rules().empty());
                  struct stat info;
                  // checkOut made the VE's "/etc" directory even though it read nothing.
                  EXPECT_EQ(::stat((node.veRoot(101) + "/etc").c_str(), &info), 0);
                  config.set(firewallRule("web", 1));
                  config.set(firewallRule("mail", 0, "KR_OUTPUT"));
                  EXPECT_EQ(config.checkIn(), 0);
                  std::string file = node.veRoot(101) + "/etc/fwm.conf";
                  ASSERT_EQ(::stat(file.c_str(), &info), 0);
                  // A newly made rules file gets mode 0644.
                  EXPECT_EQ(info.st_mode & 07777, 0644u);
                  // The file holds exactly what the writer gives for the list, and a second
                  // checkOut reads it back the same.
                  EXPECT_EQ(kratest::readFile(file), writtenRules(config.rules()));
                  FWConfig again(*ve);
                  EXPECT_EQ(again.checkOut(), 0);
                  EXPECT_EQ(writtenRules(again.rules()), writtenRules(config.rules()));
                  // A kept mode stays; an empty list leaves an empty file.
                  ::chmod(file.c_str(), 0600);
                  again.clear();
                  EXPECT_EQ(again.checkIn(), 0);
                  ASSERT_EQ(::stat(file.c_str(), &info), 0);
                  // checkIn keeps the mode of the file it replaces, so 0600 stays instead of
                  // returning to 0644.
                  EXPECT_EQ(info.st_mode & 07777, 0600u);
                  // An empty list writes an empty file; it is not removed.
                  EXPECT_EQ(kratest::readFile(file), "");
              }),
              0);
}

// The VE's own tools read the rules file in the C locale: its ports are
// written without grouping whatever locale the program took, through the
// VE's file and through any stream, and read back.
class FWConfigInAnyLocale : public testing::TestWithParam<kratest::HostLocaleBy> {};

TEST_P(FWConfigInAnyLocale, PortsAreWrittenAndReadAsTheCLocaleWritesThem)
{
    // Expected file: ports 1024 and 65535 with no grouping marks, the range joined by a colon.
    const std::string file = "%chain KR_INPUT\n%allowed 1\n%protocol tcp\n%policy ACCEPT\n"
                             "%name web\n%srcport 1024:65535\n%dstport 8080\n\n";
    kratest::HostLocale host(GetParam());
    ASSERT_TRUE(host.ok());
    EXPECT_EQ(runInSysRoot([&file](SysRoot& node) {
                  node.addVE(101);
                  auto ve = fixtureVE(node, 101);
                  FWRule web = firewallRule("web", 1);
                  web.sourcePorts = {1024, 65535};
                  // A last port of -1 makes 8080 a single port, written without a colon.
                  web.destinationPorts = {8080, -1};
                  FWConfig config(*ve);
                  ASSERT_EQ(config.checkOut(), 0);
                  ASSERT_EQ(config.set(web), 0);
                  ASSERT_EQ(config.checkIn(), 0);
                  EXPECT_EQ(readVEFile(node, 101, "/etc/fwm.conf"), file);
                  FWConfig again(*ve);
                  ASSERT_EQ(again.checkOut(), 0);
                  ASSERT_EQ(again.rules().size(), 1u);
                  EXPECT_TRUE(again.rules()[0].destinationPorts == web.destinationPorts);
                  EXPECT_TRUE(again.rules()[0].sourcePorts == web.sourcePorts);
                  // writtenRules writes to a stream of the test's own, which must also come out
                  // without grouping.
                  EXPECT_EQ(writtenRules(again.rules()), file) << "a stream of the caller's";
              }),
              0);
}

INSTANTIATE_TEST_SUITE_P(Host, FWConfigInAnyLocale, kratest::kHostLocales, kratest::hostLocaleName);

TEST(FWConfig, AnUnreadableRuleKeepsTheOriginalAsBad)
{
    EXPECT_EQ(runInSysRoot([](SysRoot& node) {
                  node.addVE(101);
                  // Two good rules, an unreadable INPUT rule, then kWeb again: reading stops at
                  // the bad rule, so the last kWeb is lost.
                  std::string original = std::string(kWeb) + kMail +
                                         "%chain INPUT\n%allowed 1\n%protocol tcp\n"
                                         "%policy ACCEPT\n\n" +
                                         kWeb;
                  ::mkdir((node.veRoot(101) + "/etc").c_str(), 0755);
                  writeVEFile(node, 101, "/etc/fwm.conf", original);
                  auto ve = fixtureVE(node, 101);
                  FWConfig config(*ve);
                  // -11 reports the unreadable rule, while the two rules before it are in the
                  // list.
                  EXPECT_EQ(config.checkOut(), -11);
                  EXPECT_EQ(writtenRules(config.rules()), std::string(kWeb) + kMail);
                  // checkOut rewrote the file to the readable part only.
                  EXPECT_EQ(readVEFile(node, 101, "/etc/fwm.conf"), std::string(kWeb) + kMail);
                  // The whole original text is kept in "fwm.conf.bad".
                  EXPECT_EQ(readVEFile(node, 101, "/etc/fwm.conf.bad"), original);
              }),
              0);
}

TEST(FWConfig, ADirectoryOrALinkIsNeverTheRulesFile)
{
    EXPECT_EQ(runInSysRoot([](SysRoot& node) {
                  node.addVE(101);
                  node.addVE(102);
                  auto ve = fixtureVE(node, 101);
                  ::mkdir((node.veRoot(101) + "/etc").c_str(), 0755);
                  ::mkdir((node.veRoot(101) + "/etc/fwm.conf").c_str(), 0755);
                  FWConfig config(*ve);
                  // A directory where the file should be: checkOut answers -11 and checkIn -12.
                  EXPECT_EQ(config.checkOut(), -11);
                  EXPECT_EQ(config.checkIn(), -12);

                  // A link to a node file: read inside the VE (where it
                  // names nothing), never replaced.
                  std::string secret = node.path() + "/secret";
                  // A node file with rules in it, mode 0600, that the VE must never read or
                  // change.
                  ASSERT_TRUE(kratest::writeFile(secret, kWeb, 0600));
                  ::mkdir((node.veRoot(102) + "/etc").c_str(), 0755);
                  std::string link = node.veRoot(102) + "/etc/fwm.conf";
                  // An absolute link inside the VE that points at the node file.
                  ASSERT_EQ(::symlink(secret.c_str(), link.c_str()), 0);
                  auto other = fixtureVE(node, 102);
                  FWConfig linked(*other);
                  EXPECT_EQ(linked.checkOut(), 0);
                  EXPECT_TRUE(linked.rules().empty());
                  linked.set(firewallRule("mail", 1));
                  // checkIn refuses the link with -12; the node file keeps its text and the link
                  // is still a link.
                  EXPECT_EQ(linked.checkIn(), -12);
                  EXPECT_EQ(kratest::readFile(secret), kWeb);
                  struct stat info;
                  ASSERT_EQ(::lstat(link.c_str(), &info), 0);
                  EXPECT_TRUE(S_ISLNK(info.st_mode));
              }),
              0);
}

// Unwritable for the caller: a directory without write permission, or, for
// root (whom permissions do not stop), a full file system.
TEST(FWConfig, AFailedWriteKeepsTheOldFile)
{
    // Permissions do not stop root, so for root a full 64k tmpfs makes the directory unwritable
    // instead.
    bool root = geteuid() == 0;
    // Without private mounts the root case cannot mount, so it is skipped with the reason given.
    if (root && !krasystest::privateMountsUnavailable().empty())
        GTEST_SKIP() << krasystest::privateMountsUnavailable();
    EXPECT_EQ(runInSysRoot([root](SysRoot& node) {
                  node.addVE(101);
                  std::string etc = node.veRoot(101) + "/etc";
                  ::mkdir(etc.c_str(), 0755);
                  if (root) {
                      ASSERT_TRUE(krasystest::enterPrivateMounts());
                      // A 64k tmpfs mounted over the VE's "/etc".
                      ASSERT_EQ(::mount("tmpfs", etc.c_str(), "tmpfs", 0, "size=64k"), 0);
                  }
                  // The old file is written first, so it exists before the space runs out or the
                  // directory is made read-only.
                  writeVEFile(node, 101, "/etc/fwm.conf", kWeb);
                  if (root) {
                      int fill = ::open((etc + "/fill").c_str(), O_WRONLY | O_CREAT, 0600);
                      std::string block(4096, 'x');
                      // Writes blocks until a write fails, leaving no free space on the tmpfs.
                      while (::write(fill, block.data(), block.size()) > 0) {
                      }
                      ::close(fill);
                  } else {
                      ::chmod(etc.c_str(), 0555);
                  }
                  auto ve = fixtureVE(node, 101);
                  FWConfig config(*ve);
                  // Two hundred rules give a file far larger than kWeb to write.
                  for (int i = 0; i < 200; ++i)
                      config.set(firewallRule("rule " + std::to_string(i), 1));
                  // checkIn fails with -12 and the old file is still there, unchanged.
                  EXPECT_EQ(config.checkIn(), -12);
                  EXPECT_EQ(readVEFile(node, 101, "/etc/fwm.conf"), kWeb);
                  // A lazy unmount detaches the tmpfs even if something is still open on it.
                  if (root)
                      ::umount2(etc.c_str(), MNT_DETACH);
              }),
              0);
}

} // namespace
