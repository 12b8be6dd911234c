/*
 * Shared machinery of the package builders: it picks the concrete builder from a template's
 * parameters, checks every field before a subclass writes it into a build text, and runs the
 * system's query and build tools, turning their failures into result codes with a reason. A
 * subclass calls checkFields first, then builds its text and hands the tool's arguments to
 * runBuild. To read a package name, it hands the tool's arguments to queryFile. Codes are -2 for
 * an invalid field or a system or build failure, and -21 when a file yields no package name.
 */
#include "sys/content/PkgManager.h"

#include "sys/content/DpkgManager.h"
#include "sys/content/RpmManager.h"
#include "sys/internal/FileChanges.h"
#include "sys/internal/ToolRuns.h"

#include "common/ErrorMessage.h"
#include "common/HWExec.h"

#include <cerrno>
#include <cstring>

using krasys_tools::argvPointers;

namespace {

// Characters allowed in package names and removed names: letters, digits and "+._~-".
const char kPackageWord[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+._~-";
// Versions and releases also allow ":".
const char kVersionWord[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+._~-:";

// A word that neither starts an option nor holds anything an rpm build recipe or a
// control text gives a meaning: no blank, line break, "%", "(", "," or quote.
bool isPackageWord(const std::string& word, const char* allowed)
{
    return !word.empty() && word[0] != '-' && word.find_first_not_of(allowed) == std::string::npos;
}

} // namespace

PkgManager::~PkgManager() = default;

std::string PkgManager::getPkgName(const std::string& name, const std::string& version,
                                   const std::string& release)
{
    // The rpm form is the default, e.g. "foo", "1.0", "2" gives "foo-1.0-2".
    return RpmManager::getRpmName(name, version, release);
}

PkgManager* PkgManager::create(const std::map<std::string, std::string>& parameters,
                               const std::string& workDir)
{
    // A missing PKGMAN, or any value other than exactly "dpkg", gives RpmManager.
    auto manager = parameters.find("PKGMAN");
    if (manager != parameters.end() && manager->second == "dpkg")
        return new DpkgManager(workDir);
    return new RpmManager(workDir);
}

int PkgManager::checkFields(const std::vector<std::string>& removed, const std::string& name,
                            const std::string& version, const std::string& release)
{
    // Checked in order: name, version, release, then the removed names; only the first bad field
    // is reported.
    std::vector<std::pair<const std::string*, const char*>> fields = {
        {&name, kPackageWord}, {&version, kVersionWord}, {&release, kVersionWord}};
    for (const std::string& other : removed)
        fields.emplace_back(&other, kPackageWord);
    for (const auto& field : fields) {
        if (!isPackageWord(*field.first, field.second)) {
            setErrorMessage("invalid package field '%s'", field.first->c_str());
            return -2;
        }
    }
    return 0;
}

int PkgManager::systemError()
{
    setErrorMessage("system error : %s", strerror(errno));
    return -2;
}

int PkgManager::cannotName(const std::string& file) const
{
    setErrorMessage("can't get package name for '%s' : path '%s'", file.c_str(),
                    (m_workDir + "/" + file).c_str());
    return -21;
}

int PkgManager::queryFile(const std::string& file, std::vector<std::string> argv, size_t count,
                          std::vector<std::string>& lines) const
{
    if (!krasys_files::isPathComponent(file))
        return cannotName(file);
    // Every empty argument becomes the full path, e.g. working directory "/w" and file "a.rpm"
    // give "/w/a.rpm".
    for (std::string& word : argv)
        if (word.empty())
            word = m_workDir + "/" + file;
    HWExec runner;
    if (runner.exec(GenExec::STREAM_OUT, argvPointers(argv).data(), nullptr) != 0) {
        runner.wait(); // a child that failed its exec is reaped before the text is set
        return cannotName(file);
    }
    lines.clear();
    // Read to the end, so the tool never blocks on a full pipe.
    while (const char* line = runner.gets(GenExec::STREAM_OUT))
        if (lines.size() < count)
            lines.push_back(line);
    // A non-zero exit and too few lines both count as no name; lines past count were read and
    // dropped.
    if (runner.wait() != 0 || lines.size() < count)
        return cannotName(file);
    return 0;
}

int PkgManager::runBuild(const std::vector<std::string>& argv)
{
    HWExec runner;
    // Any non-zero result from execWithError becomes -2.
    return runner.execWithError(argvPointers(argv).data(), 0, 100000) == 0 ? 0 : -2;
}
