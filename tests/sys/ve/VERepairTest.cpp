// The repair mode on a node tree: the node's direct access as the default
// access (so configurations are really written and read back), the control
// tool scripted (its create answer makes the new VE's tree), the kernel's
// quota figures from a fake. The runs in order with the locks held while the
// tool runs, the new VE's configuration and files, skipped identifiers, the
// broken VE's links kept inside it, the failures that leave nothing behind,
// and the ends of the mode.
#include "sys/support/FakeKernel.h"
#include "sys/support/LockTestSupport.h"
#include "sys/support/SysRoot.h"

#include "common/ErrorMessage.h"
#include "lib/VocabularyTestSupport.h"
#include "lib/vemodel/KRAVEAccess.h"
#include "support/TestSupport.h"
#include "sys/internal/PlatformPaths.h"
#include "sys/platform/KRLinDevice.h"
#include "sys/platform/NodeUtils.h"
#include "sys/ve/VECtl.h"
#include "sys/ve/VEDirectLinux.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using krasystest::FakeKernel;
using krasystest::runInSysRoot;
using krasystest::SysRoot;
using kratest::ScriptedChildRunner;
using Words = std::vector<std::string>;

namespace {

// Drives VECtl::repair and VECtl::stopRepair against a RepairNode: a sandboxed node tree holding
// VE 101, a vocabulary, the repair samples and a fake kernel whose quota ioctl reports fixed use.
// Each test scripts one tool answer per expected krctl run, in order, then compares the recorded
// argument lists and inspects configurations, lock files and the new VE's tree. The create answer
// is where the new tree appears and where the lock files are captured, so the lock checks depend
// on create being the second run. kRepairId is the first identifier tried for the repair VE, and a
// locked one is passed over for the next.
constexpr int kRepairId = 10000000;
// The new VE's use as the kernel reports it: 2048 KiB and 300 inodes.
constexpr uint64_t kUsedBytes = 2048 * 1024;
constexpr uint32_t kUsedInodes = 300;

// The node's direct access whose saves of one VE can be made to fail.
class RepairAccess : public VEDirectLinux {
public:
    // Returns -1 for the VE named by failingSaves without writing anything; any other VE goes
    // through the real direct access, so its configuration really lands on the node tree.
    int saveVEConfig(int veid, const KRAVEConfig& config, bool flag) override
    {
        return veid == failingSaves ? -1 : VEDirectLinux::saveVEConfig(veid, config, flag);
    }
    // -1 names no VE, so by default no save fails.
    int failingSaves = -1;
};

// Permission bits of the path itself, including setuid, setgid and sticky; lstat does not follow a
// final link. Gives 0 when the path can't be examined, so a missing file fails any mode check.
mode_t repairModeOf(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

bool holds(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// A node with the agent's vocabulary, the repair samples and VE 101: running,
// regular, with a template, an address and offline management "yes", and
// its accounts.
struct RepairNode {
    // A non-empty lines101 replaces VE 101's whole configuration; empty keeps the default, which
    // has no VE_TYPE, so 101 is regular.
    explicit RepairNode(SysRoot& root, const std::string& lines101 = std::string()) : node(root)
    {
        const std::string etc = voctest::startAgentAt(node.path());
        using voctest::category;
        using voctest::parameter;
        // DISKSPACE, DISKINODES and NUMPROC are qos parameters of complexity 2, written as
        // barrier:limit pairs.
        const std::string text = voctest::vocabularyText(
            category("qos") + parameter("vocversion", "<data>4.0.0</data>") +
            parameter("DISKSPACE", "<category>qos</category><complex>2</complex>") +
            parameter("DISKINODES", "<category>qos</category><complex>2</complex>") +
            parameter("NUMPROC", "<category>qos</category><complex>2</complex>"));
        EXPECT_EQ(voctest::vocabularyOf(text)->saveToFile(etc + "/kragent.voc.linux"), 0);
        EXPECT_TRUE(kratest::writeFile(etc + "/motd.sample", "under repair\n"));
        // The repair sample's NUMPROC survives into the new VE, while its DISKSPACE is replaced by
        // the figure computed from the quota.
        EXPECT_TRUE(kratest::writeFile(node.path() + krasys_paths::kRepairSampleConfig,
                                       "NUMPROC=\"240:240\"\nDISKSPACE=\"1:1\"\n"));
        // The mount and umount samples become the new VE's scripts in the scripts directory.
        EXPECT_TRUE(kratest::writeFile(node.path() + krasys_paths::kMountRepairSample,
                                       "mount --bind /vz/private/$VEID /mnt\n"));
        EXPECT_TRUE(
            kratest::writeFile(node.path() + krasys_paths::kUmountRepairSample, "umount /mnt\n"));
        node.addVE(101, lines101.empty() ? "OSTEMPLATE=\"centos\"\nIP_ADDRESS=\"10.0.0.5\"\n"
                                           "HOSTNAME=\"broken\"\nOFFLINE_MANAGEMENT=\"yes\"\n"
                                         : lines101);
        node.addVeinfoLine("101 running");
        const std::string tree = node.vePrivate(101) + "/root/etc/";
        // The broken VE's etc holds the files that are copied. passwd carries a marker to trace
        // the copy, and shadow is 0640 so that keeping its mode can be checked.
        EXPECT_EQ(mkDeepDir(tree.c_str(), 0755, 0), 0);
        EXPECT_TRUE(kratest::writeFile(tree + "passwd", "root:x:0:0::/root:/bin/sh marker\n"));
        EXPECT_TRUE(kratest::writeFile(tree + "shadow", "root:!:1::::::\n", 0640));
        EXPECT_TRUE(kratest::writeFile(tree + "group", "root:x:0:\n"));

        // The quota stat reply is a zeroed buffer of kKRLinQuotaStatAreaSize with the used bytes
        // copied in at offset 20 and the used inodes at offset 40. The fake gives it to every such
        // ioctl, so every VE reports the same use.
        std::string area(kKRLinQuotaStatAreaSize, '\0');
        memcpy(&area[20], &kUsedBytes, sizeof(kUsedBytes));
        memcpy(&area[40], &kUsedInodes, sizeof(kUsedInodes));
        kernel.alwaysIoctl(kKRLinQuotaStatCommand, {0, 0, area});
        // construct must succeed before the access becomes veaccess, which ve() and the code under
        // test go through.
        EXPECT_EQ(access.construct(), 0);
        veaccess = &access;
    }

    // Takes ownership of getVE's result so the VE is deleted with the pointer.
    std::unique_ptr<KRAVECore> ve(int veid)
    {
        return std::unique_ptr<KRAVECore>(veaccess->getVE(veid));
    }
    // The VE's .conf in the scripts directory of the node tree. The tests search it for lines
    // rather than compare it whole.
    std::string config(int veid) const
    {
        return kratest::readFile(node.path() + krasys_paths::kKRScriptsDir + std::to_string(veid) +
                                 ".conf");
    }
    std::string inTree(int veid, const std::string& path) const
    {
        return node.vePrivate(veid) + "/root" + path;
    }
    // The answer to krctl create: the new VE's tree appears; at that moment
    // the lock files are read.
    ScriptedChildRunner::Answer creating(int veid, int status = 0)
    {
        ScriptedChildRunner::Answer answer;
        answer.status = status;
        // Runs when the tool starts, before its status comes back. It makes the new tree's etc so
        // the copy has a target, and it records the lock directory and VE 101's lock file as they
        // are while create runs.
        answer.atStart = [this, veid](const ScriptedChildRunner::Start&) {
            mkDeepDir(inTree(veid, "/etc").c_str(), 0755, 0);
            locksWhileCreating = kratest::directoryEntries(node.lockDir());
            lock101 = kratest::readFile(node.lockDir() + "/101.lck");
        };
        return answer;
    }
    // Argument lists of every recorded tool start, in start order.
    std::vector<Words> runs() const
    {
        std::vector<Words> all;
        for (const auto& start : node.tools.starts)
            all.push_back(start.argv);
        return all;
    }

    SysRoot& node;
    FakeKernel kernel;
    RepairAccess access;
    Words locksWhileCreating;
    std::string lock101;
};

// Argument list of one krctl command on one VE, with --skiplock as every expected run here carries
// it.
Words krctl(const std::string& command, int veid)
{
    return {"krctl", "--skiplock", command, std::to_string(veid)};
}

} // namespace

TEST(VERepair, BuildsAndStartsTheRepairVE)
{
    EXPECT_EQ(
        runInSysRoot([](SysRoot& root) {
            RepairNode repair(root);
            // Four answers for stop, create, set and start; only the second one builds the tree
            // and captures the locks.
            for (int i = 0; i < 4; ++i)
                root.tools.script(i == 1 ? repair.creating(kRepairId)
                                         : ScriptedChildRunner::Answer());
            auto broken = repair.ve(101);
            ASSERT_TRUE(broken && broken->isRunning());
            EXPECT_EQ(VECtl::repair(*broken, 0), 0) << getErrorMessage();
            // The broken VE stops first. The repair VE is then created from the broken VE's
            // template without application templates. Next, the broken VE's offline management is
            // switched off and saved, and last the repair VE starts.
            EXPECT_EQ(repair.runs(),
                      (std::vector<Words>{krctl("stop", 101),
                                          {"krctl", "--skiplock", "create", "10000000", "--pkgset",
                                           "centos", "--skip_app_templates"},
                                          {"krctl", "--skiplock", "set", "101", "--save",
                                           "--offline_management", "no"},
                                          krctl("start", kRepairId)}));
            // While create runs, both VEs are locked and 101's lock file holds starting-repair on
            // its second line. Afterwards the lock directory is empty, so both locks were
            // released.
            EXPECT_EQ(repair.locksWhileCreating, (Words{"10000000.lck", "101.lck"}));
            EXPECT_TRUE(holds(repair.lock101, "\nstarting-repair"));
            EXPECT_TRUE(kratest::directoryEntries(root.lockDir()).empty());

            // The types name each other; the new VE has the sample's
            // parameters, its own use plus the margin, and the broken
            // VE's identity.
            EXPECT_TRUE(holds(repair.config(101), "VE_TYPE=\"repaired:10000000\""));
            const std::string config = repair.config(kRepairId);
            // 2048 KiB used plus a margin of 10000 gives DISKSPACE 12048, and 300 inodes plus
            // 10000 gives DISKINODES 10300. The sample's DISKSPACE 1:1 does not survive, but its
            // NUMPROC 240:240 does.
            for (const char* line :
                 {"VE_TYPE=\"repair:101\"", "DISKSPACE=\"12048:12048\"",
                  "DISKINODES=\"10300:10300\"", "NUMPROC=\"240:240\"", "IP_ADDRESS=\"10.0.0.5",
                  "HOSTNAME=\"broken\"", "OFFLINE_MANAGEMENT=\"yes\"", "OSTEMPLATE=\"centos\""})
                EXPECT_TRUE(holds(config, line)) << line << " in\n" << config;

            // passwd, shadow with its 0640 mode and group are copied from the broken VE, and motd
            // comes from the agent's motd.sample.
            EXPECT_TRUE(
                holds(kratest::readFile(repair.inTree(kRepairId, "/etc/passwd")), "marker"));
            EXPECT_EQ(repairModeOf(repair.inTree(kRepairId, "/etc/shadow")), 0640u);
            EXPECT_EQ(kratest::readFile(repair.inTree(kRepairId, "/etc/group")), "root:x:0:\n");
            EXPECT_EQ(kratest::readFile(repair.inTree(kRepairId, "/etc/motd")), "under repair\n");
            // The mount and umount scripts come from the repair samples and are made 0755.
            const std::string scripts = root.path() + krasys_paths::kKRScriptsDir;
            EXPECT_EQ(kratest::readFile(scripts + "10000000.umount"), "umount /mnt\n");
            for (const char* script : {"10000000.mount", "10000000.umount"})
                EXPECT_EQ(repairModeOf(scripts + script), 0755u) << script;
        }),
        0);
}

TEST(VERepair, SkipsALockedIdentifierAndKeepsLinksInsideTheBrokenVE)
{
    EXPECT_EQ(runInSysRoot([](SysRoot& root) {
                  RepairNode repair(root);
                  // A live process owns the lock on 10000000, so that identifier counts as taken
                  // and the repair moves on to 10000001.
                  krasystest::LivingChild owner;
                  ASSERT_TRUE(kratest::writeFile(root.lockDir() + "/10000000.lck",
                                                 std::to_string(owner.pid()) + "\nlocked"));
                  // The broken VE's shadow leads to a node file.
                  const std::string secret = root.path() + "/node-shadow";
                  ASSERT_TRUE(kratest::writeFile(secret, "NODE SECRET\n"));
                  const std::string shadow = repair.inTree(101, "/etc/shadow");
                  ASSERT_EQ(unlink(shadow.c_str()), 0);
                  ASSERT_EQ(symlink(secret.c_str(), shadow.c_str()), 0);

                  root.tools.script(ScriptedChildRunner::Answer());
                  root.tools.script(repair.creating(kRepairId + 1));
                  root.tools.script(ScriptedChildRunner::Answer());
                  root.tools.script(ScriptedChildRunner::Answer());
                  auto broken = repair.ve(101);
                  EXPECT_EQ(VECtl::repair(*broken, 0), 0) << getErrorMessage();
                  // The same four runs as the plain case happen, with the next identifier in
                  // create and start.
                  ASSERT_EQ(root.tools.starts.size(), 4u);
                  EXPECT_EQ(root.tools.starts[1].argv[3], "10000001");
                  EXPECT_EQ(root.tools.starts[3].argv, krctl("start", kRepairId + 1));
                  // The node file behind the broken VE's shadow link must not reach the new VE;
                  // the passwd copy still happens.
                  EXPECT_FALSE(holds(kratest::readFile(repair.inTree(kRepairId + 1, "/etc/shadow")),
                                     "NODE SECRET"));
                  EXPECT_TRUE(holds(kratest::readFile(repair.inTree(kRepairId + 1, "/etc/passwd")),
                                    "marker"));
                  // Only the other process's lock remains: the repair released its own and left
                  // that one in place.
                  EXPECT_EQ(kratest::directoryEntries(root.lockDir()), (Words{"10000000.lck"}));
              }),
              0);
}

// A failing create leaves no lock and the broken VE regular; a failure once
// the new VE exists (its broken VE's type not saved) takes the new VE away.
TEST(VERepair, FailuresLeaveNothingBehind)
{
    EXPECT_EQ(runInSysRoot([](SysRoot& root) {
                  RepairNode repair(root);
                  root.tools.script(ScriptedChildRunner::Answer());
                  // Exit status 1 in wait form (1 << 8) makes create fail. repair returns -2 after
                  // only stop and create have run.
                  root.tools.script(repair.creating(kRepairId, 1 << 8));
                  auto broken = repair.ve(101);
                  EXPECT_EQ(VECtl::repair(*broken, 0), -2);
                  EXPECT_EQ(repair.runs().size(), 2u);
                  EXPECT_TRUE(kratest::directoryEntries(root.lockDir()).empty());
                  // No VE_TYPE is written to 101, so it stays regular.
                  EXPECT_FALSE(holds(repair.config(101), "VE_TYPE"));
              }),
              0);
    EXPECT_EQ(runInSysRoot([](SysRoot& root) {
                  RepairNode repair(root);
                  // Saving 101's repaired type fails after create. The repair VE is then destroyed
                  // and repair returns -1, and neither set nor start runs.
                  repair.access.failingSaves = 101;
                  root.tools.script(ScriptedChildRunner::Answer());
                  root.tools.script(repair.creating(kRepairId));
                  root.tools.script(ScriptedChildRunner::Answer());
                  auto broken = repair.ve(101);
                  EXPECT_EQ(VECtl::repair(*broken, 0), -1);
                  EXPECT_EQ(repair.runs(),
                            (std::vector<Words>{krctl("stop", 101),
                                                {"krctl", "--skiplock", "create", "10000000",
                                                 "--pkgset", "centos", "--skip_app_templates"},
                                                krctl("destroy", kRepairId)}));
                  EXPECT_TRUE(kratest::directoryEntries(root.lockDir()).empty());
              }),
              0);
    EXPECT_EQ(runInSysRoot([](SysRoot& root) {
                  // A VE of type shared is refused with -25 before any tool runs.
                  RepairNode repair(root, "VE_TYPE=\"shared\"\nOSTEMPLATE=\"centos\"\n");
                  auto broken = repair.ve(101);
                  EXPECT_EQ(VECtl::repair(*broken, 0), -25);
                  EXPECT_STREQ(getErrorMessage(), "cannot repair VE 101 of special type shared");
                  EXPECT_TRUE(root.tools.starts.empty());
              }),
              0);
}

TEST(VERepair, ResumesAndEndsTheRepairMode)
{
    // A repaired VE whose repair VE is there and starts: nothing is built.
    EXPECT_EQ(runInSysRoot([](SysRoot& root) {
                  // 101 is already repaired by 10000000, which exists with type repair:101, so
                  // repair only starts it.
                  RepairNode repair(root, "VE_TYPE=\"repaired:10000000\"\nOSTEMPLATE=\"centos\"\n");
                  root.addVE(kRepairId, "VE_TYPE=\"repair:101\"\nOFFLINE_MANAGEMENT=\"yes\"\n");
                  root.tools.script(ScriptedChildRunner::Answer());
                  auto broken = repair.ve(101);
                  EXPECT_EQ(VECtl::repair(*broken, 0), 0);
                  EXPECT_EQ(repair.runs(), (std::vector<Words>{krctl("start", kRepairId)}));
              }),
              0);
    // Ending: a regular VE is left alone; with the lock held by the caller
    // none is taken, the repair VE goes and offline management comes back.
    EXPECT_EQ(runInSysRoot([](SysRoot& root) {
                  RepairNode repair(root, "OSTEMPLATE=\"centos\"\n");
                  const std::string before = repair.config(101);
                  auto regular = repair.ve(101);
                  // On a regular VE, stopRepair succeeds and leaves its configuration byte for
                  // byte as it was.
                  EXPECT_EQ(VECtl::stopRepair(*regular, 0), 0);
                  EXPECT_EQ(repair.config(101), before);
                  // A type naming the node or the VE itself leads to no kill.
                  for (const char* type : {"repaired:0", "repaired:103"}) {
                      // Both types are reset to regular, and no tool runs for either.
                      root.addVE(103, std::string("VE_TYPE=\"") + type + "\"\n");
                      auto odd = repair.ve(103);
                      EXPECT_EQ(VECtl::stopRepair(*odd, 0), 0) << type;
                      EXPECT_TRUE(holds(repair.config(103), "VE_TYPE=\"regular\"")) << type;
                  }
                  EXPECT_TRUE(root.tools.starts.empty());

                  root.addVE(102, "VE_TYPE=\"repaired:10000000\"\n");
                  root.addVE(kRepairId, "VE_TYPE=\"repair:102\"\nOFFLINE_MANAGEMENT=\"yes\"\n");
                  // A live process holds 102's lock. With 0, stopRepair tries to take that lock
                  // itself and fails with -35.
                  krasystest::LivingChild caller;
                  const std::string lock = root.lockDir() + "/102.lck";
                  ASSERT_TRUE(kratest::writeFile(lock, std::to_string(caller.pid()) + "\nlocked"));
                  auto broken = repair.ve(102);
                  EXPECT_EQ(VECtl::stopRepair(*broken, 0), -35);
                  EXPECT_STREQ(getErrorMessage(), "can not lock VE#102");
                  root.tools.script(ScriptedChildRunner::Answer());
                  root.tools.script(ScriptedChildRunner::Answer());
                  // With 1, no lock is taken. The repair VE is destroyed, offline management is
                  // set back to yes and saved, and the type becomes regular, while the caller's
                  // lock file keeps its content.
                  EXPECT_EQ(VECtl::stopRepair(*broken, 1), 0);
                  EXPECT_EQ(repair.runs(),
                            (std::vector<Words>{krctl("destroy", kRepairId),
                                                {"krctl", "--skiplock", "set", "102", "--save",
                                                 "--offline_management", "yes"}}));
                  EXPECT_TRUE(holds(repair.config(102), "VE_TYPE=\"regular\""));
                  EXPECT_TRUE(holds(kratest::readFile(lock), "\nlocked"));
              }),
              0);
}
