// Bytes as the output of the template tools, read line by line: as krpkgls
// listing lines over a fixed tree of template configurations (the first
// byte chooses the kinds kept), as krlscache lines, and as rpm -qa lines
// against the packages of the listed templates. Invariants: nothing crashes
// or leaks; a listed version is one whose configuration reads; a listing
// line adds at most one entry and a cache line exactly one; a lost package
// is a package of a listed version that rpm did not print.
#include "FuzzSupport.h"
#include "sys/content/TEMConfig.h"
#include "sys/content/internal/TemplateTools.h"
#include "sys/support/TemplateTreeAccess.h"

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

using kfuzz::check;
using krasystest::TemplateTreeAccess;

// The tree: an operating-system template with a cache file and two
// versions, an application template, and a template whose configuration
// does not read.
const std::string& tree()
{
    static const bool made = [] {
        TemplateTreeAccess::writeConfig("gentoo", "20070101", true,
                                        "bash-2.05b-29\nglibc-2.3-1 old\n");
        TemplateTreeAccess::writeConfig("gentoo", "20080101", true, "bash-3.0-1\n");
        TemplateTreeAccess::writeConfig("php", "20060101", false, "php-5.1-2\n");
        TemplateTreeAccess::writeConfig("broken", "20060101", false, "");
        std::ofstream(TemplateTreeAccess::directory() + "/gentoo-20070101.tar.gz") << "cache";
        return KRAVEAccess::setDefaultAccess(typeid(TemplateTreeAccess)) == 0;
    }();
    check(made, "the tree's access");
    return TemplateTreeAccess::directory();
}

bool readsBack(const KRAPackageInfo& entry, const KRAPackageVersion& version)
{
    TEMConfig config;
    return config.read(entry.name, version.mark.c_str()) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& directory = tree();
    if (size == 0 || size > (1 << 16))
        return 0;
    int kinds = data[0] % 3 + 1;
    std::istringstream text(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    std::vector<KRAPackageInfo> listed;
    std::vector<KRAVEFilesCache> caches;
    std::set<std::string> installed;
    for (std::string line; std::getline(text, line);) {
        size_t before = listed.size();
        krasys_content::addListedTemplate(line, kinds, directory, listed);
        check(listed.size() <= before + 1, "a listing line adds at most one entry");
        before = caches.size();
        krasys_content::addCacheLine(line, caches);
        check(caches.size() == before + 1, "a cache line adds one entry");
        installed.insert(line);
    }
    std::set<std::string> packages;
    for (const KRAPackageInfo& entry : listed) {
        for (const KRAPackageVersion& version : entry.versions) {
            check(readsBack(entry, version), "a listed version's configuration reads");
            TEMConfig config;
            config.read(entry.name, version.mark.c_str());
            for (const auto& package : config.getConfigInfo().packages)
                if (!installed.count(package.first))
                    packages.insert(package.first);
        }
    }
    std::vector<PackageVersion> lost;
    krasys_content::addLostPackages(listed, installed, lost);
    for (const PackageVersion& missing : lost)
        check(packages.count(missing.name + missing.version) == 1,
              "a lost package is a listed package rpm did not print");
    return 0;
}
