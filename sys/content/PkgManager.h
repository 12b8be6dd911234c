// The package builders of template creation: they read the package name
// out of a package file that a client uploaded into a working directory,
// name package files, and build "obsolete" packages whose only job is to
// remove other packages, with the system's own package tools. RpmManager
// serves rpm-based templates, DpkgManager dpkg-based ones.
//
// Every name, version and release that reaches a package's build recipe or
// control text is checked first: those texts are evaluated by the package tools as
// root, and a line break in them would add fields.
#pragma once

#include "common/Compiler.h"

#include <map>
#include <string>
#include <vector>

class KRA_EXPORT PkgManager {
public:
    explicit PkgManager(const std::string& workDir) : m_workDir(workDir) {}
    virtual ~PkgManager();
    PkgManager(const PkgManager&) = delete;
    PkgManager& operator=(const PkgManager&) = delete;

    // Builds, in the working directory, the package name-version-release
    // that removes the packages listed. 0, or -2 with the reason.
    virtual int generateObsoleted(const std::vector<std::string>& removed, const std::string& name,
                                  const std::string& version, const std::string& release) = 0;
    // name "-" version "-" release.
    virtual std::string getPkgName(const std::string& name, const std::string& version,
                                   const std::string& release);
    // The package name that the uploaded file (one name in the working
    // directory) holds. 0, or -21 with the reason.
    virtual int getPkgNameFromFile(const std::string& file, std::string& name) = 0;
    // The file name of a package named as getPkgName names it.
    virtual std::string getFileName(const std::string& packageName) = 0;

    // The builder of a template's package manager parameters: DpkgManager
    // when PKGMAN is "dpkg", else RpmManager. The caller owns it.
    static PkgManager* create(const std::map<std::string, std::string>& parameters,
                              const std::string& workDir);

protected:
    // 0 when the name, version, release and every removed name are plain
    // package words; else -2 with "invalid package field '%s'".
    static int checkFields(const std::vector<std::string>& removed, const std::string& name,
                           const std::string& version, const std::string& release);
    // Runs the query tool with the working directory's file put in place of
    // an empty argument (a tool that reads its arguments again is given the
    // file in its own form instead); the lines of its output (at most
    // count). 0, or -21
    // when the file is no plain name, the tool cannot start, fails or prints
    // fewer lines.
    int queryFile(const std::string& file, std::vector<std::string> argv, size_t count,
                  std::vector<std::string>& lines) const;
    // -2 with "system error : " and errno's text.
    static int systemError();
    // -21 with the text of a name that cannot be had.
    int cannotName(const std::string& file) const;
    // Runs a build tool with its output merged and kept as the reason of a
    // failure. 0, or -2.
    static int runBuild(const std::vector<std::string>& argv);

    std::string m_workDir;
};
