// A child runner for tests that need the VE's own tools for real: while it
// lives it replaces the process-wide runner and records each start's
// argument vector as ScriptedChildRunner does. A start of the in-VE tool
// (veexec) runs its command words for real inside the VE root given in the
// vector: in the child, a new mount namespace binds the node's /usr
// read-only into the VE tree (whose bin, sbin, lib and lib64 are links into
// usr, as prepareVETree makes them) and enters the root with chroot. So
// Debian's account tools work on a fixture VE's files, never on the
// machine's /etc. Any other start is the replaced runner's. Root only.
#pragma once

#include "common/internal/ChildLauncher.h"
#include "common/internal/ChildRunner.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace krasystest {

class VEToolRunner : public KRAChildRunner {
public:
    VEToolRunner();
    ~VEToolRunner() override;
    VEToolRunner(const VEToolRunner&) = delete;
    VEToolRunner& operator=(const VEToolRunner&) = delete;

    // Empty when tools can run in a VE here (root and a private mount
    // namespace), else the reason to skip.
    static std::string unavailable();
    // The usr mount point and the links into it, below a VE root.
    static void prepareVETree(const std::string& root);

    std::vector<std::vector<std::string>> starts;

    pid_t start(const KRAChildRequest& request, int* execError) override;
    int wait(pid_t pid, bool block, int* status) override;
    int signal(pid_t pid, int number) override;

    struct InVE; // what a child needs, made before the fork

private:
    KRAChildRunner* m_replaced;
    KRAChildRunner* m_forking;
    std::set<pid_t> m_inVE; // children of m_forking
    std::vector<std::unique_ptr<InVE>> m_runs;
};

} // namespace krasystest
