// The package builder of dpkg-based templates (see PkgManager.h).
#pragma once

#include "common/Compiler.h"
#include "sys/content/PkgManager.h"

#include <string>
#include <vector>

class KRA_EXPORT DpkgManager : public PkgManager {
public:
    explicit DpkgManager(const std::string& workDir) : PkgManager(workDir) {}

    // The control text is built in a scratch tree of the working directory
    // that dpkg-deb packs; the tree is gone afterwards, whatever the outcome.
    int generateObsoleted(const std::vector<std::string>& removed, const std::string& name,
                          const std::string& version, const std::string& release) override;
    // name "_" version "-" release.
    std::string getPkgName(const std::string& name, const std::string& version,
                           const std::string& release) override;
    // The file's Package and Version fields joined with "_".
    int getPkgNameFromFile(const std::string& file, std::string& name) override;
    // packageName ".deb".
    std::string getFileName(const std::string& packageName) override;

    // The control text of an obsolete package, as generateObsoleted writes it.
    static std::string obsoleteControl(const std::vector<std::string>& removed,
                                       const std::string& name, const std::string& version,
                                       const std::string& release);
};
