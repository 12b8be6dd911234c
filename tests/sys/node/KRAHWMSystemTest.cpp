// The local hardware node's description from fixture kernel files under the
// test node's root: memory, processors (with an overlong flags line), the
// release files, the mount table with scripted statfs figures, CPU counters
// and load, the same-file-system test, the slots that answer -1 and the
// process-wide instance.
#include "sys/support/FakeKernel.h"
#include "sys/support/SysRoot.h"

#include "lib/clients-monitor/KRAStatsValues.h"
#include "lib/clients-ve/KRAHNPartition.h"
#include "lib/clients-ve/KRAKRNet.h"
#include "lib/clients-ve/KRASystemInfo.h"
#include "lib/request/KRASshKeys.h"
#include "lib/vemodel/KRAVEAccess.h"
#include "lib/vemodel/KRAVEConfig.h"
#include "support/HostLocale.h"
#include "support/TestSupport.h"
#include "sys/internal/PlatformPaths.h"
#include "sys/node/KRAHWMSystem.h"
#include "sys/platform/NodeUtils.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using krasystest::FakeKernel;
using krasystest::runInSysRoot;
using krasystest::SysRoot;

namespace {

// Writes a fixture file of the node, its directories made.
void put(const SysRoot& node, const char* path, const std::string& text)
{
    // The platform path is appended to the node's root, so the code under test finds the fixture
    // where it looks for the kernel file.
    std::string full = node.path() + path;
    ASSERT_EQ(mkDeepDir(full.c_str(), 0755, 1), 0);
    ASSERT_TRUE(kratest::writeFile(full, text));
}

// meminfo counts kB, while the results are in bytes: 1000 kB is expected as 1024000.
const int64_t kKiB = 1024;

TEST(NodeMemory, Table)
{
    // When usedComputed is false, both used figures must stay 0; otherwise used is total minus
    // free, for example 1000 - 400 = 600 kB of memory.
    struct Case {
        const char* name;
        const char* meminfo; // null: no file
        int result;
        int64_t memTotal, memFree, swapTotal, swapFree;
        bool usedComputed;
    } cases[] = {
        {"all four keys", "MemTotal: 1000 kB\nBuffers: 7 kB\nMemFree: 400 kB\nSwapTotal: 200 kB\n"
                          "SwapFree: 50 kB\n",
         0, 1000, 400, 200, 50, true},
        {"no SwapFree", "MemTotal: 1000 kB\nMemFree: 400 kB\nSwapTotal: 200 kB\n", -3, 1000, 400,
         200, 0, true},
        {"a key without a number ends at once", "MemTotal: 1000 kB\nMemFree: x\nSwapTotal: 200 kB\n",
         -3, 1000, 0, 0, 0, false},
        {"no file", nullptr, -3, 0, 0, 0, 0, true},
    };
    // "no SwapFree" still fills in the first three keys and computes used, giving a swap.used of
    // 200 kB, yet it returns -3. "MemFree: x" stops the reading at that line, so only MemTotal is
    // set and nothing is computed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(0, runInSysRoot([&](SysRoot& node) {
                      if (c.meminfo)
                          put(node, krasys_paths::kMemInfo, c.meminfo);
                      KRAHNSizeStatistics memory, swap;
                      EXPECT_EQ(KRAHWMSystem::getMemoryInfo(memory, swap), c.result);
                      EXPECT_EQ(memory.total, c.memTotal * kKiB);
                      EXPECT_EQ(memory.free, c.memFree * kKiB);
                      EXPECT_EQ(swap.total, c.swapTotal * kKiB);
                      EXPECT_EQ(swap.free, c.swapFree * kKiB);
                      // In the "no file" case, usedComputed is true, but every figure is 0, so
                      // both used values are expected as 0 either way.
                      int64_t memUsed = c.usedComputed ? c.memTotal - c.memFree : 0;
                      int64_t swapUsed = c.usedComputed ? c.swapTotal - c.swapFree : 0;
                      EXPECT_EQ(memory.used, memUsed * kKiB);
                      EXPECT_EQ(swap.used, swapUsed * kKiB);
                  }));
    }
}

// Two processors at 1000.5 MHz; the second's flags line is far longer than
// any fixed line buffer and stands before its model name.
std::string cpuinfo(const char* secondBogomips = "1998.85")
{
    // The first block spells "bogomips" and the second "BogoMIPS"; both spellings are read.
    return "processor\t: 0\ncpu family\t: 6\nmodel\t\t: 15\nmodel name\t: First CPU\n"
           "cpu MHz\t\t: 1000.5\nbogomips\t: 1998.84\n\n"
           "processor\t: 1\ncpu family\t: 6\nmodel\t\t: 23\nflags\t\t: " +
           std::string(20000, 'f') +
           "\nmodel name\t: Second CPU\ncpu MHz\t\t: 1000.5\nBogoMIPS\t: " + secondBogomips +
           "\n";
}

// An aggregate "cpu" line, then one line per processor; the "intr" line follows them.
const char kTwoCpuStat[] = "cpu  1 2 3 4\ncpu0 1 1 1 1\ncpu1 1 1 1 1\nintr 5\n";

TEST(NodeProcessors, Table)
{
    struct Case {
        const char* name;
        std::string cpuinfo;
        const char* stat;
        // Across these cases, the processor count follows the cpuN lines in stat. Without the
        // aggregate "cpu" line, the call returns -4 with count and power 0, but the cpuinfo
        // figures are still filled in.
        int result, number, units, power, bogomips;
    } cases[] = {
        {"two processors", cpuinfo(), kTwoCpuStat, 0, 2, 99942, 2010, 1998},
        {"bogomips not a number counts 0", cpuinfo("n/a"), kTwoCpuStat, 0, 2, 49970, 2010, 0},
        {"no cpu1 line", cpuinfo(), "cpu  1 2 3 4\ncpu0 1 1 1 1\n", 0, 1, 99942, 1010, 1998},
        {"only cpu0", cpuinfo(), "cpu0 1 1 1 1\n", -4, 0, 99942, 0, 1998},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(0, runInSysRoot([&](SysRoot& node) {
                      put(node, krasys_paths::kCpuInfo, c.cpuinfo);
                      put(node, krasys_paths::kStat, c.stat);
                      KRASystemInfo info;
                      EXPECT_EQ(KRAHWMSystem::getOsInfo(info), c.result);
                      // The 1000.5 MHz is held as 1000, in every case, the -4 one included.
                      EXPECT_EQ(info.cpuMhz, 1000);
                      EXPECT_EQ(info.cpuNumber, c.number);
                      EXPECT_EQ(info.cpuUnits, c.units);
                      EXPECT_EQ(info.cpuPower, c.power);
                      EXPECT_EQ(info.bogomips, c.bogomips);
                      // Name, family and model come from the last processor block, which the
                      // 20000-character flags line before its model name must not disturb.
                      EXPECT_EQ(info.cpuName, "Second CPU");
                      EXPECT_EQ(info.cpuFamily, "6");
                      EXPECT_EQ(info.cpuModel, "23");
                  }));
    }
    // With neither cpuinfo nor stat present, the call returns -4.
    EXPECT_EQ(0, runInSysRoot([](SysRoot&) {
                  KRASystemInfo info;
                  EXPECT_EQ(KRAHWMSystem::getOsInfo(info), -4);
              }));
}

TEST(NodeSystem, ReleaseFilesInOrder)
{
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> files;
        const char* release;
    } cases[] = {
        {"asplinux before debian",
         {{krasys_paths::kAspLinuxRelease, "ASPLinux 7\n"}, {krasys_paths::kDebianVersion, "3.1\n"}},
         "ASPLinux 7"},
        {"debian", {{krasys_paths::kDebianVersion, "3.1\n"}}, "debian-3.1"},
        {"an empty file is passed over",
         {{krasys_paths::kRedHatRelease, ""}, {krasys_paths::kSuSERelease, "SuSE 9\n"}},
         "SuSE 9"},
        {"none", {}, "unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(0, runInSysRoot([&](SysRoot& node) {
                      // Memory, cpuinfo and stat are all present, so getSystem gets as far as the
                      // release files and succeeds.
                      put(node, krasys_paths::kMemInfo,
                          "MemTotal: 8 kB\nMemFree: 4 kB\nSwapTotal: 2 kB\nSwapFree: 1 kB\n");
                      put(node, krasys_paths::kCpuInfo, cpuinfo());
                      put(node, krasys_paths::kStat, kTwoCpuStat);
                      for (const auto& file : c.files)
                          put(node, file.first, file.second);
                      KRASystemInfo info;
                      ASSERT_EQ(KRAHWMSystem::getHWM()->getSystem(&info), 0);
                      // ASPLinux is tried before Debian, the Debian version gets a "debian-"
                      // prefix, an empty release file is passed over, and with no file the release
                      // is "unknown".
                      EXPECT_EQ(info.osRelease, c.release);
                      EXPECT_EQ(info.osName, "Linux");
                      EXPECT_FALSE(info.kernel.empty());
                      EXPECT_FALSE(info.architecture.empty());
                      EXPECT_EQ(info.cpuPower, 2010);
                      EXPECT_EQ(info.memory.total, 8 * kKiB);
                  }));
    }
}

TEST(NodeSystem, MemoryFailingStopsBeforeTheProcessors)
{
    EXPECT_EQ(0, runInSysRoot([](SysRoot& node) {
                  // Only MemTotal is present, so the memory step fails with -3: the total is
                  // filled in, while the processor and release fields stay empty.
                  put(node, krasys_paths::kMemInfo, "MemTotal: 8 kB\n");
                  put(node, krasys_paths::kCpuInfo, cpuinfo());
                  put(node, krasys_paths::kStat, kTwoCpuStat);
                  KRASystemInfo info;
                  EXPECT_EQ(KRAHWMSystem::getHWM()->getSystem(&info), -3);
                  EXPECT_EQ(info.memory.total, 8 * kKiB);
                  EXPECT_EQ(info.cpuMhz, 0);
                  EXPECT_TRUE(info.cpuName.empty());
                  EXPECT_TRUE(info.osRelease.empty());
              }));
}

struct statfs64 figures(long type, uint64_t blocks)
{
    // Free is a quarter of the blocks and available a fifth; for 1000 blocks, that is used 1000 -
    // 250 = 750, with 200 free as reported.
    struct statfs64 result = {};
    result.f_type = type;
    result.f_bsize = 4096;
    result.f_blocks = blocks;
    result.f_bfree = blocks / 4;
    result.f_bavail = blocks / 5;
    result.f_files = 500;
    result.f_ffree = 100;
    return result;
}

TEST(NodeDisks, MountTable)
{
    EXPECT_EQ(0, runInSysRoot([](SysRoot& node) {
                  put(node, krasys_paths::kMtab,
                      "/dev/sda1 / ext3 rw,noatime, 0 0\n"
                      "srv:/export /mnt/nfs nfs rw 0 0\n"
                      "none /dev/pts devpts rw 0 0\n"
                      "tmpfs /run none rw 0 0\n"
                      "proc /proc proc rw 0 0\n"
                      "/dev/sdb1 /data ext2 rw 0 0\n"
                      "/dev/sdc1 /odd weird defaults 0 0\n"
                      "/dev/sdd1 /gone ext3 rw 0 0\n");
                  FakeKernel kernel;
                  // /mnt/nfs, /dev/pts and /run get figures like the root's, yet only three disks
                  // come back.
                  for (const char* path : {"/", "/mnt/nfs", "/dev/pts", "/run"})
                      kernel.setFigures(path, figures(0xEF53, 1000));
                  // /proc reports 0 blocks, and /gone gets no figures at all; neither appears in
                  // the result.
                  kernel.setFigures("/proc", figures(0x9FA0, 0));
                  kernel.setFigures("/data", figures(0xEF53, 2000));
                  kernel.setFigures("/odd", figures(12345, 3000));
                  std::vector<KRAHNPartition> disks;
                  ASSERT_EQ(KRAHWMSystem::getHWM()->getDisk(&disks), 0);
                  ASSERT_EQ(disks.size(), 3u);
                  const KRAHNPartition& root = disks[0];
                  EXPECT_EQ(root.name, "/dev/sda1");
                  EXPECT_EQ(root.mountPoint, "/");
                  EXPECT_EQ(root.fsType, "ext3");
                  // The trailing comma in "rw,noatime," adds no empty option.
                  EXPECT_EQ(root.options, (std::vector<std::string>{"rw", "noatime"}));
                  EXPECT_EQ(root.blockSize, 4096);
                  EXPECT_EQ(root.blocks.total, 1000);
                  EXPECT_EQ(root.blocks.used, 750);
                  EXPECT_EQ(root.blocks.free, 200);
                  EXPECT_EQ(root.inodes.total, 500);
                  EXPECT_EQ(root.inodes.used, 400);
                  EXPECT_EQ(root.inodes.free, 100);
                  EXPECT_EQ(disks[1].fsType, "ext2");
                  EXPECT_EQ(disks[1].blocks.total, 2000);
                  // For "weird", the table's type name, with figures of type 12345, the type reads
                  // "unknown fs [12345]", while ext2 and ext3 keep their table names.
                  EXPECT_EQ(disks[2].fsType, "unknown fs [12345]");
                  EXPECT_EQ(disks[2].options, std::vector<std::string>{"defaults"});
              }));
    // Without a mount table, getDisk answers -2.
    EXPECT_EQ(0, runInSysRoot([](SysRoot&) {
                  std::vector<KRAHNPartition> disks;
                  EXPECT_EQ(KRAHWMSystem::getHWM()->getDisk(&disks), -2);
              }));
}

TEST(NodeCounters, LoadAndCpuTime)
{
    EXPECT_EQ(0, runInSysRoot([](SysRoot& node) {
                  KRASystemLoadAvg avg;
                  KRAHWCPULoadStats stats;
                  // Before the files exist, both calls answer -1.
                  EXPECT_EQ(KRAHWMSystem::getHwLoadAvg(avg), -1);
                  EXPECT_EQ(KRAHWMSystem::getCPUUsage(stats), -1);
                  put(node, krasys_paths::kLoadAvg, "0.5 1.25 2.75 1/100 123\n");
                  put(node, krasys_paths::kStat, "cpu  10 20 30 40 50\ncpu0 1 2 3 4\n");
                  ASSERT_EQ(KRAHWMSystem::getHwLoadAvg(avg), 0);
                  EXPECT_DOUBLE_EQ(avg.l3, 2.75);
                  ASSERT_EQ(KRAHWMSystem::getCPUUsage(stats), 0);
                  EXPECT_EQ(stats.user, 10);
                  EXPECT_EQ(stats.nice, 20);
                  EXPECT_EQ(stats.system, 30);
                  EXPECT_EQ(stats.idle, 40);
                  uint64_t user = 0, system = 0, nice = 0, idle = 0;
                  // The HWM functions give the same figures as the KRAHWMSystem calls.
                  ASSERT_EQ(HWM::getCPUUsage(user, system, nice, idle), 0);
                  EXPECT_EQ(system, 30u);
                  EXPECT_EQ(nice, 20u);
                  double l1 = 0, l5 = 0, l15 = 0;
                  ASSERT_EQ(HWM::getHwLoadAvg(l1, l5, l15), 0);
                  EXPECT_DOUBLE_EQ(l5, 1.25);

                  // Only two load figures make the load calls answer -2, and a stat file with no
                  // aggregate "cpu" line makes the CPU call answer -1.
                  put(node, krasys_paths::kLoadAvg, "0.5 1.25\n");
                  put(node, krasys_paths::kStat, "cpu0 1 2 3 4\n");
                  EXPECT_EQ(KRAHWMSystem::getHwLoadAvg(avg), -2);
                  EXPECT_EQ(HWM::getHwLoadAvg(l1, l5, l15), -2);
                  EXPECT_EQ(KRAHWMSystem::getCPUUsage(stats), -1);
              }));
}

// The kernel writes its figures with a point before the fraction whatever
// locale the program took: the load and the BogoMIPS fractions (which add up
// to the CPU units) read as the C locale reads them.
class NodeFiguresInAnyLocale : public testing::TestWithParam<kratest::HostLocaleBy> {};

TEST_P(NodeFiguresInAnyLocale, LoadAndCpuUnitsKeepTheirFractions)
{
    // The process takes the host locale given as the parameter, which may write fractions with a
    // comma; the kernel's figures must still read with their point.
    kratest::HostLocale host(GetParam());
    ASSERT_TRUE(host.ok());
    EXPECT_EQ(0, runInSysRoot([](SysRoot& node) {
                  put(node, krasys_paths::kLoadAvg, "0.50 1.25 2.00 1/99 77\n");
                  KRASystemLoadAvg avg;
                  EXPECT_EQ(KRAHWMSystem::getHwLoadAvg(avg), 0);
                  EXPECT_DOUBLE_EQ(avg.l1, 0.5);
                  EXPECT_DOUBLE_EQ(avg.l2, 1.25);
                  EXPECT_DOUBLE_EQ(avg.l3, 2.0);
                  put(node, krasys_paths::kCpuInfo, cpuinfo());
                  put(node, krasys_paths::kStat, kTwoCpuStat);
                  KRASystemInfo info;
                  ASSERT_EQ(KRAHWMSystem::getOsInfo(info), 0);
                  EXPECT_EQ(info.cpuUnits, 99942) << "99900 without the fractions";
                  EXPECT_EQ(info.cpuPower, 2010);
              }));
}

// One instance runs for each host locale in kHostLocales, named by hostLocaleName.
INSTANTIATE_TEST_SUITE_P(Host, NodeFiguresInAnyLocale, kratest::kHostLocales,
                         kratest::hostLocaleName);

TEST(NodeLocations, SameFileSystem)
{
    kratest::TempDir dir;
    int same = 7;
    // Two paths in the same temporary directory count as one file system, and same is set to 1.
    ASSERT_EQ(KRAHWMSystem::compareLocations(dir.file("a").c_str(), dir.file("b").c_str(), &same),
              0);
    EXPECT_EQ(same, 1);
    // /proc/self and the temporary directory are on different file systems, so same is set to 0.
    ASSERT_EQ(HWM::compareLocations("/proc/self", dir.path().c_str(), &same), 0);
    EXPECT_EQ(same, 0);
    same = 7;
    // An empty path answers -6 and leaves same at its earlier 7.
    EXPECT_EQ(KRAHWMSystem::compareLocations("", dir.path().c_str(), &same), -6);
    EXPECT_EQ(same, 7);
}

TEST(NodeSlots, UnsupportedAnswerMinusOneAndKeepTheError)
{
    KRAHWMSystem hwm;
    // The error set beforehand must survive every unsupported call.
    hwm.fsetLastError(5, "kept");
    KRASshKeys keys;
    KRAKRNet net;
    std::unique_ptr<KRAVEConfig> config(KRAVEAccess::newVEConfig());
    const std::vector<std::pair<const char*, std::function<int()>>> slots = {
        {"getVEIDList", [&] { return hwm.getVEIDList(nullptr); }},
        {"getKRConfig", [&] { return hwm.getKRConfig(nullptr); }},
        {"getAgentSshKeys", [&] { return hwm.getAgentSshKeys(nullptr); }},
        {"setAgentSshKeys",
         [&] { return hwm.setAgentSshKeys(keys); }},
        {"getKRNet", [&] { return hwm.getKRNet(nullptr); }},
        {"setKRNet", [&] { return hwm.setKRNet(net); }},
        {"getSampleConf", [&] { return hwm.getSampleConf(nullptr, nullptr, false); }},
        {"setSampleConf",
         [&] { return hwm.setSampleConf(*config, "a", "b", 0); }},
        {"delSampleConf", [&] { return hwm.delSampleConf("a"); }},
        {"renameSampleConf", [&] { return hwm.renameSampleConf("a", "b", false); }},
        {"getSplitConf", [&] { return hwm.getSplitConf(nullptr, 0); }},
        {"reboot", [&] { return hwm.reboot(true); }},
    };
    for (const auto& slot : slots) {
        SCOPED_TRACE(slot.first);
        EXPECT_EQ(slot.second(), -1);
        EXPECT_EQ(hwm.getLastError().code, 5);
        EXPECT_STREQ(hwm.getLastErrorStr(), "kept");
    }
    // getHWM hands out the same instance on each call.
    EXPECT_EQ(KRAHWMSystem::getHWM(), KRAHWMSystem::getHWM());
}

} // namespace
