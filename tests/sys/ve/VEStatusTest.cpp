// VE statuses computed on a node tree: the update mask's cases on a long-
// lived list (running, transitions from lock files, existence, mounts
// matched through canonical roots, the node's own line, removals), one VE's
// status on its own, and the kernel's running-VE buffer with its fallback
// and its cap.
#include "sys/support/FakeKernel.h"
#include "sys/support/KernelMountTable.h"
#include "sys/support/LockTestSupport.h"
#include "sys/support/SysRoot.h"

#include "lib/vemodel/KRAVEStateNames.h"
#include "lib/vemodel/KRAVMAccessBufs.h"
#include "support/TestSupport.h"
#include "sys/internal/PlatformPaths.h"
#include "sys/platform/KRLinDevice.h"
#include "sys/ve/VEDirectLinux.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using krasystest::FakeKernel;
using krasystest::runInSysRoot;
using krasystest::SysRoot;

namespace {

// Checks how the direct Linux access computes VE statuses, each test working inside a scratch
// system root with a fake kernel standing in for device calls. StatusNode bundles a root, a quiet
// kernel, the access object and a long-lived list, and its helpers store entries, write lock files
// and run one masked update. The table of cases reuses that fixture, and each case starts from a
// fresh one. The other tests call the static helpers directly for one VE's status, the kernel's
// running-VE ids and a lock file's transition. kStopping is the transition value that a lock
// reading "stopping" gives.
const int kStopping = 5;
const long kKRFS = 0x4B524653;
// The VE enter under type '*', which the device call tries after ENOTTY.
const unsigned int kVEEnterStar = 0x400C2A05;

// Packs the ids as raw bytes in host order, which is how the fake kernel hands them back as a
// call's output area. For example, two ids give 8 bytes.
std::string idsArea(const std::vector<uint32_t>& ids)
{
    return std::string(reinterpret_cast<const char*>(ids.data()), ids.size() * sizeof(uint32_t));
}

std::string realPath(const std::string& path)
{
    // Here realpath allocates the result with malloc, so free releases it. When the path cannot be
    // resolved, the input is returned unchanged, so the mount lines still get a path.
    std::unique_ptr<char, void (*)(void*)> real(realpath(path.c_str(), nullptr), free);
    return real ? real.get() : path;
}

// A node with the direct access, a quiet kernel (nothing running, probes
// answered 0) and a long-lived list on the node configuration.
struct StatusNode {
    // The buffers and configuration only serve to build the list; both are released when the
    // constructor returns.
    explicit StatusNode(SysRoot& root) : node(root)
    {
        std::unique_ptr<KRAVMAccessBufs> bufs(access.getAccessBufs());
        std::unique_ptr<KRAKRConfig> config(access.getKRConfig());
        list.reset(new KRAVEList(bufs.get(), -1, config.get()));
    }

    // The stored entry's status; state 0 for no entry.
    KRAVEStatus status(int veid) const
    {
        // Looks the id up first, so that asking about an unknown VE does not add an entry, as the
        // subscript in store would.
        auto found = list->find(veid);
        return found == list->end() ? KRAVEStatus() : list->getByIndex(found.position())->status();
    }
    void store(int veid, int state, int transition = 0)
    {
        (*list)[veid]->setStatus(KRAVEStatus(state, transition));
    }
    void update(int mask, const std::vector<unsigned>& veids)
    {
        // Each case passes ids that are all distinct; the resulting set is exactly what the update
        // is asked about.
        IDRangeArray ids;
        for (unsigned veid : veids)
            ids.insert(veid);
        EXPECT_EQ(access.updateVEInList(*list, mask, ids), 0);
    }
    void lock(int veid, pid_t owner, const char* transition)
    {
        // The lock file holds the owner's pid on the first line and the transition name on the
        // second, and it is named after the VE id in the node's lock directory.
        ASSERT_TRUE(kratest::writeFile(node.lockDir() + "/" + std::to_string(veid) + ".lck",
                                       std::to_string(owner) + "\n" + transition));
    }

    SysRoot& node;
    // Declared before access, so the fake kernel exists before the access object is built and
    // outlives it during destruction.
    FakeKernel kernel;
    VEDirectLinux access;
    std::unique_ptr<KRAVEList> list;
};

struct StatusCase {
    const char* name;
    std::function<void(StatusNode&)> body;
};

const StatusCase kCases[] = {
    {"running alone keeps a VE stored running that stopped",
     [](StatusNode& s) {
         // The kernel reports nothing running, yet the stored running state 5 survives a
         // running-only update.
         s.node.addVE(101);
         s.store(101, 5);
         s.update(0x01, {101});
         EXPECT_EQ(s.status(101).state, 5);
     }},
    {"a vanished stopping lock with transitions gives down, or configured without a private "
     "area",
     [](StatusNode& s) {
         s.node.addVE(101);
         s.node.addVE(102);
         // Removing the private area is what makes 102 come out configured (2) instead of down
         // (3).
         ASSERT_EQ(rmdir(s.node.vePrivate(102).c_str()), 0);
         s.store(101, 5, kStopping);
         s.store(102, 5, kStopping);
         // Mask 0x03 adds transitions to running; the lock files are missing, so the stored
         // stopping transition is cleared.
         s.update(0x03, {101, 102});
         EXPECT_EQ(s.status(101).state, 3);
         EXPECT_EQ(s.status(101).transition, 0);
         EXPECT_EQ(s.status(102).state, 2);
     }},
    {"a dead owner's lock gives nothing; with the complete bit a VE without file, run or "
     "mount leaves, a live lock's VE enters the list",
     [](StatusNode& s) {
         s.node.addVE(101);
         krasystest::LivingChild owner;
         s.lock(101, krasystest::deadPid(), "stopping");
         s.lock(103, krasystest::deadPid(), "creating");
         s.lock(105, owner.pid(), "creating");
         s.store(104, 3);
         // Mask 0x23 includes the complete bit. The update names only 101, yet 103, 104 and 105
         // are still affected. 104 has no configuration, no run and no mount, so it is dropped.
         s.update(0x23, {101});
         EXPECT_EQ(s.status(101).transition, 0);
         EXPECT_EQ(s.status(103).state, 0) << "no entry";
         EXPECT_EQ(s.status(104).state, 0) << "removed";
         // Its transition is stored once its id is among those updated.
         EXPECT_EQ(s.status(105).state, 1);
         // This update has no running bit (0x22). Naming 105 now reads its live lock, which gives
         // the creating transition and state 2.
         s.update(0x22, {101, 105});
         EXPECT_EQ(s.status(105).transition, getVETransitionByString("creating"));
         EXPECT_EQ(s.status(105).state, 2);
     }},
    {"a new id with existence is configured",
     [](StatusNode& s) {
         // Id 110 was never added to the node, yet the existence bit alone yields state 2.
         s.update(0x10, {110});
         EXPECT_EQ(s.status(110).state, 2);
     }},
    {"a VE the device lists but stored down runs only from the VE info file with existence",
     [](StatusNode& s) {
         s.node.addVE(101);
         s.store(101, 3);
         // The device answers a count of 1 with id 101 in its area, on every call.
         s.kernel.alwaysIoctl(kKRLinVeidsCommand, FakeKernel::Answer{1, 0, idsArea({101})});
         s.update(0x01, {101});
         EXPECT_EQ(s.status(101).state, 3);
         // The existence bit is what brings in the VE info file. The file is still empty here, so
         // the device's word alone does not raise the state.
         s.update(0x11, {101});
         EXPECT_EQ(s.status(101).state, 3) << "not in the VE info file";
         // The first line carries id 0, the node's own line. It must not create an entry, as the
         // last check shows.
         s.node.addVeinfoLine("     0     2 running 0.0.0.0");
         s.node.addVeinfoLine("   101     7 running 10.0.0.1");
         s.update(0x11, {101});
         EXPECT_EQ(s.status(101).state, 5);
         EXPECT_EQ(s.status(0).state, 0) << "the node's own line";
     }},
    {"roots with a trailing slash, behind a link or holding a blank match their mount line",
     [](StatusNode& s) {
         const std::string link = s.node.path() + "/via";
         ASSERT_EQ(symlink((s.node.path() + "/vz/root").c_str(), link.c_str()), 0);
         const std::string blank = s.node.path() + "/vz/my root 123";
         ASSERT_EQ(mkdir(blank.c_str(), 0755), 0);
         // Roots are given with a trailing slash (120), through the symlink (121) and with blanks
         // (123). 122 keeps the default root and gets no mount line.
         s.node.addVE(120, "VE_ROOT=\"" + s.node.veRoot(120) + "/\"\n");
         s.node.addVE(121, "VE_ROOT=\"" + link + "/121\"\n");
         s.node.addVE(122);
         s.node.addVE(123, "VE_ROOT=\"" + blank + "\"\n");
         // Mount lines carry the resolved real paths, so a match requires the code to canonicalize
         // each VE's root the same way.
         ASSERT_TRUE(kratest::writeFile(
             s.node.path() + krasys_paths::kMounts,
             "/dev/sda1 / ext4 rw 0 0\n" +
                 krasystest::kernelMountLine("krfs", realPath(s.node.veRoot(120)), "krfs") +
                 krasystest::kernelMountLine("krfs", realPath(s.node.veRoot(121)), "krfs") +
                 krasystest::kernelMountLine("krfs", realPath(blank), "krfs")));
         for (int veid : {120, 121, 122, 123})
             s.store(veid, 3);
         // Mask 0x0c covers mounts. The three matched VEs go from 3 to 4, and 122, with no mount
         // line, stays 3.
         s.update(0x0c, {120, 121, 122, 123});
         EXPECT_EQ(s.status(120).state, 4);
         EXPECT_EQ(s.status(121).state, 4);
         EXPECT_EQ(s.status(122).state, 3);
         EXPECT_EQ(s.status(123).state, 4);
     }},
    {"a repaired VE that runs carries the repairing bit",
     [](StatusNode& s) {
         s.node.addVE(130, "VE_TYPE=\"repaired\"\n");
         s.node.addVeinfoLine("130 1 running");
         s.update(0x14, {130});
         // 0x105 is the running state 5 with the 0x100 repairing bit set.
         EXPECT_EQ(s.status(130).state, 0x105);
     }},
    {"several removals each stamp the list",
     [](StatusNode& s) {
         for (int veid : {201, 202, 203})
             s.store(veid, 3);
         // Resetting the stamp lets the test see what the removals alone write.
         s.list->mtime = KRAModTime();
         // With no ids named, the complete bit removes all three entries, which have no files
         // behind them.
         s.update(0x20, {});
         EXPECT_EQ(s.list->size(), 0u);
         EXPECT_NE(s.list->mtime.time, 0);
         // After three removals the counter reads 2 and the time is nonzero.
         EXPECT_EQ(s.list->mtime.counter, 2);
     }},
};

TEST(VEStatus, UpdateMaskCases)
{
    for (const StatusCase& c : kCases) {
        // Names the failing case in each assertion message, since all the cases share one test.
        SCOPED_TRACE(c.name);
        // Each case gets its own system root and a new StatusNode, so entries and files from one
        // case never reach the next.
        EXPECT_EQ(runInSysRoot([&](SysRoot& node) {
                      StatusNode s(node);
                      c.body(s);
                  }),
                  0);
    }
}

TEST(VEStatus, OneVEOnItsOwn)
{
    EXPECT_EQ(runInSysRoot([](SysRoot& node) {
                  FakeKernel kernel;
                  VEDirectLinux access;
                  node.addVE(101);
                  // 102 is repaired, so its states carry the 0x100 bit.
                  node.addVE(102, "VE_TYPE=\"repaired\"\n");
                  std::unique_ptr<KRAKRConfig> config(access.getKRConfig());
                  ASSERT_NE(config, nullptr);
                  struct statfs64 krfs = {};
                  krfs.f_type = kKRFS;
                  // The filesystem figures for 101's root report the kKRFS type; this is what lets
                  // an ESRCH answer still give mounted (4).
                  kernel.setFigures(node.veRoot(101), krfs);
                  krasystest::LivingChild owner;
                  // A live owner's stopping lock makes every probe of 101 report the transition
                  // kStopping.
                  ASSERT_TRUE(kratest::writeFile(node.lockDir() + "/101.lck",
                                                 std::to_string(owner.pid()) + "\nstopping"));
                  struct Probe {
                      int veid;
                      FakeKernel::Answer enter;
                      bool withPrivate;
                      int state;
                  } probes[] = {
                      {101, {0, 0, ""}, true, 5},       {101, {-1, EPERM, ""}, true, 5},
                      {101, {-1, ESRCH, ""}, true, 4},  {102, {-1, ENOTTY, ""}, true, 0x103},
                      {102, {-1, ESRCH, ""}, false, 1},
                  };
                  for (const Probe& probe : probes) {
                      // The rmdir happens only on the last probe, so it must stay last: the
                      // private area does not come back for later probes.
                      if (!probe.withPrivate) {
                          ASSERT_EQ(rmdir(node.vePrivate(probe.veid).c_str()), 0);
                      }
                      kernel.alwaysIoctl(kKRLinVEEnterCommand, probe.enter);
                      // Both enter commands get the same answer, so the retry after ENOTTY sees
                      // ENOTTY too. That is the 0x103 case, down (3) with the repairing bit.
                      kernel.alwaysIoctl(kVEEnterStar, probe.enter);
                      std::unique_ptr<KRAVEConfig> read(
                          access.getVEConfigByPath((node.path() + krasys_paths::kKRScriptsDir +
                                                    std::to_string(probe.veid) + ".conf")
                                                       .c_str()));
                      ASSERT_NE(read, nullptr);
                      std::unique_ptr<KRAVMAccessBufs> bufs(newInMemoryAccessBufs());
                      // A new VE is built for each probe from the configuration read by path, so
                      // no state carries over from the previous probe.
                      KRAVECore ve(probe.veid, bufs.get());
                      ve.setVERootVar(read->getVERootVar());
                      ve.setVEPrivateVar(read->getVEPrivateVar());
                      ve.setType(read->getType());
                      VEDirectLinux::updateVEStatus(ve, *config);
                      EXPECT_EQ(ve.state, probe.state) << probe.veid << " " << probe.enter.error;
                      EXPECT_EQ(ve.transition, probe.veid == 101 ? kStopping : 0);
                  }
              }),
              0);
}

TEST(VEStatus, KernelRunningVEs)
{
    EXPECT_EQ(
        runInSysRoot([](SysRoot&) {
            std::vector<uint32_t> many;
            for (uint32_t veid = 1000; veid < 2500; ++veid)
                many.push_back(veid);
            {
                FakeKernel kernel;
                // The count 1500 is larger than the first buffer, so a second, bigger request is
                // expected.
                kernel.alwaysIoctl(kKRLinVeidsCommand, FakeKernel::Answer{1500, 0, idsArea(many)});
                IDRangeArray ids;
                EXPECT_EQ(VEDirectLinux::getRunVEs(ids), 0);
                // The ids are contiguous, so the set prints them as one range.
                EXPECT_EQ(std::string(ids), "1000-2499");
                auto asked = kernel.only(FakeKernel::kIoctl);
                ASSERT_EQ(asked.size(), 2u);
                KRLinVeidsRecord second;
                memcpy(&second, asked[1].record.data(), sizeof(second));
                // The second request asks for 2048 entries, enough for the 1500 reported.
                EXPECT_EQ(second.capacity, 2048);
            }
            {
                // The device missing: the counter call names the VEs.
                FakeKernel kernel;
                kernel.alwaysIoctl(kKRLinVeidsCommand, FakeKernel::Answer{-1, ENOSYS, ""});
                // The answer 8 matches the byte size of the two ids' area.
                kernel.alwaysCall(kKRLinCounterCall, FakeKernel::Answer{8, 0, idsArea({5, 7})});
                IDRangeArray ids;
                EXPECT_EQ(VEDirectLinux::getRunVEs(ids), 0);
                EXPECT_EQ(std::string(ids), "5,7");
            }
            {
                FakeKernel kernel;
                kernel.alwaysIoctl(kKRLinVeidsCommand, FakeKernel::Answer{-1, ENOSYS, ""});
                kernel.alwaysCall(kKRLinCounterCall, FakeKernel::Answer{-1, ENOSYS, ""});
                kernel.alwaysCall(kKRLinCounterFallback, FakeKernel::Answer{-1, ENOSYS, ""});
                IDRangeArray ids;
                // A failed lookup must leave the caller's set as it was, so the earlier 9 has to
                // remain.
                ids.insert(9);
                EXPECT_EQ(VEDirectLinux::getRunVEs(ids), -1);
                EXPECT_EQ(std::string(ids), "9");
            }
            {
                // A count that always exceeds the buffer stops at the cap.
                FakeKernel kernel;
                // Each answer claims more ids than the buffer can hold, so the buffer keeps
                // growing until it reaches kMaxRunVEs, and the call then gives up with -1.
                kernel.alwaysIoctl(kKRLinVeidsCommand, FakeKernel::Answer{2000000, 0, ""});
                IDRangeArray ids;
                EXPECT_EQ(VEDirectLinux::getRunVEs(ids), -1);
                auto asked = kernel.only(FakeKernel::kIoctl);
                KRLinVeidsRecord last;
                memcpy(&last, asked.back().record.data(), sizeof(last));
                EXPECT_EQ(last.capacity, VEDirectLinux::kMaxRunVEs);
            }
        }),
        0);
}

TEST(VEStatus, StaleAndMissingLocks)
{
    EXPECT_EQ(
        runInSysRoot([](SysRoot& node) {
            int transition = -7;
            // A null directory fails, and the output is still reset from -7 to 0.
            EXPECT_EQ(VEDirectLinux::readTransition(nullptr, 101, &transition), -1);
            EXPECT_EQ(transition, 0);
            EXPECT_EQ(VEDirectLinux::readTransition(node.lockDir().c_str(), 101, &transition), -1);
            ASSERT_TRUE(kratest::writeFile(node.lockDir() + "/101.lck",
                                           std::to_string(krasystest::deadPid()) + "\nstopping"));
            EXPECT_EQ(VEDirectLinux::readTransition(node.lockDir().c_str(), 101, &transition), -1);
            EXPECT_EQ(transition, 0);
            // Uses the test's own pid so the owner is alive. An unknown transition name still
            // succeeds and gives whatever the name lookup returns.
            ASSERT_TRUE(kratest::writeFile(node.lockDir() + "/101.lck",
                                           std::to_string(getpid()) + "\nno-such-name"));
            EXPECT_EQ(VEDirectLinux::readTransition(node.lockDir().c_str(), 101, &transition), 0);
            EXPECT_EQ(transition, getVETransitionByString("no-such-name"));
        }),
        0);
}

} // namespace
