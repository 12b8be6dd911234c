// Mounts and devices over fixture files and a scripted mount and umount:
// the kernel's lists as the node's devices, a VE's and the node's mounts,
// the script lines, the action scripts and fstab rewritten, and the fields
// of a record that must never reach a script, the fstab or a tool.
#include "sys/support/KernelMountTable.h"
#include "sys/support/MountNode.h"
#include "sys/support/PackageToolSupport.h"
#include "sys/support/SysRoot.h"

#include "common/ErrorMessage.h"
#include "common/internal/UniqueHandle.h"
#include "sys/services/KRADevSystem.h"
#include "sys/services/MountsM.h"

#include "lib/clients-services/KRADevMountInfo.h"
#include "lib/clients-services/KRADeviceInfo.h"
#include "lib/vemodel/KRAVEAccess.h"
#include "lib/vemodel/KRAVECore.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using krasystest::answer;
using krasystest::kernelMountField;
using krasystest::kernelMountLine;
using krasystest::MountNode;
using krasystest::runInSysRoot;
using krasystest::SysRoot;

namespace {

KRADevMountInfo record(const std::string& device, const std::string& point,
                       const std::string& filesystem, bool permanent, bool active)
{
    // The last constructor argument is always 0 in these tests.
    return KRADevMountInfo(device, point, filesystem, permanent, active, 0);
}

// One record per line: "device point type" and the flags that are set.
std::string listed(const std::vector<KRADevMountInfo>& list)
{
    // Flags are named only when set, so a record with neither flag is just "device point type".
    std::string text;
    for (const KRADevMountInfo& info : list)
        text += info.device + " " + info.point + " " + info.filesystem +
                (info.permanent ? " permanent" : "") + (info.active ? " active" : "") + "\n";
    return text;
}

std::string joined(const std::vector<std::string>& words)
{
    // Each word is followed by a blank, the last one too. That is why the expected strings end in
    // " ".
    std::string text;
    for (const std::string& word : words)
        text += word + " ";
    return text;
}

// The names in a directory, sorted.
std::string entryNames(const std::string& path)
{
    // Names starting with "." are left out. A directory that cannot be opened gives "".
    std::vector<std::string> names;
    kracommon_files::UniqueDir dir(opendir(path.c_str()));
    while (dirent* entry = dir ? readdir(dir.get()) : nullptr)
        if (entry->d_name[0] != '.')
            names.push_back(entry->d_name);
    std::sort(names.begin(), names.end());
    return joined(names);
}

mode_t modeOf(const std::string& path)
{
    struct stat info;
    // Keeps the permission, setuid, setgid and sticky bits. A path that cannot be stat'ed gives 0.
    return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// The line setMountStr writes for a permanent ext3 mount of /dev/sdb1 at /mnt/data, and the line
// readMountStr reads back.
const char kDataLine[] = "mount -n -t ext3 /dev/sdb1 $VE_ROOT/mnt/data";

TEST(MountLines, ScriptLinesOfBothActions)
{
    struct Case {
        const char* line;
        int action;
        int result;
        const char* read; // "device point type" when read
    } cases[] = {
        {kDataLine, 0, 0, "/dev/sdb1 /mnt/data ext3"},
        {"  mount -t ext4 -n /dev/sda5\t$VE_ROOT/srv  rest", 0, 0, "/dev/sda5 /srv ext4"},
        {"mount /dev/sda1 $VE_ROOT/a", 0, 0, "/dev/sda1 /a auto"},
        {"mount -n -o ro /dev/sdb1 $VE_ROOT/mnt/data", 0, -1, ""},
        {"mount -n -t ext3 /dev/sdb1 /mnt/data", 0, -1, ""},
        {"mount -n -t ext3 /dev/sdb1 $VE_ROOTmnt", 0, -1, ""},
        {"mount -n -t ext3 /dev/sdb1 $VE_ROOT", 0, -1, ""},
        {"mount -n -t ext3 /dev/sdb1", 0, -1, ""},
        {"echo mount /dev/sdb1 $VE_ROOT/x", 0, -1, ""},
        {"umount $VE_ROOT/mnt/data", 1, 0, " /mnt/data auto"},
        {"umount -l $VE_ROOT/mnt/data", 1, -1, ""},
        {kDataLine, 1, -1, ""},
        {"", 0, -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Each case starts from a non-permanent record of type "auto". A line without -t keeps
        // "auto", and only a line that reads sets permanent.
        KRADevMountInfo info = record("", "", "auto", false, false);
        // Action 0 reads "mount" lines: -n and -t in any order, blanks or tabs between words, and
        // extra words after the point ignored. -o, a point not under "$VE_ROOT/", and a missing
        // point are refused.
        EXPECT_EQ(MountsM::readMountStr(c.line, c.action, info), c.result);
        if (c.result == 0) {
            // An umount line gives only the point. The device stays "", as in the " /mnt/data
            // auto" row.
            EXPECT_EQ(info.device + " " + info.point + " " + info.filesystem, c.read);
            EXPECT_TRUE(info.permanent);
        } else {
            EXPECT_FALSE(info.permanent);
        }
    }
    KRADevMountInfo data = record("/dev/sdb1", "/mnt/data", "ext3", true, false);
    // Action 0 writes the mount line and action 1 the matching umount line.
    EXPECT_EQ(MountsM::setMountStr(0, data), kDataLine);
    EXPECT_EQ(MountsM::setMountStr(1, data), "umount $VE_ROOT/mnt/data");
}

TEST(MountLines, ScriptRewrites)
{
    KRADevMountInfo data = record("/dev/sdb1", "/mnt/data", "ext3", true, false);
    struct Case {
        const char* name;
        std::string in;
        int action;
        int remove;
        int result;
        std::string out;
    } cases[] = {
        {"added before exit 0, the rest dropped", "#!/bin/sh\nexit 0\necho late\n", 0, 0, 0,
         std::string("#!/bin/sh\n") + kDataLine + "\nexit 0\n"},
        {"a line without $VE_ROOT stays", "mount -n -t ext3 /dev/sdb1 /mnt/data\n", 0, 0, 0,
         std::string("mount -n -t ext3 /dev/sdb1 /mnt/data\n") + kDataLine + "\nexit 0\n"},
        {"a duplicate", std::string(kDataLine) + "\nexit 0\n", 0, 0, -4, ""},
        {"a duplicate with other words", "mount -t xfs /dev/sdc1 $VE_ROOT/mnt/data\n", 0, 0, -4, ""},
        {"removed", std::string("a\n") + kDataLine + "\nmount /dev/x $VE_ROOT/mnt/data2\n", 0, 1,
         0, "a\nmount /dev/x $VE_ROOT/mnt/data2\nexit 0\n"},
        {"removed from umount", "umount $VE_ROOT/mnt/data\nexit 0\n", 1, 1, 0, "exit 0\n"},
        {"a long line kept whole", std::string(10000, 'x') + "\n", 1, 0, 0,
         std::string(10000, 'x') + "\numount $VE_ROOT/mnt/data\nexit 0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::istringstream in(c.in);
        std::ostringstream out;
        // The new line goes before "exit 0", anything after "exit 0" is dropped, and "exit 0" is
        // added when absent.
        EXPECT_EQ(MountsM::processMountInFile(in, out, data, c.action, c.remove), c.result);
        // On -4 (the point is already in the script, whatever its device or type) only the result
        // is checked.
        if (c.result == 0) {
            // Removal drops only the line for this exact point: /mnt/data2 stays.
            EXPECT_EQ(out.str(), c.out);
        }
    }
}

TEST(MountsAndDevices, DeviceInfoFromTheKernelAndFstab)
{
    EXPECT_EQ(runInSysRoot([](SysRoot& node) {
                  MountNode files(node);
                  KRADeviceInfo info;
                  ASSERT_EQ(KRADevSystem().getInfo(&info), 0);
                  // These lists come from the fixture's kernel files: ext3 and ext4 file systems,
                  // and partitions with the whole disk, the extended partition and the swap
                  // partition left out.
                  EXPECT_EQ(joined(info.filesystems), "ext3 ext4 ");
                  // sda a whole disk, sda2 extended, sda6 swap.
                  EXPECT_EQ(joined(info.partitions), "/dev/sda1 /dev/sda5 /dev/sdb1 ");
                  EXPECT_EQ(joined(info.devices), "/dev/cdrom ");
                  // Each file is removed in turn and restored afterwards, so each pass lacks
                  // exactly one file.
                  for (const char* path : {krasys_paths::kFilesystems, krasys_paths::kPartitions,
                                           krasys_paths::kFstab}) {
                      SCOPED_TRACE(path);
                      std::string saved = files.read(path);
                      unlink(files.onNode(path).c_str());
                      KRADeviceInfo none;
                      // Any one missing file makes getDeviceInfo give -3.
                      EXPECT_EQ(MountsM::getDeviceInfo(none), -3);
                      files.write(path, saved);
                  }
              }),
              0);
}

// The VE's root as the fixture makes it and one that holds a blank, which
// the kernel's table writes as "\040".
TEST(MountsAndDevices, MountsOfAVE)
{
    // The mount script's lines: one padded with blanks, one commented out, a cdrom mount, and a
    // mount of /dev/hdz1, which is not among the partitions or devices listed in the test above.
    EXPECT_EQ(runInSysRoot([](SysRoot& node) {
                  MountNode files(node);
                  EXPECT_TRUE(kratest::writeFile(files.script("mount"),
                                                 std::string("#!/bin/sh\n  ") + kDataLine +
                                                     "  \n# mount /dev/sda1 $VE_ROOT/c\n"
                                                     "mount -n /dev/cdrom $VE_ROOT/media\n"
                                                     "mount -n /dev/hdz1 $VE_ROOT/unknown\n"
                                                     "exit 0\n"));
                  // The second root holds a blank, which the mount table writes escaped through
                  // kernelMountField.
                  for (const std::string& root : {files.ve(), node.path() + "/vz/my root/101"}) {
                      SCOPED_TRACE(root);
                      node.access.ves[101].root = root;
                      const std::string ve = kernelMountField(root);
                      // /mnt/old is mounted twice and the later type, ext3, is listed. The tree of
                      // "1011", mounts of the VE root itself and proc are not listed.
                      files.write(krasys_paths::kMounts,
                                  "/dev/sda5 " + ve + "/mnt/old ext4 rw 0 0\n"
                                  "/dev/sda5 " + ve + "/mnt/old ext3 rw 0 0\n"
                                  "/dev/sdb1 " + ve + "/mnt/data ext3 rw 0 0\n"
                                  "/dev/sdb1 " + ve + "1/mnt ext3 rw 0 0\n"
                                  "/dev/sdb1 " + ve + " ext3 rw 0 0\n"
                                  "proc " + ve + "/proc proc rw 0 0\n"
                                  "/dev/sda1 / ext4 rw 0 0\n");
                      std::vector<KRADevMountInfo> list;
                      ASSERT_EQ(KRADevSystem().getMounts(&list, 101), 0);
                      // /mnt/old is active only, /mnt/data is in both the script and the table,
                      // the cdrom line is permanent only, and the /dev/hdz1 line is not listed.
                      EXPECT_EQ(listed(list), "/dev/sda5 /mnt/old ext3 active\n"
                                              "/dev/sdb1 /mnt/data ext3 permanent active\n"
                                              "/dev/cdrom /media auto permanent\n");
                  }
              }),
              0);
}

// A mount point that holds a blank, in the fstab (which getmntent reads)
// and mounted (the kernel's table): one entry, permanent and active.
TEST(MountsAndDevices, MountsOfTheNode)
{
    EXPECT_EQ(runInSysRoot([](SysRoot& node) {
                  MountNode files(node);
                  // The fstab writes the blank as \040. It is listed decoded as "/mnt/my disk",
                  // merged with its mounted entry into one record.
                  files.write(krasys_paths::kFstab, files.read(krasys_paths::kFstab) +
                                                        "/dev/sdb1 /mnt/my\\040disk ext3 "
                                                        "defaults 0 0\n");
                  // The VE's /mnt/data mount and proc do not appear among the node's mounts.
                  files.write(krasys_paths::kMounts,
                              "/dev/sda1 / ext4 rw 0 0\n/dev/sda5 /boot ext4 rw 0 0\n" +
                              kernelMountLine("/dev/sdb1", files.ve() + "/mnt/data", "ext3") +
                              "proc /proc proc rw 0 0\n"
                              "/dev/sdb1 /mnt/my\\040disk ext3 rw 0 0\n");
                  // /dev/cdrom comes from the fixture's fstab and is not mounted, so it is
                  // permanent only.
                  const char* expected = "/dev/sda1 / ext4 permanent active\n"
                                         "/dev/sda5 /boot ext4 permanent active\n"
                                         "/dev/sdb1 /mnt/my disk ext3 permanent active\n"
                                         "/dev/cdrom /mnt/cdrom auto\n";
                  // INT_MAX gives the same list as veid 0.
                  for (int veid : {0, INT_MAX}) {
                      std::vector<KRADevMountInfo> list;
                      ASSERT_EQ(KRADevSystem().getMounts(&list, veid), 0);
                      EXPECT_EQ(listed(list), expected) << veid;
                  }
              }),
              0);
}

TEST(MountsAndDevices, MountListErrors)
{
    EXPECT_EQ(runInSysRoot([](SysRoot& node) {
                  MountNode files(node);
                  KRADevSystem dev;
                  std::vector<KRADevMountInfo> list;
                  // VE 102 gives -1, as does a null list pointer below.
                  EXPECT_EQ(dev.getMounts(&list, 102), -1);
                  EXPECT_EQ(dev.getMounts(nullptr, 101), -1);
                  std::string rootVar = node.access.veRoot;
                  // With the access object's veRoot pointing at another directory, listing VE 101
                  // gives -8.
                  node.access.veRoot = node.path() + "/vz/root/101";
                  EXPECT_EQ(dev.getMounts(&list, 101), -8);
                  node.access.veRoot = rootVar;
                  unlink(files.onNode(krasys_paths::kMounts).c_str());
                  // Without the mount table the result is -2. Without the partitions list it is
                  // -3, and the list stays empty.
                  EXPECT_EQ(dev.getMounts(&list, 101), -2);
                  unlink(files.onNode(krasys_paths::kPartitions).c_str());
                  EXPECT_EQ(dev.getMounts(&list, 101), -3);
                  EXPECT_TRUE(list.empty());
                  std::string name;
                  KRADevMountInfo any = record("/dev/sdb1", "/mnt", "ext3", false, false);
                  // Creating, deleting and resizing drives are always refused with -1.
                  EXPECT_EQ(dev.createDrive(&name, 101, any), -1);
                  EXPECT_EQ(dev.deleteDrive(101, any), -1);
                  EXPECT_EQ(dev.resizeDrive(101, any), -1);
                  EXPECT_EQ(dev.mount(102, any), -1);
                  // Once VE 101's state is 1, both mount and unmount give -8.
                  node.access.ves[101].state = 1;
                  EXPECT_EQ(dev.mount(101, any), -8);
                  EXPECT_EQ(dev.unmount(101, any), -8);
              }),
              0);
}

TEST(MountsAndDevices, PermanentAndActiveMountOfAVE)
{
    EXPECT_EQ(runInSysRoot([](SysRoot& node) {
                  MountNode files(node);
                  const std::string ve = files.ve();
                  std::string reached;
                  kratest::ScriptedChildRunner::Answer mounted = answer("");
                  // The tool gets its target as /proc/self/fd/N for the one descriptor kept open.
                  // readlink on that path must lead to the point under the VE's root.
                  mounted.atStart = [&](const kratest::ScriptedChildRunner::Start& start) {
                      // The directory the tool gets is the one checked below the root.
                      char target[4096] = {};
                      if (readlink(start.argv.back().c_str(), target, sizeof(target) - 1) > 0)
                          reached = target;
                      ASSERT_EQ(start.keepOpen.size(), 1u);
                      EXPECT_EQ(start.argv.back(),
                                "/proc/self/fd/" + std::to_string(start.keepOpen[0]));
                  };
                  node.tools.script(mounted);
                  KRADevSystem dev;
                  KRADevMountInfo data = record("/dev/sdb1", "/mnt/data", "ext3", true, true);
                  ASSERT_EQ(dev.mount(101, data), 0) << getErrorMessage();
                  ASSERT_EQ(node.tools.starts.size(), 1u);
                  std::vector<std::string> argv = node.tools.starts[0].argv;
                  argv.back() = "DIR";
                  // The last word is replaced because the descriptor number varies.
                  EXPECT_EQ(joined(argv), "mount -c -n -t ext3 /dev/sdb1 DIR ");
                  EXPECT_EQ(reached, ve + "/mnt/data");
                  // The scripts are made from the action template's head, with the new line put
                  // before "exit 0".
                  const std::string head = "#!/bin/bash\n# mount script\necho start\n";
                  EXPECT_EQ(kratest::readFile(files.script("mount")),
                            head + kDataLine + "\nexit 0\n");
                  EXPECT_EQ(kratest::readFile(files.script("umount")),
                            head + "umount $VE_ROOT/mnt/data\nexit 0\n");
                  // Both new scripts are executable, 0755.
                  EXPECT_EQ(modeOf(files.script("mount")), 0755u);
                  EXPECT_EQ(modeOf(files.script("umount")), 0755u);

                  // The same mount point again, not active: nothing changes.
                  data.active = false;
                  // The same point again gives -4 and the scripts are unchanged. Being inactive,
                  // it starts no tool.
                  EXPECT_EQ(dev.mount(101, data), -4);
                  EXPECT_EQ(kratest::readFile(files.script("mount")),
                            head + kDataLine + "\nexit 0\n");

                  // umount exits with code 32 (wait status 32 * 256). The result is -6, and the
                  // tool's output goes into the error text.
                  node.tools.script(answer("umount: busy\n", 32 << 8));
                  data.active = true;
                  EXPECT_EQ(dev.unmount(101, data), -6);
                  EXPECT_NE(std::string(getErrorMessage()).find("umount: busy"), std::string::npos);
                  // Unlike mount, umount gets the plain path of the point under the VE's root.
                  EXPECT_EQ(node.tools.starts.back().argv,
                            (std::vector<std::string>{"umount", ve + "/mnt/data"}));
                  node.tools.script(answer(""));
                  // A successful unmount removes the point from both scripts, leaving the
                  // template's head and "exit 0".
                  EXPECT_EQ(dev.unmount(101, data), 0);
                  EXPECT_EQ(kratest::readFile(files.script("mount")), head + "exit 0\n");
                  EXPECT_EQ(kratest::readFile(files.script("umount")), head + "exit 0\n");
                  // No temporary script is left beside them.
                  EXPECT_EQ(entryNames(node.path() + krasys_paths::kKRScriptsDir),
                            "101.conf 101.mount 101.umount mount-action.sample ");
              }),
              0);
}

TEST(MountsAndDevices, RecordsNeitherActiveNorPermanentAndMissingScripts)
{
    EXPECT_EQ(runInSysRoot([](SysRoot& node) {
                  MountNode files(node);
                  KRADevSystem dev;
                  KRADevMountInfo plain = record("/dev/sdb1", "/mnt/a/b", "ext3", false, false);
                  // Neither permanent nor active: mount makes the point's directories (0755) and
                  // writes no script.
                  EXPECT_EQ(dev.mount(101, plain), 0);
                  EXPECT_EQ(modeOf(files.ve() + "/mnt/a/b"), 0755u);
                  EXPECT_EQ(dev.unmount(101, plain), 0);
                  EXPECT_EQ(access(files.script("mount").c_str(), F_OK), -1);
                  // Removing from scripts that are not there leaves both, empty.
                  plain.permanent = true;
                  // Permanent removal where no scripts exist creates both of them, empty, and
                  // still starts no tool.
                  EXPECT_EQ(dev.unmount(101, plain), 0);
                  EXPECT_EQ(kratest::readFile(files.script("mount")), "");
                  EXPECT_EQ(kratest::readFile(files.script("umount")), "");
                  EXPECT_TRUE(node.tools.starts.empty());
                  // No template: nothing to add to.
                  unlink(files.script("mount").c_str());
                  unlink(files.onNode(krasys_paths::kMountActionSample).c_str());
                  // With neither a script nor the action template there is nothing to add to: -5,
                  // and no script is created.
                  EXPECT_EQ(dev.mount(101, plain), -5);
                  EXPECT_EQ(access(files.script("mount").c_str(), F_OK), -1);
              }),
              0);
}

TEST(MountsAndDevices, UnsafeFieldsReachNothing)
{
    EXPECT_EQ(runInSysRoot([](SysRoot& node) {
                  MountNode files(node);
                  const std::string ve = files.ve();
                  mkdir((ve + "/mnt").c_str(), 0755);
                  mkdir((ve + "/elsewhere").c_str(), 0755);
                  // /mnt/link is an absolute link to /elsewhere and /mnt/out leads to the node's
                  // tree. Points through either are refused.
                  ASSERT_EQ(symlink("/elsewhere", (ve + "/mnt/link").c_str()), 0);
                  ASSERT_EQ(symlink(node.path().c_str(), (ve + "/mnt/out").c_str()), 0);
                  EXPECT_TRUE(kratest::writeFile(files.script("mount"), "exit 0\n"));
                  const std::string fstab = files.read(krasys_paths::kFstab);
                  struct Case {
                      int veid;
                      KRADevMountInfo info;
                      const char* text; // the start of the last error
                  } cases[] = {
                      {101, record("x;id", "/mnt/d", "ext3", true, true), "invalid mount field 'x;id'"},
                      {101, record("-o", "/mnt/d", "ext3", true, true), "invalid mount field '-o'"},
                      {0, record("/dev/sdb1", "/mnt/d", "ext3\n", true, true), "invalid mount field"},
                      {0, record("/dev/a\tb", "/mnt/d", "ext3", true, false), "invalid mount field"},
                      {101, record("/dev/sdb1", "/../etc", "ext3", true, true),
                       "invalid mount field '/../etc'"},
                      {101, record("/dev/sdb1", "/mnt//d", "ext3", true, true), "invalid mount field"},
                      {101, record("/dev/sdb1", "/" + std::string(5000, 'a'), "ext3", true, true),
                       "invalid mount field"},
                      {101, record("/dev/sdb1", "", "ext3", true, true), "invalid mount field ''"},
                      {101, record("/dev/sdb1", "mnt/d", "ext3", true, true),
                       "can not create relative path 'mnt/d'"},
                      {101, record("/dev/sdb1", "/mnt/link/d", "ext3", true, true), "mount point"},
                      {101, record("/dev/sdb1", "/mnt/link", "ext3", true, true), "mount point"},
                      {101, record("/dev/sdb1", "/mnt/out/etc", "ext3", true, true), ""},
                      {101, record("", "/mnt/link", "", true, true), "mount point"},
                  };
                  // Refused fields: shell characters, an option-like device, control characters,
                  // "..", "//", an overlong or empty point, a relative point and points through a
                  // link.
                  for (const Case& c : cases) {
                      SCOPED_TRACE(c.info.device + " " + c.info.point.substr(0, 40) + " " +
                                   c.info.filesystem);
                      for (int action : {0, 1}) {
                          // Records with no device are only tried for unmount.
                          if (action == 0 && c.info.device.empty())
                              continue;
                          // VE 0 uses the dummy VE. Either way the VE object is owned by the
                          // unique_ptr for the call, and every case must give -7.
                          EXPECT_EQ(MountsM::operateDevice(
                                        *std::unique_ptr<KRAVECore>(
                                            c.veid ? node.access.getVE(c.veid)
                                                   : KRAVEAccess::getDummyVE(0)),
                                        c.info, action),
                                    -7)
                              << action;
                          // rfind(text, 0) == 0 is a starts-with test. The empty text of the
                          // /mnt/out case matches any message.
                          EXPECT_EQ(std::string(getErrorMessage()).rfind(c.text, 0), 0u)
                              << getErrorMessage();
                      }
                  }
                  // After all cases, no tool has run and the script, the fstab and the node's /etc
                  // are unchanged. No umount script was made.
                  EXPECT_TRUE(node.tools.starts.empty());
                  EXPECT_EQ(kratest::readFile(files.script("mount")), "exit 0\n");
                  EXPECT_EQ(access(files.script("umount").c_str(), F_OK), -1);
                  EXPECT_EQ(files.read(krasys_paths::kFstab), fstab);
                  EXPECT_EQ(access((node.path() + "/etc/d").c_str(), F_OK), -1);
              }),
              0);
}

TEST(MountsAndDevices, TheNodesFstab)
{
    EXPECT_EQ(
        runInSysRoot(
            [](SysRoot& node) {
                MountNode files(node);
                // The base line uses tabs and ends in "0 1". Updates must keep it as written.
                const std::string base = "/dev/sda1\t/\text4\tdefaults\t0 1\n";
                files.write(krasys_paths::kFstab, base + "/dev/sdc1 /mnt ext3 defaults 0 0\n"
                                                         "  /dev/sdc2   /mnt2 ext3 defaults 0 0\n"
                                                         "/dev/sdc3 /mnt/cdrom auto ro 0 0\n"
                                                         "# /dev/sdc1 /mnt\n\n");
                // The rewrite keeps the fstab's mode, checked below as 0604.
                chmod(files.onNode(krasys_paths::kFstab).c_str(), 0604);
                // A link planted at the fstab's temporary name. The rewrite must neither write
                // through it nor create /etc/target.
                ASSERT_EQ(symlink((node.path() + "/etc/target").c_str(),
                                  files.onNode("/tmp/fstab.tmp").c_str()),
                          0);
                KRADevSystem dev;
                // Not active: the node's directories are not made for an unmount.
                EXPECT_EQ(dev.unmount(0, record("", "/mnt", "", true, false)), 0);
                EXPECT_EQ(files.read(krasys_paths::kFstab),
                          base + "  /dev/sdc2   /mnt2 ext3 defaults 0 0\n"
                                 "/dev/sdc3 /mnt/cdrom auto ro 0 0\n# /dev/sdc1 /mnt\n\n");
                EXPECT_EQ(modeOf(files.onNode(krasys_paths::kFstab)), 0604u);
                EXPECT_EQ(MountsM::updateFStab(record("/dev/sdd1", "/srv", "xfs", true, false), 0),
                          0);
                // Adding "/", which the base line already holds, gives -5.
                EXPECT_EQ(MountsM::updateFStab(record("/dev/sdd1", "/", "xfs", true, false), 0),
                          -5);
                // INT_MAX is handled as the node here too, and removing "/" gives -5.
                EXPECT_EQ(dev.unmount(INT_MAX, record("", "/", "", true, false)), -5);
                // A mount point of the node below the test's tree, made on mount.
                const std::string point = node.path() + "/media/disk";
                // A node point is made with mode 0755 and added to the fstab with tab-separated
                // "defaults 0 0", without starting a tool.
                EXPECT_EQ(dev.mount(0, record("/dev/sdb1", point, "ext3", true, false)), 0);
                EXPECT_EQ(modeOf(point), 0755u);
                std::string text = files.read(krasys_paths::kFstab);
                // Starting two characters before "/dev/sdc2" keeps that line's leading blanks in
                // the compared text.
                EXPECT_EQ(text.substr(text.find("/dev/sdc2") - 2),
                          "  /dev/sdc2   /mnt2 ext3 defaults 0 0\n"
                          "/dev/sdc3 /mnt/cdrom auto ro 0 0\n# /dev/sdc1 /mnt\n\n"
                          "/dev/sdd1\t/srv\txfs\tdefaults\t0\t0\n"
                          "/dev/sdb1\t" +
                              point + "\text3\tdefaults\t0\t0\n");
                EXPECT_EQ(files.read("/tmp/fstab.tmp"), "");
                EXPECT_EQ(access((node.path() + "/etc/target").c_str(), F_OK), -1);
                unlink(files.onNode(krasys_paths::kFstab).c_str());
                // With the fstab gone, an update gives -5.
                EXPECT_EQ(MountsM::updateFStab(record("/dev/sdd1", "/srv", "xfs", true, false), 1),
                          -5);
                EXPECT_TRUE(node.tools.starts.empty());
            },
            kratest::TempDir::kPlainPath), // the point goes into the fstab
        0);
}

} // namespace
