/*
 * Builds and names Debian packages for dpkg-based templates through the PkgManager base.
 * generateObsoleted validates its fields, makes a scratch tree with a DEBIAN directory in the
 * working directory, writes the text of obsoleteControl there and has dpkg-deb pack the tree into
 * a .deb named by getPkgName. getPkgNameFromFile reads the two naming fields back out of a built
 * file.
 */
#include "sys/content/DpkgManager.h"

#include "sys/internal/FileChanges.h"
#include "sys/internal/PlatformPaths.h"

#include "common/FileUtils.h"
#include "common/TemporaryFile.h"

namespace {

// The maintainer of the packages this agent makes.
const char kMaintainer[] = "Maintainer: Dromlek <support@dromlek.example>\n";

// The text after the first blank of a "Field: value" line; false without one.
bool fieldValue(const std::string& line, std::string& value)
{
    // Example: "Package: foo" gives "foo"; everything after the first blank is kept as it is,
    // further blanks included.
    size_t blank = line.find(' ');
    if (blank == std::string::npos)
        return false;
    value = line.substr(blank + 1);
    return true;
}

} // namespace

int DpkgManager::generateObsoleted(const std::vector<std::string>& removed, const std::string& name,
                                   const std::string& version, const std::string& release)
{
    int checked = checkFields(removed, name, version, release);
    // A non-zero result from checkFields is returned unchanged, and nothing is made.
    if (checked)
        return checked;
    std::string tree;
    if (TemporaryFile::generateTmpName(tree, (m_workDir + "/").c_str()) != 0)
        return systemError();
    // Made exclusively (mkdir fails on any planted entry) and removed with
    // all it holds when the build is over, so nothing stray is packed later.
    krasys_files::MadeTree made;
    if (made.makeDirectory(tree, 0755) != 0 || made.makeDirectory(tree + "/DEBIAN", 0755) != 0)
        return systemError();
    std::string control = tree + "/DEBIAN/control";
    made.addFile(control);
    if (str2file(control.c_str(), obsoleteControl(removed, name, version, release)) != 0)
        return systemError();
    // Example: name foo, version 1.0 and release 2 pack to <workDir>/foo_1.0-2.deb.
    return runBuild({krasys_paths::kDpkgDeb, "-b", tree,
                     m_workDir + "/" + getPkgName(name, version, release) + ".deb"});
}

std::string DpkgManager::getPkgName(const std::string& name, const std::string& version,
                                    const std::string& release)
{
    return name + "_" + version + "-" + release;
}

int DpkgManager::getPkgNameFromFile(const std::string& file, std::string& name)
{
    std::vector<std::string> lines;
    // Two lines are asked for and read as Package, then Version. A line without a blank fails
    // through cannotName.
    int result =
        queryFile(file, {krasys_paths::kDpkgDeb, "-f", "", "Package", "Version"}, 2, lines);
    if (result)
        return result;
    std::string package;
    std::string version;
    if (!fieldValue(lines[0], package) || !fieldValue(lines[1], version))
        return cannotName(file);
    // Example: fields foo and 1.0-2 give foo_1.0-2, the same form getPkgName gives for name foo,
    // version 1.0 and release 2.
    name = package + "_" + version;
    return 0;
}

std::string DpkgManager::getFileName(const std::string& packageName)
{
    return packageName + ".deb";
}

std::string DpkgManager::obsoleteControl(const std::vector<std::string>& removed,
                                         const std::string& name, const std::string& version,
                                         const std::string& release)
{
    std::string relations;
    // Example: removed {a, b} gives "a,b" for both Conflicts and Replaces; an empty list leaves
    // both fields empty.
    for (const std::string& other : removed)
        relations += (relations.empty() ? "" : ",") + other;
    return "Package: " + name + "\nVersion: " + version + "-" + release +
           "\nArchitecture: i386\nDescription: obsoleted\n" + kMaintainer +
           "Conflicts: " + relations + "\nReplaces: " + relations + "\n";
}
