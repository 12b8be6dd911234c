// Mounts and devices with the node's real mount and umount, root only, in a
// private mount namespace whose fixture kernel mount table is the process's
// own: a tmpfs mounted in a VE's tree whose root holds a blank (the kernel
// writes it "\040"), listed and unmounted; a mount point whose parent
// becomes a link while the tool starts; an fstab rewrite with the fixture's
// temporary directory on a file system of its own.
#include "sys/support/MountNode.h"
#include "sys/support/PackageToolSupport.h"
#include "sys/support/PrivateRoot.h"
#include "sys/support/SysRoot.h"

#include "common/ErrorMessage.h"
#include "sys/internal/MountTable.h"
#include "sys/services/KRADevSystem.h"

#include "lib/clients-services/KRADevMountInfo.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

using krasystest::MountNode;
using krasystest::runInSysRoot;
using krasystest::SysRoot;

namespace {

// Skips unless private mounts and the mount tool are here.
struct MountsReal : ::testing::Test {
    void SetUp() override
    {
        std::string reason = krasystest::privateMountsUnavailable();
        if (reason.empty() && !krasystest::haveTool("mount"))
            reason = "no mount tool";
        if (!reason.empty())
            GTEST_SKIP() << reason;
    }
};

// The body in a private namespace over the mount files, whose kernel
// table is the process's own; its process exit code. The node's tree is
// made as runInSysRoot makes it.
int runWithRealTable(const std::function<void(SysRoot& node, MountNode& files)>& body,
                     kratest::TempDir::Place place = kratest::TempDir::kInTmpDir,
                     const std::string& folderName = std::string())
{
    return runInSysRoot(
        [&](SysRoot& node) {
            MountNode files(node);
            ASSERT_TRUE(krasystest::enterPrivateMounts());
            unlink(files.onNode(krasys_paths::kMounts).c_str());
            ASSERT_EQ(symlink("/proc/self/mounts", files.onNode(krasys_paths::kMounts).c_str()), 0);
            body(node, files);
        },
        place, folderName);
}

// The file-system type mounted at path, "" for none.
std::string mountedAt(const std::string& path)
{
    std::string found, device, point, type;
    for (const std::string& line : kratest::linesOf(kratest::readFile("/proc/self/mounts")))
        if (krasys_files::readMountTableLine(line, device, point, type) && point == path)
            found = type;
    return found;
}

TEST_F(MountsReal, TmpfsInAVEMountedListedAndUnmounted)
{
    EXPECT_EQ(runWithRealTable(
                  [](SysRoot& node, MountNode& files) {
                      files.write(krasys_paths::kFstab, "tmpfs /mnt/ram tmpfs defaults 0 0\n");
                      KRADevSystem dev;
                      KRADevMountInfo ram("tmpfs", "/mnt/t", "tmpfs", true, true, 0);
                      node.tools.script(krasystest::realTool());
                      ASSERT_EQ(dev.mount(101, ram), 0) << getErrorMessage();
                      EXPECT_EQ(mountedAt(files.ve() + "/mnt/t"), "tmpfs");
                      std::vector<KRADevMountInfo> list;
                      ASSERT_EQ(dev.getMounts(&list, 101), 0);
                      ASSERT_EQ(list.size(), 1u);
                      EXPECT_EQ(list[0].point, "/mnt/t");
                      EXPECT_TRUE(list[0].active);
                      EXPECT_TRUE(list[0].permanent);
                      node.tools.script(krasystest::realTool());
                      int unmounted = dev.unmount(101, ram);
                      if (unmounted != 0)
                          umount2((files.ve() + "/mnt/t").c_str(), MNT_DETACH);
                      ASSERT_EQ(unmounted, 0) << getErrorMessage();
                      EXPECT_EQ(mountedAt(files.ve() + "/mnt/t"), "");
                      list.clear();
                      ASSERT_EQ(dev.getMounts(&list, 101), 0);
                      EXPECT_TRUE(list.empty());
                  },
                  kratest::TempDir::kInTmpDir, "my node"),
              0);
}

TEST_F(MountsReal, AParentSwappedForALinkMovesNothing)
{
    EXPECT_EQ(runWithRealTable([](SysRoot& node, MountNode& files) {
                  const std::string ve = files.ve();
                  const std::string outside = node.path() + "/outside";
                  ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
                  ASSERT_EQ(mkdir((outside + "/t").c_str(), 0755), 0);
                  kratest::ScriptedChildRunner::Answer swapped = krasystest::realTool();
                  swapped.atStart = [&](const kratest::ScriptedChildRunner::Start&) {
                      ASSERT_EQ(rename((ve + "/mnt").c_str(), (ve + "/mnt.old").c_str()), 0);
                      ASSERT_EQ(symlink(outside.c_str(), (ve + "/mnt").c_str()), 0);
                  };
                  node.tools.script(swapped);
                  KRADevMountInfo ram("tmpfs", "/mnt/t", "tmpfs", false, true, 0);
                  ASSERT_EQ(KRADevSystem().mount(101, ram), 0) << getErrorMessage();
                  EXPECT_EQ(mountedAt(ve + "/mnt.old/t"), "tmpfs");
                  EXPECT_EQ(mountedAt(outside + "/t"), "");
                  umount2((ve + "/mnt.old/t").c_str(), MNT_DETACH);
              }),
              0);
}

TEST_F(MountsReal, FstabRewrittenWithTheTemporaryDirectoryApart)
{
    EXPECT_EQ(
        runWithRealTable(
            [](SysRoot& node, MountNode& files) {
                ASSERT_EQ(mount("tmpfs", files.onNode("/tmp").c_str(), "tmpfs", 0, "mode=1777"), 0);
                const std::string planted = node.path() + "/etc/planted";
                ASSERT_EQ(symlink(planted.c_str(), files.onNode("/tmp/fstab.tmp").c_str()), 0);
                const std::string before = files.read(krasys_paths::kFstab);
                const std::string point = node.path() + "/media/disk";
                ASSERT_EQ(KRADevSystem().mount(
                              0, KRADevMountInfo("/dev/sdb1", point, "ext3", true, false, 0)),
                          0)
                    << getErrorMessage();
                EXPECT_EQ(files.read(krasys_paths::kFstab),
                          before + "/dev/sdb1\t" + point + "\text3\tdefaults\t0\t0\n");
                EXPECT_EQ(access(planted.c_str(), F_OK), -1);
                EXPECT_TRUE(node.tools.starts.empty());
                umount2(files.onNode("/tmp").c_str(), MNT_DETACH);
            },
            kratest::TempDir::kPlainPath), // the point goes into the fstab
        0);
}

} // namespace
