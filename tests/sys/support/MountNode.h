// The files mounts and devices read, over a SysRoot: the kernel's
// file-system and partition lists and mount table, the node's fstab, the
// template of the VEs' action scripts, and VE 101 with its root below the
// node's "<root>/vz/root/$VEID".
#pragma once

#include "sys/support/SysRoot.h"

#include "sys/internal/PlatformPaths.h"

#include <string>

namespace krasystest {

// Comments, a line to keep, "exit 0" and a line after it.
const char kMountSample[] = "#!/bin/bash\n# mount script\necho start\nexit 0\necho never\n";

struct MountNode {
    explicit MountNode(SysRoot& node_) : node(node_)
    {
        node.addVE(101);
        makeDir(krasys_paths::kKRScriptsDir);
        makeDir("/proc");
        makeDir("/etc");
        makeDir("/tmp");
        write(krasys_paths::kFilesystems, "nodev\tsysfs\nnodev\ttmpfs\n\text3\n\text4\n\text3\n");
        write(krasys_paths::kPartitions, "major minor  #blocks  name\n\n"
                                         "   8        0   1000 sda\n"
                                         "   8        1    500 sda1\n"
                                         "   8        2      1 sda2\n"
                                         "   8        5    400 sda5\n"
                                         "   8        6    100 sda6\n"
                                         "   8       16   2000 sdb1\n");
        write(krasys_paths::kFstab, "# the node\n/dev/sda1\t/\text4\tdefaults\t0 1\n"
                                    "/dev/sda5 /boot ext4 defaults 0 2\n"
                                    "/dev/sda6 swap swap defaults 0 0\n"
                                    "/dev/cdrom /mnt/cdrom auto noauto,ro 0 0\n"
                                    "proc /proc proc defaults 0 0\n");
        write(krasys_paths::kMounts, "");
        write(krasys_paths::kMountActionSample, kMountSample);
    }

    std::string onNode(const char* path) const { return node.path() + path; }
    void write(const char* path, const std::string& text) const
    {
        EXPECT_TRUE(kratest::writeFile(onNode(path), text)) << path;
    }
    std::string read(const char* path) const { return kratest::readFile(onNode(path)); }
    void makeDir(const char* path) const { mkdir(onNode(path).c_str(), 0755); }
    std::string ve() const { return node.veRoot(101); }
    std::string script(const char* action) const
    {
        return node.path() + krasys_paths::kKRScriptsDir + "101." + action;
    }

    SysRoot& node;
};

} // namespace krasystest
