// The package builder of rpm-based templates (see PkgManager.h), and the
// names of a template's own rpm package.
#pragma once

#include "common/Compiler.h"
#include "sys/content/PkgManager.h"

#include <string>
#include <vector>

class KRA_EXPORT RpmManager : public PkgManager {
public:
    explicit RpmManager(const std::string& workDir) : PkgManager(workDir) {}

    // The build recipe is written to a scratch file of the system's temporary
    // directory and given to rpmbuild; the package lands in the working
    // directory as getFileName(getPkgName(...)).
    int generateObsoleted(const std::vector<std::string>& removed, const std::string& name,
                          const std::string& version, const std::string& release) override;
    // rpm's query of the file: NAME-VERSION-RELEASE.
    int getPkgNameFromFile(const std::string& file, std::string& name) override;
    // packageName ".i386.rpm", whatever the package holds.
    std::string getFileName(const std::string& packageName) override;

    static std::string getRpmName(const std::string& name, const std::string& version,
                                  const std::string& release);
    // The build recipe of an obsolete package, as generateObsoleted writes it.
    static std::string obsoleteSpec(const std::vector<std::string>& removed,
                                    const std::string& name, const std::string& version,
                                    const std::string& release, const std::string& rpmDir);
};

// The file name of the rpm package name that exists as directory + name "."
// architecture ".rpm" (the directory is joined as it is, so it ends in "/"),
// for i386, i486, i586, i686 and athlon in that order; name ".i386.rpm"
// when none does.
KRA_EXPORT std::string getRpmFileName(const std::string& name, const std::string& directory);
