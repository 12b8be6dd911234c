// The node's traffic setup: the network classes file read and written
// (comments bound to their class lines, lines the scripts would not read
// skipped, values that would write extra lines refused), range comparison,
// the file's stamp, the node configuration's rates, and traffic per class.
#include "sys/support/DirectAccessNode.h"
#include "sys/support/FakeKernel.h"
#include "sys/support/SysRoot.h"

#include "common/ErrorMessage.h"
#include "support/TestSupport.h"
#include "sys/internal/PlatformPaths.h"
#include "sys/node/KRM.h"
#include "sys/node/internal/NetClasses.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using krasystest::runInSysRoot;
using krasystest::SysRoot;
using Answer = kratest::ScriptedChildRunner::Answer;

namespace {

// A range as "comment|class|address/prefix".
std::string shown(const HWRange& range)
{
    return range.comment + "|" + std::to_string(range.classId) + "|" + range.address + "/" +
           std::to_string(range.prefix);
}

// Keeps the input order, so a comparison against an expected list also checks the order in which
// ranges were read.
std::vector<std::string> shownAll(const std::vector<HWRange>& ranges)
{
    std::vector<std::string> out;
    for (const HWRange& range : ranges)
        out.push_back(shown(range));
    return out;
}

// Wraps the text in a string stream so that each case can give the file as a literal.
std::vector<HWRange> read(const std::string& text)
{
    std::istringstream in(text);
    return krasys_netclasses::readRanges(in);
}

TEST(NetClasses, ReadWriteTable)
{
    // Each case lists the ranges expected from reading the text; a comment binds to the class
    // lines that follow it until a blank line, another comment or an unreadable line.
    const struct {
        const char* name;
        const char* text;
        std::vector<std::string> ranges;
    } cases[] = {
        {"comment bound up to the blank line",
         "#<agent>: office\n1 10.0.0.0/8\n2  192.168.0.0/16\n\n3 1.2.3.0/24\n",
         {"office|1|10.0.0.0/8", "office|2|192.168.0.0/16", "|3|1.2.3.0/24"}},
        {"tab line not read", "#<agent>: c\n1\t10.0.0.0/8\n2 10.1.0.0/16\n", {"|2|10.1.0.0/16"}},
        {"other comment ends it", "#<agent>: c\n#x\n1 10.0.0.0/8\n", {"|1|10.0.0.0/8"}},
        {"leading blanks", "   #<agent>: c\n  4 1.1.1.1/32", {"c|4|1.1.1.1/32"}},
        {"unreadable line ends it", "#<agent>: c\nrubbish\n1 10.0.0.0/8\n", {"|1|10.0.0.0/8"}},
        {"empty", "", {}},
    };
    // Each case is read, then written and read back, and both readings must give the same ranges.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<HWRange> ranges = read(c.text);
        EXPECT_EQ(shownAll(ranges), c.ranges);
        std::ostringstream out;
        // Every range read from these texts must be writable.
        ASSERT_TRUE(krasys_netclasses::writeRanges(out, ranges));
        EXPECT_EQ(shownAll(read(out.str())), c.ranges) << out.str();
    }
    std::ostringstream out;
    krasys_netclasses::writeRanges(out, read(cases[0].text));
    // Every range is written with its own copy of its comment, followed by a blank line. Reading
    // the output back therefore binds each comment to one range only, and the third range, which
    // has no comment, gets no comment line.
    EXPECT_EQ(out.str(), "#<agent>: office\n1 10.0.0.0/8\n\n#<agent>: office\n2 192.168.0.0/16\n\n"
                         "3 1.2.3.0/24\n\n");
}

TEST(NetClasses, RangesThatWouldWriteExtraLinesAreRefused)
{
    HWRange range;
    range.classId = 1;
    range.prefix = 8;
    range.address = "10.0.0.0";
    EXPECT_TRUE(krasys_netclasses::isWritable(range));
    // The cases are an embedded line break, an empty address, an overlong address and an address
    // with a non-digit. Each must be refused so that a written range stays on one class line.
    for (const char* address : {"10.0.0.0\n1 1.2.3.4", "", "1234567890.123456", "10.0.0.x"}) {
        range.address = address;
        EXPECT_FALSE(krasys_netclasses::isWritable(range)) << address;
    }
    range.address = "10.0.0.0";
    // A line break in a comment would let the second part be read as a class line.
    range.comment = "two\nlines";
    EXPECT_FALSE(krasys_netclasses::isWritable(range));
    range.comment = std::string(5000, 'c');
    EXPECT_FALSE(krasys_netclasses::isWritable(range));
}

// A result of 0 means equal, 2 means only a comment differs, and 1 means a class, address or range
// count differs.
TEST(KRM, CompareRanges)
{
    const std::vector<HWRange> base = read("#<agent>: a\n1 10.0.0.0/8\n2 10.1.0.0/16\n");
    EXPECT_EQ(KRM::compareRanges(base, base), 0);
    EXPECT_EQ(KRM::compareRanges(base, read("#<agent>: b\n1 10.0.0.0/8\n2 10.1.0.0/16\n")), 2);
    // Here the address and the comments both differ, and the result is 1, so a class or address
    // change outranks a comment change.
    EXPECT_EQ(KRM::compareRanges(base, read("1 10.0.0.0/8\n2 10.2.0.0/16\n")), 1);
    EXPECT_EQ(KRM::compareRanges(base, read("1 10.0.0.0/8\n")), 1);
    EXPECT_EQ(KRM::compareRanges(base, read("1 10.0.0.0/8\n3 10.1.0.0/16\n")), 1);
}

TEST(KRM, SetupFromConfigurationAndFile)
{
    // The body runs inside a sysroot fixture, so configuration and classes paths resolve under
    // node.path().
    EXPECT_EQ(0, runInSysRoot([](SysRoot& node) {
                  const std::string config = node.path() + krasys_paths::kKRConfig;
                  ASSERT_TRUE(kratest::writeFile(config, kratest::readFile(config)));
                  const std::string classes = node.path() + krasys_paths::kNetworksClasses;
                  HWKRNetConfig setup;
                  // With no network_classes file the call fails with -5 and a message naming the
                  // file.
                  EXPECT_EQ(KRM::getKRNetConfig(setup), -5);
                  EXPECT_NE(std::string(getErrorMessage()).find("can't read network_classes '"),
                            std::string::npos);
                  ASSERT_TRUE(kratest::writeFile(classes, "#<agent>: x\n1 10.0.0.0/8\n"));
                  HWKRNetConfig again;
                  EXPECT_EQ(KRM::getKRNetConfig(again), 0);
                  EXPECT_EQ(again.accounting, "yes");
                  EXPECT_EQ(shownAll(again.ranges), std::vector<std::string>{"x|1|10.0.0.0/8"});

                  std::string text;
                  long stamp = 0;
                  // The text is the file with its line breaks dropped, and the stamp comes back
                  // positive.
                  EXPECT_EQ(KRM::getRanges(text, stamp), 0);
                  EXPECT_EQ(text, "#<agent>: x1 10.0.0.0/8");
                  EXPECT_GT(stamp, 0);
                  // The stamp from the first call is passed back and text is not cleared, so equal
                  // text shows that nothing was added.
                  EXPECT_EQ(KRM::getRanges(text, stamp), 0);
                  EXPECT_EQ(text, "#<agent>: x1 10.0.0.0/8")
                      << "an unchanged stamp appends nothing";
              }));
}

TEST(KRM, TrafficSummedPerClass)
{
    EXPECT_EQ(0, runInSysRoot([](SysRoot& node) {
                  Answer answer;
                  // The header row names the columns; class 1 appears for VEs 101 and 102, so its
                  // totals are sums, for example input bytes 100 + 10 = 110 and output packets 4 +
                  // 40 = 44.
                  answer.out = "VE class in inp out outp\n101 1 100 2 300 4\n101 2 5 6 7 8\n"
                               "102 1 10 20 30 40\n";
                  node.tools.script(answer);
                  std::map<int, HWClass> sums;
                  EXPECT_EQ(KRM::getKRClassesTraffic(sums), 0);
                  // Rows are grouped by class and not by VE, which gives two entries.
                  ASSERT_EQ(sums.size(), 2u);
                  EXPECT_EQ(sums[1].input.bytes, 110u);
                  EXPECT_EQ(sums[1].input.packets, 22u);
                  EXPECT_EQ(sums[1].output.bytes, 330u);
                  EXPECT_EQ(sums[1].output.packets, 44u);
                  EXPECT_EQ(sums[2].output.packets, 8u);

                  Answer failing;
                  // This is a wait status for exit code 1.
                  failing.status = 1 << 8;
                  node.tools.script(failing);
                  std::map<int, HWClass> none;
                  // A failing tool gives -12 and leaves the map empty.
                  EXPECT_EQ(KRM::getKRClassesTraffic(none), -12);
                  EXPECT_TRUE(none.empty());
              }));
}

// A setup with class 2 on eth0 at a total rate of 1024.
HWKRNetConfig shapedSetup(const char* shaping)
{
    HWKRNetConfig setup;
    setup.shaping = shaping;
    setup.interfaces["eth0"].name = "eth0";
    setup.interfaces["eth0"].classes[2].totalRate = 1024;
    return setup;
}

TEST(KRM, DependenciesOfTheVEsRates)
{
    EXPECT_EQ(0, runInSysRoot([](SysRoot& node) {
                  krasystest::FakeKernel kernel;
                  krasystest::useDirectAccess(node);
                  // VE 101 asks for 2048 on eth0 class 2, which is above the total of 1024; VE 102
                  // asks for 512, which fits.
                  node.addVE(101, "RATE=\"eth0:2:2048\"\n");
                  node.addVE(102, "RATE=\"eth0:2:512\"\n");
                  // With shaping off the rates are not checked.
                  EXPECT_EQ(KRM::checkNetDeps(shapedSetup("no")), 0);
                  // Shaping given as "YES" in capitals still triggers the check, and the report
                  // names only the VE that asks for too much.
                  EXPECT_EQ(KRM::checkNetDeps(shapedSetup("YES")), -4);
                  EXPECT_STREQ(getErrorMessage(), "dependencies failed : VE#101[eth0:2:2048]");
              }));
    EXPECT_EQ(0, runInSysRoot([](SysRoot& node) {
                  krasystest::FakeKernel kernel;
                  krasystest::useDirectAccess(node);
                  // None of the twenty VEs' rates fit the shaped setup.
                  for (int veid = 101; veid < 121; ++veid)
                      node.addVE(veid, "RATE=\"eth1:1:8\"\n");
                  EXPECT_EQ(KRM::checkNetDeps(shapedSetup("yes")), -4);
                  const std::string report = getErrorMessage();
                  const std::string prefix = "dependencies failed :";
                  // The report lists failing VEs for about 80 characters past the prefix and then
                  // ends in a single "...".
                  ASSERT_GT(report.size(), prefix.size() + 80);
                  EXPECT_LT(report.size(), prefix.size() + 80 + 25);
                  EXPECT_EQ(report.substr(report.size() - 3), "...");
                  EXPECT_EQ(report.find("..."), report.size() - 3);
              }));
}

TEST(KRM, WritingTheSetupRestartsWhatChanged)
{
    // Each change kind picks which setup fields the case alters before writing: a comment, an
    // address with bandwidth, bandwidth alone, or an address with a line break.
    enum Change { kComment, kAddressAndLists, kListsOnly, kBadAddress };
    const struct {
        const char* name;
        Change change;
        int scriptExit; // -1: the script is not run
        int result;
        const char* argument;
    } cases[] = {
        {"comment only", kComment, -1, 0, nullptr},
        {"address and lists", kAddressAndLists, 0, 0, "accrestart"},
        {"lists only", kListsOnly, 0, 0, "shaperrestart"},
        {"script fails", kAddressAndLists, 1, -3, "accrestart"},
        {"address with a line end", kBadAddress, -1, -3, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(0, runInSysRoot([&](SysRoot& node) {
                      krasystest::FakeKernel kernel;
                      krasystest::useDirectAccess(node);
                      const std::string config = node.path() + krasys_paths::kKRConfig;
                      const std::string classes = node.path() + krasys_paths::kNetworksClasses;
                      // The classes file starts with one commented range, so the edits below act
                      // on ranges[0].
                      ASSERT_TRUE(kratest::writeFile(classes, "#<agent>: a\n1 10.0.0.0/8\n\n"));
                      HWKRNetConfig setup;
                      ASSERT_EQ(KRM::getKRNetConfig(setup), 0);
                      ASSERT_EQ(setup.ranges.size(), 1u);
                      const std::string configBefore = kratest::readFile(config);
                      const std::string classesBefore = kratest::readFile(classes);
                      if (c.change == kComment)
                          setup.ranges[0].comment = "b";
                      if (c.change == kAddressAndLists)
                          setup.ranges[0].address = "10.1.0.0";
                      if (c.change == kBadAddress)
                          setup.ranges[0].address = "10.0.0.0\n1 1.2.3.4";
                      // Setting a bandwidth is the list change that calls for a restart.
                      if (c.change == kAddressAndLists || c.change == kListsOnly)
                          setup.interfaces["eth0"].bandwidth = 100000;
                      if (c.scriptExit >= 0) {
                          Answer answer;
                          // The exit code is shifted into the wait status position, the same way
                          // as a plain exit.
                          answer.status = c.scriptExit << 8;
                          answer.out = c.scriptExit ? "broken\n" : "";
                          node.tools.script(answer);
                      }
                      EXPECT_EQ(KRM::setKRNetConfig(setup), c.result) << getErrorMessage();
                      // Writing an address change restarts with accrestart, a list-only change
                      // restarts with shaperrestart, and a comment change starts nothing.
                      if (c.argument) {
                          ASSERT_EQ(node.tools.starts.size(), 1u);
                          EXPECT_EQ(node.tools.starts[0].argv,
                                    (std::vector<std::string>{"/etc/init.d/kr", c.argument}));
                      } else {
                          EXPECT_TRUE(node.tools.starts.empty());
                      }
                      // The configuration changes only after success and only when lists changed;
                      // a failed script leaves it as it was.
                      const bool saved = c.result == 0 && c.change != kComment;
                      EXPECT_EQ(kratest::readFile(config) != configBefore, saved);
                      // The classes file is rewritten on success unless only the lists changed.
                      const bool rewritten = c.result == 0 && c.change != kListsOnly;
                      EXPECT_EQ(kratest::readFile(classes) != classesBefore, rewritten);
                      if (c.change == kBadAddress) {
                          // A refused address fails before any file is written or any script is
                          // run.
                          EXPECT_EQ(std::string(getErrorMessage()),
                                    "invalid range '10.0.0.0\n1 1.2.3.4'");
                      }
                  }));
    }
}

} // namespace
