// The VE statistics read from a stand-in platform: counter names from a
// fixture vocabulary and a recording kernel, traffic and quota from scripted
// tools, quota, load and CPU areas from the kernel, commands inside a VE
// through the scripted in-VE tool, login records from fixture files, the
// auto-reply texts in a fixture Service VE and the kernel's VE list. The
// text readers come first, on their own.
#include "sys/support/FakeKernel.h"
#include "sys/support/SysRoot.h"
#include "sys/support/VEExecWords.h"
#include "sys/support/VEStatSupport.h"

#include "common/ErrorMessage.h"
#include "lib/VocabularyTestSupport.h"
#include "lib/vemodel/KRAVEAccess.h"
#include "support/HostLocale.h"
#include "support/TestSupport.h"
#include "sys/internal/PlatformPaths.h"
#include "sys/platform/KRLinDevice.h"
#include "sys/platform/NodeUtils.h"
#include "sys/ve/VEInfo.h"
#include "sys/ve/internal/VEStatReaders.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmpx.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

using namespace krasystest;
using Words = std::vector<std::string>;

namespace {

// A VE the access does not hold: no root, no private area.
std::unique_ptr<KRAVECore> unknownVE(int veid)
{
    // getNewVE builds a VE object that the access does not track. It is owned by the returned
    // pointer, and the responder and user tests use it to reach the no-root paths.
    return std::unique_ptr<KRAVECore>(KRAVEAccess::getNewVE(veid));
}

// The words run inside the VE by the start at index.
Words commandAt(const SysRoot& node, size_t index)
{
    // Start indexes count every tool start since the test began. .at throws if fewer starts were
    // recorded, and veexecWords separates out the words run inside the VE.
    return krasystest::veexecWords(node.tools.starts.at(index).argv).command;
}

} // namespace

// ---- the text readers

TEST(VEStatReaders, TrafficLines)
{
    krasys_vestat::NetTransferLine line;
    // The six numbers fill, in order: VE, traffic class, bytes in, packets in, bytes out, packets
    // out.
    ASSERT_TRUE(krasys_vestat::readNetTransferLine("101 1 100 2 300 4", line));
    EXPECT_EQ(line.veid, 101);
    EXPECT_EQ(line.trafficClass, 1);
    EXPECT_EQ(line.inBytes, 100u);
    EXPECT_EQ(line.inPackets, 2u);
    EXPECT_EQ(line.outBytes, 300u);
    EXPECT_EQ(line.outPackets, 4u);
    // A line with five numbers and a text header line are both refused.
    EXPECT_FALSE(krasys_vestat::readNetTransferLine("101 1 100 2 300", line));
    EXPECT_FALSE(krasys_vestat::readNetTransferLine("VE class in", line));
    EXPECT_EQ(line.inBytes, 100u) << "a refused line leaves the record alone";
}

TEST(VEStatReaders, QuotaToolLinesInTheirOrder)
{
    // The index tells readQuotaToolLine which fields a line fills. For example, 0 fills space ("
    // 10 20 30 1 2" gives used 10, hard 30, expire 2), 1 fills inodes, 2 to 4 fill the per-user
    // summary (flags 3, count 12, limit 50), 5 fills the user grace times and 6 the group grace
    // times.
    const char* lines[] = {" 10 20 30 1 2",   " 3 4 5 6 7",      "0 1", "0 12 50", "1",
                           "user 600 700 0h", "group 800 900 0h"};
    VEQuotaInfo info;
    for (int i = 0; i < 7; ++i)
        krasys_vestat::readQuotaToolLine(i, lines[i], info, true);
    EXPECT_EQ(info.spaceUsed, 10u);
    EXPECT_EQ(info.spaceHard, 30u);
    EXPECT_EQ(info.spaceExpire, 2u);
    EXPECT_EQ(info.inodesUsed, 3u);
    EXPECT_EQ(info.inodesExpire, 7u);
    EXPECT_EQ(info.ugid.ugidFlags, 3);
    EXPECT_EQ(info.ugid.ugidCount, 12);
    EXPECT_EQ(info.ugid.ugidLimit, 50);
    EXPECT_EQ(info.ugid.userSpaceGrace, 600);
    EXPECT_EQ(info.ugid.groupInodesGrace, 900);
    // These lines hold no per-user entries, so the item list stays empty.
    EXPECT_TRUE(info.ugid.items.empty());

    VEQuotaInfo plain;
    plain.ugid.ugidCount = 9;
    krasys_vestat::readQuotaToolLine(0, "no numbers", plain, false);
    krasys_vestat::readQuotaToolLine(3, "0 12 50", plain, false);
    EXPECT_EQ(plain.spaceUsed, 0u) << "a line off its format leaves its fields";
    EXPECT_EQ(plain.ugid.ugidCount, 9) << "the summary is read only with the per-user quota";
}

TEST(VEStatReaders, FirstWordsAndUptime)
{
    std::string name;
    // readHostname takes the first whitespace-separated word, refuses a blank line, and cuts a
    // 300-character word to 255. readUptime takes the leading number and refuses text.
    EXPECT_TRUE(krasys_vestat::readHostname("  web.example other\n", name));
    EXPECT_EQ(name, "web.example");
    EXPECT_FALSE(krasys_vestat::readHostname(" \n", name));
    EXPECT_TRUE(krasys_vestat::readHostname(std::string(300, 'h').c_str(), name));
    EXPECT_EQ(name.size(), 255u);
    double seconds = 0;
    EXPECT_TRUE(krasys_vestat::readUptime("12345.67 1.0", seconds));
    EXPECT_DOUBLE_EQ(seconds, 12345.67);
    EXPECT_FALSE(krasys_vestat::readUptime("up", seconds));
}

TEST(VEStatReaders, AddressOwnerTakesWholeFields)
{
    struct Case {
        const char* name;
        const char* text;
        const char* address;
        int found, veid;
    } cases[] = {
        {"later line", "  101 5 10.0.0.10\n  102 5 10.0.0.1 10.0.0.2\n", "10.0.0.1", 1, 102},
        {"only inside a longer address", "  101 5 110.0.0.1\n", "10.0.0.1", 0, -1},
        {"at the very end", "  103 5 10.0.0.1", "10.0.0.1", 1, 103},
        {"empty address", "  101 5 10.0.0.1\n", "", 0, -1},
        {"no leading number", "x 10.0.0.1\n", "10.0.0.1", 1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int veid = -1;
        EXPECT_EQ(krasys_vestat::findAddressOwner(c.text, c.address, &veid), c.found);
        EXPECT_EQ(veid, c.veid);
    }
}

// ---- resource counter names

namespace {

// The agent's vocabulary with count "ubc" parameters, indexes 0 upwards.
void ubcVocabulary(SysRoot& node, int count, bool withCategory = true)
{
    // A vocabulary version is always written. Only with withCategory does it get the "ubc"
    // category and the parameters counter0 to counterN-1, whose data equals their position; the
    // loop condition also holds back counters when the category is absent.
    const std::string dir = voctest::startAgentAt(node.path());
    std::string parameters = voctest::parameter("vocversion", "<data>4.0.0</data>");
    if (withCategory)
        parameters += voctest::category("ubc");
    for (int i = 0; withCategory && i < count; ++i)
        parameters +=
            voctest::parameter("counter" + std::to_string(i),
                               "<category>ubc</category><data>" + std::to_string(i) + "</data>");
    ASSERT_EQ(voctest::vocabularyOf(voctest::vocabularyText(parameters))
                  ->saveToFile(dir + "/kragent.voc.linux"),
              0);
}

} // namespace

TEST(VEInfoCounters, RowsBelowTheKernelsCountLoadedOnce)
{
    struct Case {
        const char* name;
        int parameters, kernelCount, rows;
    } cases[] = {{"20 parameters, 18 counters", 20, 18, 18}, {"40 qualify, 32 rows", 40, 100, 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(0, runInSysRoot([&](SysRoot& node) {
                      ubcVocabulary(node, c.parameters);
                      FakeKernel kernel;
                      kernel.alwaysCall(kKRLinCounterCall, FakeKernel::giving(c.kernelCount));
                      std::string* names = VEInfo::getUBCNames();
                      // The names come back as the static UBCNames array. Because each parameter's
                      // data equals its position, the last row's name and index are both rows-1.
                      ASSERT_EQ(names, VEInfo::UBCNames);
                      EXPECT_EQ(VEInfo::UBCCount, c.rows);
                      EXPECT_EQ(names[c.rows - 1], "counter" + std::to_string(c.rows - 1));
                      EXPECT_EQ(VEInfo::UBCIndex[c.rows - 1], c.rows - 1);
                      // The kernel call count is recorded before a second getUBCNames. An
                      // unchanged count shows that the names are loaded only once per process.
                      size_t asked = kernel.calls.size();
                      EXPECT_EQ(VEInfo::getUBCNames(), names);
                      EXPECT_EQ(kernel.calls.size(), asked) << "never reloaded";
                  }));
    }
}

TEST(VEInfoCounters, NoCategoryGivesNull)
{
    EXPECT_EQ(0, runInSysRoot([](SysRoot& node) {
                  ubcVocabulary(node, 0, false);
                  FakeKernel kernel;
                  // Without the "ubc" category there is no array, and the count stays 0.
                  EXPECT_EQ(VEInfo::getUBCNames(), nullptr);
                  EXPECT_EQ(VEInfo::UBCCount, 0);
              }));
}

// ---- traffic

TEST(VEInfoTraffic, LinesOfTheTool)
{
    EXPECT_EQ(0, runInSysRoot([](SysRoot& node) {
                  // The header and the five-number line are skipped. VE 101 class 1 appears twice
                  // and the later line wins, so 101 ends up with one class and 102 with one.
                  node.tools.script(output("VE class in inp out outp\n101 1 100 2 300 4\n"
                                           "101 2 5 5 5\n102 1 7 7 7 7\n101 1 9 9 9 9\n"));
                  VENetTransfersBlock all;
                  EXPECT_EQ(VEInfo::getNetTransfersBlock(all), 0);
                  // The block read runs krnetstat with no arguments. The single-VE read adds -v
                  // and the id, which kVE gives as 101.
                  EXPECT_EQ(node.tools.starts[0].argv, Words{"krnetstat"});
                  ASSERT_EQ(all.size(), 2u);
                  EXPECT_EQ(all[101].size(), 1u) << "the five-number line is skipped";
                  EXPECT_EQ(all[101][1].inBytes, 9u) << "the later line replaces the earlier";
                  EXPECT_EQ(all[102][1].outPackets, 7u);

                  node.tools.script(output("header\n101 1 100 2 300 4\n"));
                  VENetTransfers one;
                  EXPECT_EQ(VEInfo::getNetTransfers(kVE, one), 0);
                  EXPECT_EQ(node.tools.starts[1].argv, (Words{"krnetstat", "-v", "101"}));
                  const VENetTransferInfo& info = one[1];
                  EXPECT_EQ(info.inBytes, 100u);
                  EXPECT_EQ(info.inPackets, 2u);
                  EXPECT_EQ(info.outBytes, 300u);
                  EXPECT_EQ(info.outPackets, 4u);
              }));
}

TEST(VEInfoTraffic, Failures)
{
    EXPECT_EQ(0, runInSysRoot([](SysRoot& node) {
                  // The tool prints a class 3 line and exits with 1. The call returns -12 and
                  // keeps the class 3 record. Its message differs from the not-started one, which
                  // is only set when the tool cannot be run at all.
                  node.tools.script(output("header\n101 3 1 1 1 1\n", 1));
                  VENetTransfers one;
                  EXPECT_EQ(VEInfo::getNetTransfers(kVE, one), -12);
                  EXPECT_EQ(one.count(3), 1u) << "records stored before the failure stay";
                  EXPECT_STRNE(getErrorMessage(), "error running iptables utility");
                  EXPECT_STRNE(getErrorMessage(), "");

                  node.tools.script(notStarted());
                  EXPECT_EQ(VEInfo::getNetTransfers(kVE, one), -12);
                  EXPECT_STREQ(getErrorMessage(), "error running iptables utility");
              }));
}

// ---- disk quota

namespace {

std::string ugidSummary(int limit, int count, int flags)
{
    // Three 4-byte fields at offsets 0, 4 and 8, read back as the per-user limit, count and flags.
    std::string area;
    FakeKernel::put(area, 0, uint32_t(limit), 4);
    FakeKernel::put(area, 4, uint32_t(count), 4);
    FakeKernel::put(area, 8, uint32_t(flags), 4);
    return area;
}

// The sub-commands of the per-user quota requests, in order.
std::vector<int> ugidSubcommands(const FakeKernel& kernel)
{
    std::vector<int> subcommands;
    // Keeps only the ioctl calls for per-user quota. Each call's record is copied into the record
    // type, and its field a is taken as the sub-command.
    for (const FakeKernel::Call& call : kernel.only(FakeKernel::kIoctl)) {
        if (call.command != kKRLinQuotaUgidCommand)
            continue;
        KRLinQuotaUgidRecord record;
        memcpy(&record, call.record.data(), sizeof(record));
        subcommands.push_back(record.a);
    }
    return subcommands;
}

} // namespace

TEST(VEInfoQuota, KernelFiguresRoundedUpToKiB)
{
    struct Case {
        uint64_t used;
        uint64_t kib;
    } cases[] = {{1025, 2}, {1024, 1}, {0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.used);
        FakeKernel kernel;
        kernel.queueIoctl(kKRLinQuotaStatCommand,
                          FakeKernel::giving(0, quotaArea(c.used, 2048, 4096)));
        VEQuotaInfo info;
        EXPECT_EQ(VEInfo::getQuotaInfo(kVE, info, 0), 0);
        EXPECT_EQ(info.spaceUsed, c.kib);
        EXPECT_EQ(info.spaceSoft, 2u);
        EXPECT_EQ(info.spaceHard, 4u);
        EXPECT_EQ(info.spaceTime, 11u);
        EXPECT_EQ(info.inodesHard, 500u);
        EXPECT_EQ(info.inodesUsed, 30u);
        EXPECT_EQ(info.inodesExpire, 14u);
        // With per-user quota not asked for (last argument 0), only the one statistics request
        // reaches the kernel.
        EXPECT_EQ(kernel.only(FakeKernel::kIoctl).size(), 1u) << "no per-user requests";
    }
}

TEST(VEInfoQuota, PerUserQuotaFromTheKernel)
{
    FakeKernel kernel;
    kernel.alwaysIoctl(kKRLinQuotaStatCommand, FakeKernel::giving(0, quotaArea(1, 1, 1)));
    std::string grace, entry;
    // The grace area is five 4-byte values, 10 to 14. The user space grace takes the first value
    // (10), the group space grace the fourth (13) and the group inodes grace the last (14).
    for (uint32_t i = 0; i < 5; ++i)
        FakeKernel::put(grace, i * 4, 10 + i, 4);
    // The entry carries id 500 at offset 0, a 4-byte 1 at offset 4, an 8-byte 3000 at offset 28
    // that reads back as space used 3, and 9 at offset 48 for inodes used.
    FakeKernel::put(entry, 0, 500, 4);
    FakeKernel::put(entry, 4, 1, 4);
    FakeKernel::put(entry, 28, 3000, 8);
    FakeKernel::put(entry, 48, 9, 4);
    // The queued answers are used in the order of the requests: summary (sub-command 5), grace
    // times (3), then entries (1).
    kernel.queueIoctl(kKRLinQuotaUgidCommand, FakeKernel::giving(0, ugidSummary(50, 1, 2)));
    kernel.queueIoctl(kKRLinQuotaUgidCommand, FakeKernel::giving(0, grace));
    kernel.queueIoctl(kKRLinQuotaUgidCommand, FakeKernel::giving(1, entry));
    VEQuotaInfo info;
    // The pre-sized item is kept, and the entry read from the kernel is appended after it at index
    // 1.
    info.ugid.items.resize(1);
    EXPECT_EQ(VEInfo::getQuotaInfo(kVE, info, 1), 0);
    EXPECT_EQ(ugidSubcommands(kernel), (std::vector<int>{5, 3, 1}));
    EXPECT_EQ(info.ugid.ugidLimit, 50);
    EXPECT_EQ(info.ugid.ugidCount, 1);
    EXPECT_EQ(info.ugid.userSpaceGrace, 10);
    EXPECT_EQ(info.ugid.groupSpaceGrace, 13);
    EXPECT_EQ(info.ugid.groupInodesGrace, 14);
    ASSERT_EQ(info.ugid.items.size(), 2u) << "entries are appended";
    EXPECT_EQ(info.ugid.items[1].id, 500);
    EXPECT_EQ(info.ugid.items[1].spaceUsed, 3u);
    EXPECT_EQ(info.ugid.items[1].inodesUsed, 9u);
    KRLinQuotaUgidRecord last;
    memcpy(&last, kernel.only(FakeKernel::kIoctl).back().record.data(), sizeof(last));
    EXPECT_EQ(last.d, 101) << "room for the count and 100 more";
}

TEST(VEInfoQuota, PerUserQuotaStopsAndFailures)
{
    struct Case {
        const char* name;
        std::vector<FakeKernel::Answer> ugid;
        int result;
        std::vector<int> subcommands;
    } cases[] = {
        {"flags without bit 2", {FakeKernel::giving(0, ugidSummary(50, 4, 1))}, 0, {5}},
        {"no entries", {FakeKernel::giving(0, ugidSummary(50, 0, 2))}, 0, {5}},
        {"summary refused", {FakeKernel::failing(EPERM)}, -4, {5}},
        {"a count beyond a million",
         {FakeKernel::giving(0, ugidSummary(50, 1000001, 2)), FakeKernel::giving(0)},
         -4,
         {5, 3}},
        {"a negative count",
         {FakeKernel::giving(0, ugidSummary(50, -1, 2)), FakeKernel::giving(0)},
         -4,
         {5, 3}},
        {"entries refused",
         {FakeKernel::giving(0, ugidSummary(50, 1, 2)), FakeKernel::giving(0),
          FakeKernel::failing(EIO)},
         -4,
         {5, 3, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeKernel kernel;
        kernel.alwaysIoctl(kKRLinQuotaStatCommand, FakeKernel::giving(0, quotaArea(1, 1, 1)));
        for (const FakeKernel::Answer& answer : c.ugid)
            kernel.queueIoctl(kKRLinQuotaUgidCommand, answer);
        VEQuotaInfo info;
        // In every case, the two pre-sized items stay exactly two, so nothing is appended when the
        // call stops or fails.
        info.ugid.items.resize(2);
        // The preset message shows that the successful stops leave the error message untouched.
        setErrorMessage("before");
        EXPECT_EQ(VEInfo::getQuotaInfo(kVE, info, 1), c.result);
        EXPECT_EQ(ugidSubcommands(kernel), c.subcommands);
        EXPECT_EQ(info.ugid.items.size(), 2u);
        EXPECT_STREQ(getErrorMessage(),
                     c.result == 0 ? "before" : "quota might not be properly initalized in VE 101");
    }
}

TEST(VEInfoQuota, KernelRefusal)
{
    FakeKernel kernel;
    // A refused statistics request gives -4 and the quota message, with no tool run.
    kernel.alwaysIoctl(kKRLinQuotaStatCommand, FakeKernel::failing(EPERM));
    VEQuotaInfo info;
    EXPECT_EQ(VEInfo::getQuotaInfo(kVE, info, 0), -4);
    EXPECT_STREQ(getErrorMessage(), "quota might not be properly initalized in VE 101");
}

TEST(VEInfoQuota, TheToolWhereTheKernelKeepsNone)
{
    struct Case {
        const char* name;
        int withUgid;
        ScriptedChildRunner::Answer answer;
        int result;
    } cases[] = {
        {"exit 10 after both lines", 0, output(" 10 20 30 1 2\n 3 4 5 6 7\n", 10), 0},
        {"status 0 with per-user lines", 1,
         output(" 10 20 30 1 2\n 3 4 5 6 7\n0 1\n0 12 50\n0\nu 1 2 0h\ng 3 4 0h\n"), 0},
        {"exit 2", 0, output(" 10 20 30 1 2\n 3 4 5 6 7\n", 2), -4},
        {"not started", 0, notStarted(), -4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(0, runInSysRoot([&](SysRoot& node) {
                      FakeKernel kernel;
                      kernel.alwaysIoctl(kKRLinQuotaStatCommand, FakeKernel::failing(ENOENT));
                      node.tools.script(c.answer);
                      VEQuotaInfo info;
                      EXPECT_EQ(VEInfo::getQuotaInfo(kVE, info, c.withUgid), c.result);
                      Words argv = {"/usr/sbin/krquota", "-b", "-q", "show", "101"};
                      if (c.withUgid)
                          argv.push_back("-t");
                      EXPECT_EQ(node.tools.starts.at(0).argv, argv);
                      // Every case that started, exit 2 included, has its lines read. So the
                      // fields are filled even when the result is -4.
                      if (c.answer.execError == 0) {
                          EXPECT_EQ(info.spaceHard, 30u);
                          EXPECT_EQ(info.inodesExpire, 7u);
                      }
                      if (c.withUgid) {
                          // The per-user summary lines "0 1", "0 12 50" and "0" give flags 2 and
                          // limit 50, and the group line "g 3 4 0h" gives group space grace 3.
                          EXPECT_EQ(info.ugid.ugidFlags, 2);
                          EXPECT_EQ(info.ugid.ugidLimit, 50);
                          EXPECT_EQ(info.ugid.groupSpaceGrace, 3);
                      }
                      if (c.result != 0) {
                          EXPECT_STREQ(getErrorMessage(),
                                       "quota might not be properly initalized in VE 101");
                      }
                  }));
    }
}

TEST(VEInfoQuota, QuotaPathAndCpuPower)
{
    auto ve = unknownVE(kVE);
    // The quota path is built from the VE id alone, so a VE the access does not hold still gets
    // one.
    EXPECT_EQ(VEInfo::getQuotaPath(*ve), "/var/krquota/quota.101");
    VECpuInfo info;
    EXPECT_EQ(VEInfo::getCpuInfo(*ve, info), 0);
    EXPECT_EQ(info.power, 500);
}

// ---- CPU and load

TEST(VEInfoCpu, CountersOfAVEAndOfTheNode)
{
    EXPECT_EQ(0, runInSysRoot([](SysRoot& node) {
                  // The figure given to nodeFiles is the one the failure test below calls cpu MHz;
                  // "0" there makes the CPU read fail.
                  nodeFiles(node, "2000");
                  FakeKernel kernel;
                  // 2^62 cycles: the product with 100 passes 64 bits.
                  const uint64_t huge = uint64_t(1) << 62;
                  kernel.alwaysIoctl(kKRLinLoadCommand,
                                     FakeKernel::giving(0, loadArea(1, 2, 3, 4000000000u, huge)));
                  VeCPU cpu;
                  // At 2000 MHz, 4,000,000,000 idle cycles last 2 seconds, which is 200
                  // hundredths. For 2^62 cycles, 2^62 / 2e9 * 100 gives 230584300921, and this
                  // holds although 2^62 times 100 does not fit in 64 bits.
                  EXPECT_EQ(VEInfo::getVECPUInfo(kVE, cpu), 0);
                  EXPECT_EQ(cpu.user, 1u);
                  EXPECT_EQ(cpu.nice, 2u);
                  EXPECT_EQ(cpu.system, 3u);
                  EXPECT_EQ(cpu.idle, 200u);
                  EXPECT_EQ(cpu.starvation, 230584300921u);

                  VeCPU nodeCpu;
                  // VE 0 is the node itself: its counters come from the node's stat file, not the
                  // kernel.
                  EXPECT_EQ(VEInfo::getVECPUInfo(0, nodeCpu), 0);
                  EXPECT_EQ(nodeCpu.user, 10u);
                  EXPECT_EQ(nodeCpu.system, 30u);
                  EXPECT_EQ(nodeCpu.idle, 40u);
              }));
}

TEST(VEInfoCpu, Failures)
{
    EXPECT_EQ(0, runInSysRoot([](SysRoot& node) {
                  nodeFiles(node, "0");
                  FakeKernel kernel;
                  VeCPU cpu;
                  // With an unknown MHz, the call fails before any ioctl is made.
                  EXPECT_EQ(VEInfo::getVECPUInfo(kVE, cpu), -14);
                  EXPECT_STREQ(getErrorMessage(), "cannot get cpuinfo : cpu MHz unknown");
                  EXPECT_TRUE(kernel.only(FakeKernel::kIoctl).empty());

                  nodeFiles(node, "2000");
                  kernel.alwaysIoctl(kKRLinLoadCommand, FakeKernel::failing(EPERM));
                  // A refused kernel request gives -14 for CPU and -13 for load, each message
                  // ending with the error text.
                  EXPECT_EQ(VEInfo::getVECPUInfo(kVE, cpu), -14);
                  EXPECT_STREQ(getErrorMessage(), "cannot get cpuinfo : Operation not permitted");
                  VELoadAvg load;
                  EXPECT_EQ(VEInfo::getVELoadAvg(kVE, load), -13);
                  EXPECT_STREQ(getErrorMessage(), "cannot get loadavg : Operation not permitted");

                  // With the cpuinfo file removed, the VE read returns -4. With the stat file also
                  // gone, the node read returns -14.
                  unlink((node.path() + krasys_paths::kCpuInfo).c_str());
                  EXPECT_EQ(VEInfo::getVECPUInfo(kVE, cpu), -4) << "the description's code";
                  unlink((node.path() + krasys_paths::kStat).c_str());
                  EXPECT_EQ(VEInfo::getVECPUInfo(0, cpu), -14);
              }));
}

TEST(VEInfoLoad, WholeAndHundredths)
{
    EXPECT_EQ(0, runInSysRoot([](SysRoot& node) {
                  nodeFiles(node, "2000");
                  FakeKernel kernel;
                  // The last two values, 1 and 25, are the whole part and the hundredths, so each
                  // average reads 1.25.
                  kernel.alwaysIoctl(kKRLinLoadCommand,
                                     FakeKernel::giving(0, loadArea(0, 0, 0, 0, 0, 1, 25)));
                  VELoadAvg load;
                  EXPECT_EQ(VEInfo::getVELoadAvg(kVE, load), 0);
                  EXPECT_DOUBLE_EQ(load.l1, 1.25);
                  EXPECT_DOUBLE_EQ(load.l3, 1.25);
                  EXPECT_EQ(VEInfo::getVELoadAvg(0, load), 0);
                  EXPECT_DOUBLE_EQ(load.l2, 0.25) << "the node's from its file";
              }));
}

// ---- commands inside the VE

TEST(VEInfoInVE, HostnameProcessesAndUptime)
{
    EXPECT_EQ(0, runInSysRoot([](SysRoot& node) {
                  node.addVE(kVE);
                  auto ve = veOf(kVE);
                  // Only the first word of the first line is taken. An empty output gives -9.
                  node.tools.script(output("web.example more\nsecond\n"));
                  std::string name;
                  EXPECT_EQ(VEInfo::getHostname(*ve, name), 0);
                  EXPECT_EQ(name, "web.example");
                  EXPECT_EQ(commandAt(node, 0), Words{"hostname"});
                  node.tools.script(output(""));
                  EXPECT_EQ(VEInfo::getHostname(*ve, name), -9);
                  EXPECT_STREQ(getErrorMessage(), "cannot execute hostname in VE 101");

                  // One line of each listing goes uncounted: "Ss" and "R+" give one sleeping
                  // process and a total of 1, and "R" and "R+" give one running process and a
                  // total of 1.
                  node.tools.script(output("Ss\nR+\n"));
                  VEProcessCountInfo counts = {};
                  EXPECT_EQ(VEInfo::getProcessCountInfo(*ve, counts), 0);
                  // Index 2, because the two hostname calls used starts 0 and 1.
                  EXPECT_EQ(commandAt(node, 2), (Words{"ps", "xah", "-eo", "stat"}));
                  EXPECT_EQ(counts.sleep, 1);
                  EXPECT_EQ(counts.run, 0);
                  EXPECT_EQ(counts.total, 1);
                  node.tools.script(output("R\nR+\n"));
                  counts = {};
                  EXPECT_EQ(VEInfo::getProcessCountInfo(*ve, counts), 0);
                  EXPECT_EQ(counts.run, 1) << "one running shell";
                  EXPECT_EQ(counts.total, 1);
                  // A nonzero exit status from ps makes the call fail with -15, whatever lines
                  // were printed.
                  node.tools.script(output("R\nZ\n", 1));
                  EXPECT_EQ(VEInfo::getProcessCountInfo(*ve, counts), -15);
                  EXPECT_STREQ(getErrorMessage(), "error running ps utility for VE 101");

                  node.tools.script(output("12345.67 1.0\n"));
                  double uptime = 0;
                  EXPECT_EQ(VEInfo::getUptime(*ve, uptime), 0);
                  EXPECT_DOUBLE_EQ(uptime, 12345.67);
                  // Index 5 follows the hostname and the three ps starts.
                  EXPECT_EQ(commandAt(node, 5), (Words{"cat", "/proc/uptime"}));
                  node.tools.script(output(""));
                  // Empty output is a parse failure (-19). A tool that never starts is an open
                  // failure (-18).
                  EXPECT_EQ(VEInfo::getUptime(*ve, uptime), -19);
                  EXPECT_STREQ(getErrorMessage(), "error parsing /proc/uptime output for VE 101");
                  node.tools.script(notStarted());
                  EXPECT_EQ(VEInfo::getUptime(*ve, uptime), -18);
                  EXPECT_STREQ(getErrorMessage(), "error opening /proc/uptime for VE 101");
              }));
}

TEST(VEInfoInVE, ProcessCountsOfAnEmptyListing)
{
    EXPECT_EQ(0, runInSysRoot([](SysRoot& node) {
                  node.addVE(kVE);
                  node.tools.script(output(""));
                  VEProcessCountInfo counts = {};
                  EXPECT_EQ(VEInfo::getProcessCountInfo(*veOf(kVE), counts), 0);
                  // Leaving out the lister's line does not take the total below 0 when the listing
                  // is empty.
                  EXPECT_EQ(counts.total, 0) << "nothing to take the lister from";
                  EXPECT_EQ(counts.run, 0);
              }));
}

// The VE's kernel writes its uptime with a point whatever locale the
// program took.
class VEUptimeInAnyLocale : public testing::TestWithParam<kratest::HostLocaleBy> {};

TEST_P(VEUptimeInAnyLocale, KeepsTheFraction)
{
    kratest::HostLocale host(GetParam());
    // host.ok() makes sure the locale could be applied before the parse is tested under it.
    ASSERT_TRUE(host.ok());
    EXPECT_EQ(0, runInSysRoot([](SysRoot& node) {
                  node.addVE(kVE);
                  node.tools.script(output("12345.67 1.0\n"));
                  double uptime = 0;
                  EXPECT_EQ(VEInfo::getUptime(*veOf(kVE), uptime), 0);
                  EXPECT_DOUBLE_EQ(uptime, 12345.67);
              }));
}

INSTANTIATE_TEST_SUITE_P(Host, VEUptimeInAnyLocale, kratest::kHostLocales, kratest::hostLocaleName);

// ---- logged-in users

namespace {

// A login-records file written by the system library: two user records (one
// without a name) and a dead one.
void writeLoginRecords(const std::string& path)
{
    // The file is created empty first, and utmpxname then points the library's login-record calls
    // at it for the writes below.
    ASSERT_TRUE(kratest::writeFile(path, ""));
    ASSERT_EQ(utmpxname(path.c_str()), 0);
    setutxent();
    struct Record {
        short type;
        const char* user;
        const char* line;
    } records[] = {{USER_PROCESS, "alice", "pts/0"},
                   {USER_PROCESS, "", "pts/1"},
                   {DEAD_PROCESS, "bob", "pts/2"}};
    for (const Record& r : records) {
        // Zero-initialising the entry leaves all unset fields empty. strncpy keeps one byte back
        // so each name stays terminated.
        struct utmpx entry = {};
        entry.ut_type = r.type;
        entry.ut_pid = 1000 + r.type;
        strncpy(entry.ut_user, r.user, sizeof(entry.ut_user) - 1);
        strncpy(entry.ut_line, r.line, sizeof(entry.ut_line) - 1);
        ASSERT_NE(pututxline(&entry), nullptr);
    }
    // endutxent closes the file that the library opened for the writes.
    endutxent();
}

} // namespace

TEST(VEInfoUsers, LoginRecordsOfTheVE)
{
    EXPECT_EQ(0, runInSysRoot([](SysRoot& node) {
                  node.addVE(kVE);
                  const std::string file = node.veRoot(kVE) + krasys_paths::kVEUtmp;
                  // With the last argument 1, the call makes only the directories leading to the
                  // file path. The login file itself is written afterwards.
                  ASSERT_EQ(mkDeepDir(file.c_str(), 0755, 1), 0);
                  writeLoginRecords(file);
                  int users = -1;
                  EXPECT_EQ(VEInfo::getUsersCount(*veOf(kVE), users), 0);
                  EXPECT_EQ(users, 1);

                  unlink(file.c_str());
                  // A FIFO in place of the file must not block the read: the call returns within
                  // five seconds and counts no one.
                  ASSERT_EQ(mkfifo(file.c_str(), 0644), 0);
                  auto start = std::chrono::steady_clock::now();
                  EXPECT_EQ(VEInfo::getUsersCount(*veOf(kVE), users), 0);
                  EXPECT_EQ(users, 0) << "a FIFO counts no one";
                  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

                  unlink(file.c_str());
                  // A symbolic link pointing out of the VE is not followed into the node's files,
                  // and the count is 0.
                  ASSERT_EQ(symlink("/etc/passwd", file.c_str()), 0);
                  EXPECT_EQ(VEInfo::getUsersCount(*veOf(kVE), users), 0);
                  EXPECT_EQ(users, 0) << "a link out of the VE counts no one";

                  users = 7;
                  // A VE the access does not hold has no root. The call returns -5 and leaves the
                  // caller's count at 7.
                  EXPECT_EQ(VEInfo::getUsersCount(*unknownVE(102), users), -5);
                  EXPECT_EQ(users, 7);
              }));
}

// ---- auto-reply texts

TEST(VEInfoResponders, TextsInTheServiceVE)
{
    EXPECT_EQ(0, runInSysRoot([](SysRoot& node) {
                  node.addVE(1);
                  node.addVE(kVE);
                  // The texts live under the root of VE 1 whichever VE is passed in, and the
                  // directories each service writes into are made first.
                  const std::string root = node.veRoot(1);
                  for (const char* dir :
                       {"/etc/exim", "/var/kragent/uploads/http", "/etc/sysconfig/kragent"})
                      ASSERT_EQ(mkDeepDir((root + dir + "/file").c_str(), 0755, 1), 0);
                  auto other = veOf(kVE);
                  std::string text;
                  EXPECT_EQ(VEInfo::set_responder("smtp", *other, "away"), 0);
                  // The smtp text is stored with a "response:" prefix that the read removes again.
                  EXPECT_EQ(kratest::readFile(root + "/etc/exim/response.msg"), "response:away");
                  EXPECT_EQ(VEInfo::get_responder("smtp", *other, text), 0);
                  EXPECT_EQ(text, "away");

                  // The http text is written unchanged as index.html. Any other valid name, such
                  // as "ftp_1.x-y", goes to a NAME.respond file under /etc/sysconfig/kragent.
                  EXPECT_EQ(VEInfo::set_responder("http", *other, "<p>later</p>"), 0);
                  EXPECT_EQ(kratest::readFile(root + "/var/kragent/uploads/http/index.html"),
                            "<p>later</p>");
                  EXPECT_EQ(VEInfo::set_responder("ftp_1.x-y", *other, "closed"), 0);
                  EXPECT_EQ(VEInfo::get_responder("ftp_1.x-y", *other, text), 0);
                  EXPECT_EQ(text, "closed");
                  EXPECT_EQ(kratest::readFile(root + "/etc/sysconfig/kragent/ftp_1.x-y.respond"),
                            "closed");

                  // The prefix must match exactly: "Response:" makes the file broken. A missing
                  // pop3 file gives a message that starts with the path and goes on with the error
                  // text.
                  ASSERT_TRUE(kratest::writeFile(root + "/etc/exim/response.msg", "Response:x"));
                  EXPECT_EQ(VEInfo::get_responder("smtp", *other, text), -1);
                  EXPECT_STREQ(getErrorMessage(), "broken respond file \"/etc/exim/response.msg\"");
                  EXPECT_EQ(VEInfo::get_responder("pop3", *other, text), -1);
                  EXPECT_EQ(
                      std::string(getErrorMessage())
                          .find("read respond file \"/etc/sysconfig/kragent/pop3.respond\" : "),
                      0u);
              }));
}

TEST(VEInfoResponders, Refusals)
{
    EXPECT_EQ(0, runInSysRoot([](SysRoot& node) {
                  node.addVE(1);
                  auto ve = unknownVE(kVE);
                  const KRAVECore& any = *ve;
                  std::string text = "kept";
                  // Names that are empty, hold a slash or a space, or start with a dot are refused
                  // before any file is touched. The caller's text stays "kept".
                  for (const char* name : {"../x", "a/b", ".hidden", "", "a b"}) {
                      SCOPED_TRACE(name);
                      EXPECT_EQ(VEInfo::set_responder(name, any, "t"), -1);
                      EXPECT_EQ(VEInfo::get_responder(name, any, text), -1);
                      EXPECT_EQ(getErrorMessage(),
                                "invalid service name \"" + std::string(name) + "\"");
                  }
                  EXPECT_EQ(text, "kept");
                  // With VE 1 removed from the access, both calls return -5. The get call empties
                  // the error message rather than leaving "before".
                  node.access.ves.erase(1);
                  setErrorMessage("before");
                  EXPECT_EQ(VEInfo::get_responder("smtp", any, text), -5);
                  EXPECT_STREQ(getErrorMessage(), "");
                  EXPECT_EQ(VEInfo::set_responder("smtp", any, "t"), -5);
              }));
}

// ---- the owner of an address

TEST(VEInfoAddress, OwnerFromTheKernelsList)
{
    EXPECT_EQ(0, runInSysRoot([](SysRoot& node) {
                  node.addVeinfoLine("       101     2     5   10.0.0.10");
                  node.addVeinfoLine("       102     2     5   10.0.0.1 10.0.0.3");
                  int veid = 0;
                  EXPECT_EQ(VEInfo::checkIP("10.0.0.1", &veid), 1);
                  EXPECT_EQ(veid, 102);
                  veid = 0;
                  // An address no VE owns returns 0 and leaves veid untouched. Once the list file
                  // is removed, the check fails with -1.
                  EXPECT_EQ(VEInfo::checkIP("0.0.0.1", &veid), 0);
                  EXPECT_EQ(veid, 0);
                  unlink((node.path() + krasys_paths::kVEInfo).c_str());
                  EXPECT_EQ(VEInfo::checkIP("10.0.0.1", &veid), -1);
              }));
}
