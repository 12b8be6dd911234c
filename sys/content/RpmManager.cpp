/*
 * Builds rpm packages that only obsolete other packages and reads package names out of uploaded
 * rpm files, using rpmbuild and rpm. generateObsoleted checks the fields and the working
 * directory, writes the recipe from obsoleteSpec into a scratch file and runs rpmbuild on it. The
 * recipe's defines name the output as getFileName(getPkgName(...)) in the working directory.
 * getPkgNameFromFile gives rpm the file in its own argument form and takes one line of
 * NAME-VERSION-RELEASE through queryFile. getRpmFileName probes a directory for the first
 * architecture suffix that exists.
 */
#include "sys/content/RpmManager.h"

#include "sys/content/internal/RpmArguments.h"
#include "sys/internal/LineBreaks.h"
#include "sys/internal/PlatformPaths.h"

#include "common/ErrorMessage.h"
#include "common/FileUtils.h"
#include "common/TemporaryFile.h"

int RpmManager::generateObsoleted(const std::vector<std::string>& removed, const std::string& name,
                                  const std::string& version, const std::string& release)
{
    int checked = checkFields(removed, name, version, release);
    if (checked)
        return checked;
    // rpmbuild expands macros in the whole text, the directory included.
    if (m_workDir.find('%') != std::string::npos || krasys_files::holdsLineBreak(m_workDir)) {
        setErrorMessage("invalid package field '%s'", m_workDir.c_str());
        return -2;
    }
    TemporaryFile recipe((krasys_paths::onNode(krasys_paths::kTmpDir) + "tmp.file").c_str(), 1);
    if (recipe.fail())
        return systemError();
    std::string path = recipe.getpath();
    // The working directory is written as _rpmdir, so the built package lands there.
    recipe << obsoleteSpec(removed, name, version, release, m_workDir);
    recipe.close();
    // Checked again after close, so a write that failed is reported instead of being built.
    if (recipe.fail())
        return systemError();
    return runBuild({krasys_paths::kRpmBuild, "-bb", path});
}

int RpmManager::getPkgNameFromFile(const std::string& file, std::string& name)
{
    std::string package;
    // package is the file in rpm's argument form, so argv holds no empty word for queryFile to
    // replace, while queryFile still checks the plain name.
    if (!krasys_content::rpmFileArgument(m_workDir + "/" + file, true, package))
        return cannotName(file);
    std::vector<std::string> lines;
    int result = queryFile(
        file,
        {krasys_paths::kRpm, "-q", "-p", "--queryformat", "%{NAME}-%{VERSION}-%{RELEASE}", package},
        1, lines);
    if (result)
        return result;
    // queryFile succeeds only with at least one line, so lines[0] exists.
    name = lines[0];
    return 0;
}

std::string RpmManager::getFileName(const std::string& packageName)
{
    // The suffix matches the _rpmfilename define of obsoleteSpec.
    return packageName + ".i386.rpm";
}

std::string RpmManager::getRpmName(const std::string& name, const std::string& version,
                                   const std::string& release)
{
    return name + "-" + version + "-" + release;
}

std::string RpmManager::obsoleteSpec(const std::vector<std::string>& removed,
                                     const std::string& name, const std::string& version,
                                     const std::string& release, const std::string& rpmDir)
{
    std::string obsoletes;
    for (const std::string& other : removed)
        obsoletes += " " + other;
    // The two defines set the output file to NAME-VERSION-RELEASE.i386.rpm inside rpmDir, matching
    // getFileName(getPkgName(...)).
    return "Summary: obsolete removal\nName: " + name + "\nLicense: nothing\nVersion: " + version +
           "\nRelease: " + release +
           "\nGroup: nothing\nBuildRoot: %{_tmppath}/%{name}-root\nObsoletes: " + obsoletes +
           "\n%description\n%install\nrm -rf $RPM_BUILD_ROOT\n%clean\nrm -rf "
           "$RPM_BUILD_ROOT\n%files\n%define _rpmfilename "
           "%{NAME}-%{VERSION}-%{RELEASE}.i386.rpm\n%define _rpmdir " +
           rpmDir + "\n";
}

std::string getRpmFileName(const std::string& name, const std::string& directory)
{
    // The first suffix that exists wins; directory is joined as it is, so it must end in "/".
    for (const char* architecture : {"i386", "i486", "i586", "i686", "athlon"}) {
        std::string file = name + "." + architecture + ".rpm";
        if (fentryExists((directory + file).c_str()))
            return file;
    }
    return name + ".i386.rpm";
}
