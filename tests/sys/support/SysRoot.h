// A node of the platform in a temporary tree, for tests of the system layer
// on a machine without the platform. runInSysRoot runs the body in a child
// process (kralibtest::runInTmpRoot) over a fresh directory holding
//   etc/sysconfig/kr               LOCKDIR, VE_ROOT and VE_PRIVATE inside the tree
//   etc/sysconfig/kr-scripts/      one <veid>.conf per VE added
//   proc/kr/veinfo                 the lines added
//   vz/root/<veid>, vz/private/<veid>, vz/lock   plain directories
//   vz/template                    the node's TEMPLATE
// with the platform root (setKRASystemRoot) on it, a strict scripted runner for the
// tools (every start needs its answer) and the fixture VE access below as
// the default access.
#pragma once

#include "lib/TmpRoot.h"
#include "support/ScriptedChildRunner.h"

#include "lib/vemodel/KRAVEAccess.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace krasystest {

// The VE access of a test: the VEs it declares, the node configuration with
// the tree's LOCKDIR and VE paths; saved configurations (and so type
// changes) are recorded, not written. getFreeVE is the library's own.
class FixtureVEAccess : public KRAVEAccess {
public:
    struct VE {
        int state = 5; // running
        std::string root;
        std::string privateArea;
        // "name" or "name/version"; the operating-system template only when set.
        std::string osTemplate;
        std::vector<std::string> templates;
        // ---- VE statistics: the QoS values of its configuration
        std::vector<KRAQOS> qos;
    };
    struct Saved {
        int veid;
        int type;
        bool flag;
    };

    KRAVEList* getVEList() override;
    KRAKRConfig* getKRConfig() override;
    KRAVECore* getVE(int veid) override;
    int saveKRConfig(const KRAKRConfig&) override { return 0; }
    int saveVEConfig(int veid, const KRAVEConfig& config, bool flag) override;
    int construct() override { return 0; }
    // Counted, then the library's own.
    KRAVECore* resolveVE(int veid) override
    {
        ++resolves;
        return KRAVEAccess::resolveVE(veid);
    }

    std::map<int, VE> ves;
    std::string lockDir;
    std::string veRoot;    // the node's VE_ROOT, with $VEID
    std::string vePrivate; // the node's VE_PRIVATE, with $VEID
    // The node's TEMPLATE; unset when empty.
    std::string templateDir;
    std::string logFile;   // the node's LOGFILE; none when empty
    std::vector<Saved> saved;
    int resolves = 0;
};

class SysRoot {
public:
    explicit SysRoot(const std::string& root);
    ~SysRoot();
    SysRoot(const SysRoot&) = delete;
    SysRoot& operator=(const SysRoot&) = delete;

    const std::string& path() const { return m_root; }
    std::string veRoot(int veid) const;
    std::string vePrivate(int veid) const;
    std::string lockDir() const { return m_root + "/vz/lock"; }
    std::string templateDir() const { return m_root + "/vz/template"; }

    // A VE with its configuration file (its VE_ROOT and VE_PRIVATE, then
    // lines), its root and private trees, declared to the VE access in state.
    void addVE(int veid, const std::string& lines = std::string(), int state = 5);
    // Appends a line to proc/kr/veinfo.
    void addVeinfoLine(const std::string& line);

    kratest::ScriptedChildRunner tools;
    FixtureVEAccess& access;

private:
    std::string m_root;
};

// The body's process exit code, 0 when it passed. The node's tree is made
// as kralibtest::runInTmpRoot makes its root, where place says and, with a
// folder name, as a folder of that name.
int runInSysRoot(const std::function<void(SysRoot& node)>& body,
                 kratest::TempDir::Place place = kratest::TempDir::kInTmpDir,
                 const std::string& folderName = std::string());

} // namespace krasystest
