// The snapshots of this node: the caches of operating-system templates,
// listed, created, removed and updated through the platform's package tool
// krpkg with the package manager's runner. Results are 0, krpkg's exit code
// or the runner's code with the tool's output as the last error; a name
// krpkg would read as an option or split is refused with -1 and "invalid
// package name '%s'" before anything runs.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRARequestModificator.h"
#include "lib/request/KRASnapshot.h"

#include <string>
#include <vector>

class KRA_EXPORT KRASnapshotSystem : public virtual KRARequestModificatorDummy<KRASnapshot>,
                                     public KRASnapshot {
public:
    KRASnapshotSystem() = default;
    ~KRASnapshotSystem() override;

    KRASnapshot* getThis() override { return this; }

    // One record per listed cache; a null list reads nothing.
    int list(std::vector<DRASnapshotInfo>* infos) override;
    // The caches of the packages (of all templates when one is a template
    // record without a name); after success one cached record per package.
    int create(const vptr_vector<DRAPackage>& packages,
               std::vector<DRASnapshotInfo>* infos) override;
    int remove(const std::vector<std::string>& names) override;
    int update(const std::vector<std::string>& names) override;

    // One listing line: the name up to the first blank or tab, and the
    // summary after a ":" that a blank or tab precedes. data:
    // std::vector<DRASnapshotInfo>. One record per line.
    static int parseList(const char* line, void* data);

private:
    static int operateKrpkg(const char* op, const std::vector<std::string>& names);
};
