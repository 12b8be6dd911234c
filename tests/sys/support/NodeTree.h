// A node of the platform in a temporary tree for the fuzz targets and
// benchmarks of the system layer (which run without gtest, unlike SysRoot):
// the node configuration with LOCKDIR, VE_ROOT and VE_PRIVATE inside the
// tree, one configuration file, root and private directory per VE added, an
// empty VE info file and mount table, and the platform root on the tree
// while the object lives. The tree is removed with the object.
#pragma once

#include "common/internal/UniqueHandle.h"
#include "sys/internal/PlatformPaths.h"
#include "sys/registration/KRASysFunctionality.h"

#include <dirent.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>

namespace krasystest {

class NodeTree {
public:
    NodeTree()
    {
        char name[] = "/tmp/krasys_node.XXXXXX";
        if (mkdtemp(name) == nullptr)
            abort();
        m_root = name;
        for (const char* dir : {"/etc", "/etc/sysconfig", "/etc/sysconfig/kr-scripts", "/proc",
                                "/proc/kr", "/vz", "/vz/root", "/vz/private", "/vz/lock"})
            mkdir((m_root + dir).c_str(), 0755);
        write(krasys_paths::kKRConfig, "LOCKDIR=\"" + lockDir() + "\"\nVE_ROOT=\"" + m_root +
                                           "/vz/root/$VEID\"\nVE_PRIVATE=\"" + m_root +
                                           "/vz/private/$VEID\"\n");
        write(krasys_paths::kVEInfo, "");
        write(krasys_paths::kMounts, "");
        setKRASystemRoot(m_root.c_str());
    }
    ~NodeTree()
    {
        setKRASystemRoot(nullptr);
        nftw(
            m_root.c_str(),
            [](const char* path, const struct stat*, int, struct FTW*) { return remove(path); }, 16,
            FTW_DEPTH | FTW_PHYS);
    }
    NodeTree(const NodeTree&) = delete;
    NodeTree& operator=(const NodeTree&) = delete;

    const std::string& path() const { return m_root; }
    std::string lockDir() const { return m_root + "/vz/lock"; }
    std::string veRoot(int veid) const { return m_root + "/vz/root/" + std::to_string(veid); }
    std::string configPath(int veid) const
    {
        return m_root + krasys_paths::kKRScriptsDir + std::to_string(veid) + ".conf";
    }

    // A VE with its configuration file (the node's paths, then lines), root
    // and private directories.
    void addVE(int veid, const std::string& lines = std::string())
    {
        mkdir(veRoot(veid).c_str(), 0755);
        mkdir((m_root + "/vz/private/" + std::to_string(veid)).c_str(), 0755);
        std::ofstream(configPath(veid)) << "HOSTNAME=\"ve" << veid << "\"\n" << lines;
    }
    // Replaces a node file (a path of krasys_paths) with text.
    void write(const char* nodePath, const std::string& text)
    {
        std::ofstream(m_root + nodePath, std::ios::binary | std::ios::trunc) << text;
    }

    // ---- the floor of a cache writer's refresh
    // Lists the per-VE directory and stats every entry, as a refresh of an
    // unchanged node must; the entries seen.
    int statEveryConfig() const
    {
        const std::string dir = m_root + krasys_paths::kKRScriptsDir;
        kracommon_files::UniqueDir listing(opendir(dir.c_str()));
        int seen = 0;
        struct stat info;
        while (const dirent* item = readdir(listing.get()))
            seen += item->d_name[0] != '.' && stat((dir + item->d_name).c_str(), &info) == 0;
        return seen;
    }
    // ---- end of the floor of a cache writer's refresh

private:
    std::string m_root;
};

} // namespace krasystest
