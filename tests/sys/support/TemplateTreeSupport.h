// A node's TEMPLATE tree for the tests of template management: version
// configurations written into it, and the krpkgls lines that list it.
#pragma once

#include "sys/support/PackageToolSupport.h"
#include "sys/support/SysRoot.h"

#include "support/TestSupport.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

namespace krasystest {

inline void makeDirectories(const std::string& path)
{
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1))
        mkdir(path.substr(0, slash).c_str(), 0755);
    mkdir(path.c_str(), 0755);
}

inline std::string confPath(SysRoot& node, const std::string& name, const std::string& mark)
{
    return node.templateDir() + "/" + name + "/conf/" + name + ".conf." + mark;
}

// A version's configuration; its name text is the name and the mark.
inline void writeVersion(SysRoot& node, const std::string& name, const std::string& mark,
                         const char* cached, const std::string& packages = "bash\n")
{
    makeDirectories(node.templateDir() + "/" + name + "/conf");
    ASSERT_TRUE(kratest::writeFile(confPath(node, name, mark),
                                   "%name\n" + name + " " + mark + "\n%cached\n" + cached +
                                       "\n%basedir\n" + name + "\n%version " + mark + "\n" +
                                       packages));
}

// krpkgls's lines for the tree: each template directory with the marks of
// its configurations.
inline std::string listing(SysRoot& node)
{
    std::string text;
    for (const std::string& name : krasystest::entries(node.templateDir())) {
        std::string conf = node.templateDir() + "/" + name + "/conf";
        struct stat info;
        if (stat(conf.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
            continue;
        text += name;
        std::string prefix = name + ".conf.";
        for (const std::string& file : krasystest::entries(conf))
            if (file.compare(0, prefix.size(), prefix) == 0)
                text += " " + file.substr(prefix.size());
        text += "\n";
    }
    return text;
}

} // namespace krasystest
