// The local VE information over the stand-in platform: the slots that answer
// -1 untouched, traffic appended per VE, the quota with its totals from the
// private area's file system and the fallback to the VE's QoS list, the
// process lister on the node, CPU state percentages over a pause the
// recording kernel takes, VEInfo's and its CPU counters from one node, and
// the system information in its order.
#include "sys/support/FakeKernel.h"
#include "sys/support/SysRoot.h"
#include "sys/support/VEExecWords.h"
#include "sys/support/VEStatSupport.h"

#include "common/ErrorMessage.h"
#include "lib/VocabularyTestSupport.h"
#include "lib/clients-monitor/KRAQuotaRecords.h"
#include "lib/clients-monitor/KRAStatsValues.h"
#include "lib/clients-ve/KRAVEInfoRecords.h"
#include "lib/vemodel/KRAQOSList.h"
#include "lib/vemodel/KRAVEAccess.h"
#include "lib/vemodel/KRAVMAccessBufs.h"
#include "sys/platform/KRLinDevice.h"
#include "sys/ve/KRAVEInfoSystem.h"
#include "sys/ve/VEInfo.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace krasystest;
using Words = std::vector<std::string>;

// Seventeen information operations answer -1 without any work. They keep the earlier last error
// (7, "earlier") and leave every output argument as it was.
TEST(VEInfoSystem, OperationsNotDoneHereAnswerMinusOneUntouched)
{
    KRAVEInfoSystem info;
    // A prior error is seeded, so the loop can show that a refused operation keeps the old code
    // and text instead of replacing them.
    info.fsetLastError(7, "earlier");
    KRANetInfo net;
    std::string text = "kept";
    int veid = 5;
    std::vector<KRAVEScript> scripts(1);
    std::vector<KRAVEValidation> validations(1);
    KRAUGIDQuotaGracePeriod grace;
    KRAUGIDQuotaLimits limits;
    std::unique_ptr<KRAVMAccessBufs> bufs(newInMemoryAccessBufs());
    KRAQOSList qos(bufs.get());
    const std::vector<std::function<int()>> operations = {
        [&] { return info.getVEInfoList(nullptr, 0); },
        [&] { return info.getVEQuotaAlerts(nullptr); },
        [&] { return info.getVEUbcAlerts(nullptr); },
        [&] { return info.getUBC(1, nullptr); },
        [&] { return info.setScript(1, "a", "b"); },
        [&] { return info.getScript(1, &scripts, "a"); },
        [&] { return info.delScript(1, "a"); },
        [&] { return info.setUGIDQuota(1, grace); },
        [&] { return info.getUGIDQuota(1, &grace, "a"); },
        [&] { return info.setUGIDQuota(1, limits); },
        [&] { return info.getUGIDQuota(1, &limits, "a", 0); },
        [&] { return info.putPrivate(1, "a", "b"); },
        [&] { return info.getPrivate(1, "a", &text); },
        [&] { return info.setRespond("a", "b", 1); },
        [&] { return info.getRespond(&text, "a", 1); },
        [&] { return info.validate(&validations, qos); },
        [&] { return info.determineVE(&veid, "10.0.0.1"); },
    };
    // Pins the count, so adding or dropping an operation from the list must be done on purpose.
    ASSERT_EQ(operations.size(), 17u);
    for (size_t i = 0; i < operations.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(operations[i](), -1);
        EXPECT_EQ(info.getLastError().code, 7);
        EXPECT_STREQ(info.getLastErrorStr(), "earlier");
    }
    EXPECT_EQ(text, "kept");
    EXPECT_EQ(veid, 5);
    EXPECT_EQ(scripts.size(), 1u);
    EXPECT_EQ(validations.size(), 1u);
    // The static getVEInfo gives the same value on repeated calls.
    EXPECT_EQ(KRAVEInfoSystem::getVEInfo(), KRAVEInfoSystem::getVEInfo());
    // getThis hands back the object through its KRAVEInfo base.
    EXPECT_EQ(info.getThis(), static_cast<KRAVEInfo*>(&info));
}

TEST(VEInfoSystem, TrafficAppended)
{
    EXPECT_EQ(0, runInSysRoot([](SysRoot& node) {
                  KRAVEInfoSystem info;
                  KRANetInfo net;
                  net.classes.resize(1);
                  net.classes[0].key = 99;
                  // Columns are VE, class key, input bytes, input packets, output bytes and output
                  // packets: "101 2 100 2 300 4" becomes key 2 with 100/2 in and 300/4 out. The
                  // header and the malformed line add nothing, since only one record is appended.
                  node.tools.script(output("header\n101 2 100 2 300 4\nbad line\n"));
                  EXPECT_EQ(info.getNetInfo(kVE, &net), 0);
                  // The per-VE form asks krnetstat for this VE alone with -v.
                  EXPECT_EQ(node.tools.starts[0].argv, (Words{"krnetstat", "-v", "101"}));
                  ASSERT_EQ(net.classes.size(), 2u);
                  EXPECT_EQ(net.classes[0].key, 99) << "earlier records stay in front";
                  EXPECT_EQ(net.classes[1].key, 2);
                  EXPECT_EQ(net.classes[1].transfer.input.bytes, 100);
                  EXPECT_EQ(net.classes[1].transfer.input.packets, 2);
                  EXPECT_EQ(net.classes[1].transfer.output.bytes, 300);
                  EXPECT_EQ(net.classes[1].transfer.output.packets, 4);
                  EXPECT_EQ(net.veid, 0) << "the record's own VE is not written";

                  // The block form spreads every VE's lines into a map by id. A repeated id adds a
                  // second class, so 101 ends up with the 1-byte and 3-byte records in that order.
                  node.tools.script(
                      output("header\n101 1 1 1 1 1\n102 1 2 2 2 2\n101 1 3 3 3 3\n"));
                  std::unordered_map<int, KRANetInfo> all;
                  EXPECT_EQ(info.getNetTransfersBlock(all), 0);
                  ASSERT_EQ(all[101].classes.size(), 2u) << "repeated keys are appended";
                  EXPECT_EQ(all[101].classes[1].transfer.input.bytes, 3);
                  EXPECT_EQ(all[102].classes.size(), 1u);

                  // When the tool cannot be started, getNetInfo returns -12 and sets its own
                  // message.
                  node.tools.script(notStarted());
                  EXPECT_EQ(info.getNetInfo(kVE, &net), -12);
                  EXPECT_STREQ(info.getLastErrorStr(), "error running iptables utility");
              }));
}

// ---- disk quota

namespace {

// statfs figures in 1 KiB blocks.
struct statfs64 figures(uint64_t blocks, uint64_t freeBlocks, uint64_t files, uint64_t freeFiles)
{
    // Zero-initialised, so fields not set here, such as the available-block count, read as zero.
    struct statfs64 result = {};
    // A 1 KiB block size lets the block counts read directly as the KiB figures that the quota
    // totals are compared with.
    result.f_bsize = 1024;
    result.f_blocks = blocks;
    result.f_bfree = freeBlocks;
    result.f_files = files;
    result.f_ffree = freeFiles;
    return result;
}

// Quota areas are built from KiB multiplied by this, and getQuota reports them back in KiB: 500 *
// 1024 reads as cur 500.
const uint64_t kInfoKiB = 1024;

} // namespace

// The disk-space total is the soft limit capped by the usage plus the free room. With cur 500 and
// 1000 KiB free the cap is 1500, so soft 1200 stays 1200 and soft 2000 falls to 1500. Inodes
// follow the same rule: soft 400 against 30 + 800 leaves 400.
TEST(VEInfoSystem, QuotaTotalsBoundByTheFreeRoom)
{
    struct Case {
        uint64_t soft;
        int64_t total;
    } cases[] = {{1200, 1200}, {2000, 1500}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.soft);
        EXPECT_EQ(0, runInSysRoot([&](SysRoot& node) {
                      node.addVE(kVE);
                      FakeKernel kernel;
                      kernel.alwaysIoctl(
                          kKRLinQuotaStatCommand,
                          FakeKernel::giving(0, quotaArea(500 * kInfoKiB, c.soft * kInfoKiB, 3000 * kInfoKiB)));
                      // The per-user/group quota call succeeds with no data.
                      kernel.alwaysIoctl(kKRLinQuotaUgidCommand, FakeKernel::giving(0));
                      // The private area shows 5000 blocks with 1000 free and 900 files with 800
                      // free, which gives the free room used above.
                      kernel.setFigures(node.vePrivate(kVE), figures(5000, 1000, 900, 800));
                      KRAVEQuota quota;
                      EXPECT_EQ(KRAVEInfoSystem().getQuota(kVE, &quota), 0);
                      EXPECT_EQ(quota.diskspace.total, c.total);
                      EXPECT_EQ(quota.diskspace.cur, 500);
                      EXPECT_EQ(quota.diskspace.hard, 3000);
                      // inodes: soft 400, in use 30 + 800 free
                      EXPECT_EQ(quota.diskinodes.total, 400);
                      EXPECT_EQ(quota.diskinodes.cur, 30);
                  }));
    }
}

// When the quota stat call fails with EPERM, totals and usage come from the private area's file
// system: 10000 blocks minus 4000 free gives cur 6000, and 700 files minus 200 free gives 500. The
// limits come from the VE's configuration and stay as passed in while it has no DISKSPACE entry.
TEST(VEInfoSystem, QuotaFromTheConfigurationWhenTheReaderFails)
{
    EXPECT_EQ(0, runInSysRoot([](SysRoot& node) {
                  node.addVE(kVE);
                  FakeKernel kernel;
                  kernel.alwaysIoctl(kKRLinQuotaStatCommand, FakeKernel::failing(EPERM));
                  kernel.setFigures(node.vePrivate(kVE), figures(10000, 4000, 700, 200));
                  KRAVEQuota quota;
                  quota.diskspace.soft = 11;
                  quota.diskspace.hard = 12;
                  EXPECT_EQ(KRAVEInfoSystem().getQuota(kVE, &quota), 0);
                  EXPECT_EQ(quota.diskspace.total, 10000);
                  EXPECT_EQ(quota.diskspace.cur, 6000);
                  EXPECT_EQ(quota.diskspace.soft, 11) << "no DISKSPACE: the limits stay";
                  EXPECT_EQ(quota.diskspace.hard, 12);
                  EXPECT_EQ(quota.diskinodes.total, 700);
                  EXPECT_EQ(quota.diskinodes.cur, 500);

                  // A vocabulary registered with the three quota parameters lets the VE's QoS
                  // entries be recognised. The second call then takes soft and hard limits from
                  // them: 100/200, 30/40, and 6 for the user/group limit.
                  KRAVOCLocal* voc = voctest::registeredQoSVocabulary(
                      "9.9", voctest::parameter("DISKSPACE", "<category>qos</category>") +
                                 voctest::parameter("DISKINODES", "<category>qos</category>") +
                                 voctest::parameter("QUOTAUGIDLIMIT", "<category>qos</category>"));
                  node.access.ves[kVE].qos = {KRAQOS("DISKSPACE", voc, 100, 200, 0),
                                              KRAQOS("DISKINODES", voc, 30, 40, 0),
                                              KRAQOS("QUOTAUGIDLIMIT", voc, 5, 6, 0)};
                  EXPECT_EQ(KRAVEInfoSystem().getQuota(kVE, &quota), 0);
                  EXPECT_EQ(quota.diskspace.soft, 100);
                  EXPECT_EQ(quota.diskspace.hard, 200);
                  EXPECT_EQ(quota.diskinodes.soft, 30);
                  EXPECT_EQ(quota.diskinodes.hard, 40);
                  EXPECT_EQ(quota.quotaugidlimit.hard, 6);
              }));
}

// Without file-system figures for the private area, the disk-space total is the soft limit
// converted to KiB (2048 / 1024 = 2). The inode total is 400, and twelve zero bytes serve as the
// user/group summary.
TEST(VEInfoSystem, QuotaWithoutTheFileSystem)
{
    EXPECT_EQ(0, runInSysRoot([](SysRoot& node) {
                  node.addVE(kVE);
                  KRAVEInfoSystem info;
                  {
                      FakeKernel kernel;
                      kernel.alwaysIoctl(kKRLinQuotaStatCommand,
                                         FakeKernel::giving(0, quotaArea(0, 2048, 4096)));
                      kernel.alwaysIoctl(kKRLinQuotaUgidCommand,
                                         FakeKernel::giving(0, std::string(12, '\0')));
                      KRAVEQuota quota;
                      EXPECT_EQ(info.getQuota(kVE, &quota), 0);
                      EXPECT_EQ(quota.diskspace.total, 2) << "the soft limit copied";
                      EXPECT_EQ(quota.diskinodes.total, 400);
                  }
                  // A failing stat call with no figures to fall back on gives -4 and the named
                  // message, and leaves the caller's record unchanged.
                  FakeKernel kernel;
                  kernel.alwaysIoctl(kKRLinQuotaStatCommand, FakeKernel::failing(EPERM));
                  KRAVEQuota quota;
                  quota.diskspace.total = 77;
                  EXPECT_EQ(info.getQuota(kVE, &quota), -4);
                  EXPECT_EQ(quota.diskspace.total, 77);
                  EXPECT_STREQ(info.getLastErrorStr(),
                               "quota might not be properly initalized in VE 101");

                  // An id the node does not know is refused with -1 and "invalid veid" before any
                  // reading, so the record is again untouched.
                  EXPECT_EQ(info.getQuota(555, &quota), -1);
                  EXPECT_STREQ(info.getLastErrorStr(), "invalid veid");
                  EXPECT_EQ(quota.diskspace.total, 77);
              }));
}

// getQuotaInfo fills only usage and limits from the two kernel calls: 1024/2048/4096 bytes become
// 1/2/4 KiB. The totals stay at zero.
TEST(VEInfoSystem, QuotaInfoFields)
{
    FakeKernel kernel;
    kernel.alwaysIoctl(kKRLinQuotaStatCommand, FakeKernel::giving(0, quotaArea(1024, 2048, 4096)));
    std::string summary;
    // The user/group summary carries the limit 9 in its first four bytes and the count 3 in the
    // next four, read back as the hard limit and the current count.
    FakeKernel::put(summary, 0, 9, 4); // limit
    FakeKernel::put(summary, 4, 3, 4); // count
    kernel.alwaysIoctl(kKRLinQuotaUgidCommand, FakeKernel::giving(0, summary));
    KRAVEQuota quota;
    EXPECT_EQ(KRAVEInfoSystem().getQuotaInfo(kVE, quota, true), 0);
    EXPECT_EQ(quota.diskspace.cur, 1);
    EXPECT_EQ(quota.diskspace.soft, 2);
    EXPECT_EQ(quota.diskspace.hard, 4);
    EXPECT_EQ(quota.diskinodes.cur, 30);
    EXPECT_EQ(quota.diskinodes.soft, 400);
    EXPECT_EQ(quota.diskinodes.hard, 500);
    EXPECT_EQ(quota.quotaugidlimit.cur, 3);
    EXPECT_EQ(quota.quotaugidlimit.hard, 9);
    EXPECT_EQ(quota.diskspace.total, 0) << "totals are getQuota's";
}

// ---- processes and CPU

TEST(VEInfoSystem, TheNodesListerSubtractsItself)
{
    // On the node (dummy VE 0) the lister's own running line is taken off: R, S and R+ give total
    // 2 with run 1. For VE 101 the lines R and S count as they stand, total 2 with run 1.
    EXPECT_EQ(0, runInSysRoot([](SysRoot& node) {
                  node.addVE(kVE);
                  KRAVEInfoSystem info;
                  node.tools.script(output("R\nS\nR+\n"));
                  KRAProcessesStats nodeStats;
                  std::unique_ptr<KRAVECore> dummy(KRAVEAccess::getDummyVE(0));
                  EXPECT_EQ(info.getProcessesStats(*dummy, nodeStats), 0);
                  // The node form lists every process's state; the VE form adds "-E 101".
                  EXPECT_EQ(node.tools.starts[0].argv, (Words{"krps", "xah", "-eo", "stat"}));
                  EXPECT_EQ(nodeStats.run, 1);
                  EXPECT_EQ(nodeStats.total, 2);

                  node.tools.script(output("R\nS\n"));
                  KRAProcessesStats veStats;
                  EXPECT_EQ(info.getProcessesStats(*veOf(kVE), veStats), 0);
                  EXPECT_EQ(node.tools.starts[1].argv,
                            (Words{"krps", "xah", "-E", "101", "-eo", "stat"}));
                  EXPECT_EQ(veStats.run, 1);
                  EXPECT_EQ(veStats.total, 2);

                  // Empty output with exit status 1 is reported as -15, with a message naming the
                  // VE.
                  node.tools.script(output("", 1));
                  EXPECT_EQ(info.getProcessesStats(*veOf(kVE), veStats), -15);
                  EXPECT_STREQ(getErrorMessage(), "error running ps utility for VE 101");
              }));
}

namespace {

// Two kernel samples of VE 101 at 2,000 MHz, a second apart; idle given in
// hundredths of a second.
void twoSamples(FakeKernel& kernel, const KRAVECPULoadStats& first, const KRAVECPULoadStats& second)
{
    // 2000 MHz is 2e9 cycles a second, or 2e7 per hundredth. Idle and starvation are therefore
    // given to the kernel in cycles, while user, nice and system pass unchanged.
    const uint64_t cyclesPerHundredth = 20000000;
    for (const KRAVECPULoadStats* sample : {&first, &second})
        kernel.queueIoctl(
            kKRLinLoadCommand,
            FakeKernel::giving(0, loadArea(uint32_t(sample->user), uint32_t(sample->nice),
                                           uint32_t(sample->system),
                                           uint64_t(sample->idle) * cyclesPerHundredth,
                                           uint64_t(sample->starvation) * cyclesPerHundredth)));
}

// The argument order is user, system, nice, idle, which differs from loadArea's user, nice, system
// order that twoSamples applies.
KRAVECPULoadStats sample(int64_t user, int64_t system, int64_t nice, int64_t idle)
{
    KRAVECPULoadStats stats;
    stats.user = user;
    stats.system = system;
    stats.nice = nice;
    stats.idle = idle;
    return stats;
}

} // namespace

TEST(VEInfoSystem, CpuStatePercentages)
{
    struct Case {
        const char* name;
        KRAVECPULoadStats increase;
        int64_t user, system, nice, idle;
    } cases[] = {
        {"30, 10, 5, 55", sample(30, 10, 5, 55), 30, 10, 5, 55},
        {"no CPU used", sample(0, 0, 0, 0), 0, 0, 0, 0},
        {"halves rounded up pass 100", sample(3, 0, 2, 3), 38, 0, 25, 38},
        {"thirds", sample(1, 1, 1, 0), 33, 34, 33, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(0, runInSysRoot([&](SysRoot& node) {
                      // The node description gives the 2000 MHz clock, which turns the idle cycles
                      // back into hundredths.
                      nodeFiles(node, "2000");
                      FakeKernel kernel;
                      KRAVECPULoadStats first = sample(100, 200, 300, 400);
                      KRAVECPULoadStats second =
                          sample(100 + c.increase.user, 200 + c.increase.system,
                                 300 + c.increase.nice, 400 + c.increase.idle);
                      twoSamples(kernel, first, second);
                      KRASystemStats stats;
                      EXPECT_EQ(KRAVEInfoSystem().getVECPUInfo(kVE, stats), 0);
                      EXPECT_EQ(stats.cpu_states.user, c.user);
                      EXPECT_EQ(stats.cpu_states.system, c.system);
                      EXPECT_EQ(stats.cpu_states.nice, c.nice);
                      EXPECT_EQ(stats.cpu_states.idle, c.idle);
                      EXPECT_EQ(stats.cpu_states.starvation, 0);
                      // The raw counters kept are those of the second sample, and exactly one
                      // one-second pause separates the two readings.
                      EXPECT_EQ(stats.cpu_load.idle, second.idle) << "the second sample kept";
                      ASSERT_EQ(kernel.only(FakeKernel::kSleep).size(), 1u);
                      EXPECT_EQ(kernel.only(FakeKernel::kSleep)[0].seconds, 1u);
                  }));
    }
}

TEST(VEInfoSystem, CpuSampleFailures)
{
    EXPECT_EQ(0, runInSysRoot([](SysRoot& node) {
                  nodeFiles(node, "0");
                  FakeKernel kernel;
                  KRAVEInfoSystem info;
                  KRAVECPULoadStats stats;
                  // A clock of 0 MHz is refused with -14 and the named message.
                  EXPECT_EQ(info.getVECPUInfo(kVE, stats), -14);
                  EXPECT_STREQ(getErrorMessage(), "cannot get cpuinfo : cpu MHz unknown");
                  unlink((node.path() + krasys_paths::kStat).c_str());
                  // With the node's stat file removed, VE 101 gets -4 while the node itself (id 0)
                  // gets -14. The same holds for the system-stats overload, and none of these
                  // calls reaches the pause.
                  EXPECT_EQ(info.getVECPUInfo(kVE, stats), -4) << "the clock's reader";
                  EXPECT_EQ(info.getVECPUInfo(0, stats), -14);
                  KRASystemStats both;
                  EXPECT_EQ(info.getVECPUInfo(kVE, both), -4);
                  EXPECT_TRUE(kernel.only(FakeKernel::kSleep).empty());
              }));
}

// VEInfo and the local VE information read a VE's CPU counters one way; the
// record each fills and the node description each takes its clock from are
// theirs.
TEST(VECpuReaders, TheNodeAsVEZeroFromOneStat)
{
    // The node is read as VE 0 from the first "cpu" line in the order user, nice, system, idle.
    // VEInfo keeps only the low 32 bits of the first three but the whole idle value, while
    // KRAVEInfoSystem keeps all of them whole. Neither writes starvation.
    EXPECT_EQ(0, runInSysRoot([](SysRoot& node) {
                  const uint64_t high = uint64_t(1) << 32;
                  put(node, krasys_paths::kStat,
                      "cpu  " + std::to_string(high + 10) + " 20 " + std::to_string(high + 30) +
                          " " + std::to_string(high * 2) + "\ncpu0 1 2 3 4\n");
                  VeCPU cpu;
                  cpu.starvation = 7;
                  ASSERT_EQ(VEInfo::getVECPUInfo(0, cpu), 0);
                  EXPECT_EQ(cpu.user, 10u) << "the low 32 bits";
                  EXPECT_EQ(cpu.nice, 20u);
                  EXPECT_EQ(cpu.system, 30u);
                  EXPECT_EQ(cpu.idle, high * 2) << "the whole value";
                  EXPECT_EQ(cpu.starvation, 7u) << "not written";
                  KRAVECPULoadStats stats;
                  stats.starvation = 7;
                  ASSERT_EQ(KRAVEInfoSystem().getVECPUInfo(0, stats), 0);
                  EXPECT_EQ(stats.user, int64_t(high + 10));
                  EXPECT_EQ(stats.nice, 20);
                  EXPECT_EQ(stats.system, int64_t(high + 30));
                  EXPECT_EQ(stats.idle, int64_t(high * 2));
                  EXPECT_EQ(stats.starvation, 7);

                  unlink((node.path() + krasys_paths::kStat).c_str());
                  // Once the stat file is gone, both readers return -14 and leave the earlier
                  // values in place.
                  EXPECT_EQ(VEInfo::getVECPUInfo(0, cpu), -14);
                  EXPECT_EQ(cpu.user, 10u) << "untouched";
                  EXPECT_EQ(KRAVEInfoSystem().getVECPUInfo(0, stats), -14);
                  EXPECT_EQ(stats.user, int64_t(high + 10)) << "untouched";
              }));
}

TEST(VECpuReaders, EachTakesTheClockFromItsOwnDescription)
{
    // With meminfo removed, VEInfo fails at -3 before any kernel call, because it reads the whole
    // node description. KRAVEInfoSystem needs only the processor fields: 4e9 idle cycles / 2e7
    // gives 200.
    EXPECT_EQ(0, runInSysRoot([](SysRoot& node) {
                  nodeFiles(node, "2000");
                  unlink((node.path() + krasys_paths::kMemInfo).c_str());
                  FakeKernel kernel;
                  kernel.alwaysIoctl(kKRLinLoadCommand,
                                     FakeKernel::giving(0, loadArea(1, 2, 3, 4000000000u, 0)));
                  VeCPU cpu;
                  EXPECT_EQ(VEInfo::getVECPUInfo(kVE, cpu), -3)
                      << "the whole description, memory first";
                  EXPECT_TRUE(kernel.only(FakeKernel::kIoctl).empty());
                  KRAVECPULoadStats stats;
                  ASSERT_EQ(KRAVEInfoSystem().getVECPUInfo(kVE, stats), 0)
                      << "the processor fields alone";
                  EXPECT_EQ(stats.user, 1);
                  EXPECT_EQ(stats.system, 3);
                  EXPECT_EQ(stats.idle, 200);
              }));
}

// ---- system information

namespace {

// A record whose every field the caller marked.
KRASystemStats marked()
{
    // -7 marks each field, so a test can tell which parts getSysInfo filled and which it left
    // alone.
    KRASystemStats stats;
    stats.cpu_load.user = -7;
    stats.cpu_states.idle = -7;
    stats.memory.memory.total = -7;
    stats.memory.swap.used = -7;
    stats.veid = -7;
    stats.system.users = -7;
    return stats;
}

} // namespace

TEST(VEInfoSystem, SystemInformationOfTheNodeWithoutCpu)
{
    EXPECT_EQ(0, runInSysRoot([](SysRoot& node) {
                  nodeFiles(node, "2000");
                  node.tools.script(output("R\nS\nS\n"));   // krps
                  node.tools.script(output("321.5 1.0\n")); // cat /proc/uptime
                  KRASystemStats stats = marked();
                  // With true as the third argument, the CPU, memory and veid parts keep their -7
                  // and no kernel is consulted. R, S and S count as total 2 with sleep 2, since
                  // one running line is taken off, and the uptime is the first field of
                  // /proc/uptime.
                  EXPECT_EQ(KRAVEInfoSystem().getSysInfo(0, &stats, true), 0);
                  EXPECT_EQ(stats.system.processes.total, 2);
                  EXPECT_EQ(stats.system.processes.sleep, 2);
                  EXPECT_DOUBLE_EQ(stats.system.loadavg.l1, 0.5);
                  EXPECT_DOUBLE_EQ(stats.system.uptime, 321.5);
                  EXPECT_GE(stats.system.users, 0);
                  // The uptime is read by running cat /proc/uptime, the second tool started.
                  EXPECT_EQ(krasystest::veexecWords(node.tools.starts[1].argv).command,
                            (Words{"cat", "/proc/uptime"}));
                  EXPECT_EQ(stats.cpu_load.user, -7);
                  EXPECT_EQ(stats.cpu_states.idle, -7);
                  EXPECT_EQ(stats.memory.memory.total, -7);
                  EXPECT_EQ(stats.memory.swap.used, -7);
                  EXPECT_EQ(stats.veid, -7);
              }));
}

TEST(VEInfoSystem, SystemInformationOfTheNodeWithCpu)
{
    EXPECT_EQ(0, runInSysRoot([](SysRoot& node) {
                  nodeFiles(node, "2000");
                  node.tools.script(output("R\n"));
                  node.tools.script(output("1.0 1.0\n"));
                  FakeKernel kernel;
                  KRASystemStats stats = marked();
                  // With false the CPU is sampled twice over one pause. Identical counters give
                  // zero in every state, and the memory figures from the node description are
                  // reported in bytes, 1000 KiB as 1000 * 1024.
                  EXPECT_EQ(KRAVEInfoSystem().getSysInfo(0, &stats, false), 0);
                  EXPECT_EQ(stats.cpu_states.idle, 0) << "the same counters twice: no use";
                  EXPECT_EQ(stats.cpu_load.idle, 40);
                  EXPECT_EQ(stats.memory.memory.total, 1000 * 1024);
                  EXPECT_EQ(stats.memory.memory.used, 600 * 1024);
                  EXPECT_EQ(stats.memory.swap.used, 150 * 1024);
                  EXPECT_EQ(kernel.only(FakeKernel::kSleep).size(), 1u);
              }));
}

TEST(VEInfoSystem, SystemInformationStopsAtTheFirstFailure)
{
    EXPECT_EQ(0, runInSysRoot([](SysRoot& node) {
                  node.addVE(kVE);
                  KRASystemStats stats = marked();
                  // An unknown id stops getSysInfo at once with -1 and "invalid veid", before any
                  // tool runs.
                  EXPECT_EQ(KRAVEInfoSystem().getSysInfo(555, &stats, true), -1);
                  EXPECT_STREQ(getErrorMessage(), "invalid veid");
                  EXPECT_TRUE(node.tools.starts.empty());

                  FakeKernel kernel;
                  kernel.alwaysIoctl(kKRLinLoadCommand, FakeKernel::failing(EPERM));
                  node.tools.script(output("R\n"));
                  // A failing load call returns -13 after the process counts are filled, and
                  // before the uptime tool is started or the users field is set.
                  EXPECT_EQ(KRAVEInfoSystem().getSysInfo(kVE, &stats, true), -13);
                  EXPECT_EQ(stats.system.processes.run, 1) << "filled before the failure";
                  EXPECT_EQ(node.tools.starts.size(), 1u) << "no uptime after the failure";
                  EXPECT_EQ(stats.system.users, -7);
              }));
}
