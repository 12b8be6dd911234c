// The VE actions of this node as a local management interface: a VE is
// created from a configuration, started, stopped, mounted, unmounted and
// destroyed at once in the caller's process by the platform's control tool.
// The tool operations hand back the tool's raw wait status (exit code 3 is
// 768), not VECtl's mapped codes, and leave their text as the process's
// last error only (common/ErrorMessage.h); the object's own last error is
// never set. Every other operation answers -1 at once, with no text.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRARequestModificator.h"
#include "lib/request/KRAVEAction.h"

#include <set>
#include <string>

class KRA_EXPORT KRAVEActionLinux : public KRARequestModificatorDummy<KRAVEAction>,
                                    public virtual KRAVEAction {
public:
    KRAVEActionLinux() = default;
    ~KRAVEActionLinux() override = default;

    KRAVEAction* getThis() override { return this; }

    int create(int*, bool, const KRATemplate&, bool, const char*, const char*) override
    {
        return -1;
    }
    // With the flag set: the configuration written as the VE's file through
    // the direct access (-1 when it cannot be), then the VE created from its
    // OS template (VECtl::create's code). The flag false gives -1 and does
    // nothing, as does a negative identifier. The other arguments are not used; the identifier stays.
    int createVPS(int* veid, bool flag, const KRAVEConfig& config, const char*,
                  KRAOffsetArray<KRAIPAddress>*, bool*, bool, bool) override;
    int destroy(int veid) override { return operate(veid, "destroy"); }
    int start(int veid) override { return operate(veid, "start"); }
    int stop(int veid) override { return operate(veid, "stop"); }
    int restart(int) override { return -1; }
    int mount(int veid) override { return operate(veid, "mount"); }
    int umount(int veid) override { return operate(veid, "umount"); }
    int uncache(int) override { return -1; }
    int repair(int) override { return -1; }
    int stopRepair(int) override { return -1; }
    int clone(int, IDRangeArray*, int, const char*, const char*, bool) override { return -1; }
    int move(int, int*, bool, const char*, const char*) override { return -1; }
    int set(int, const KRAVEConfig&, const char*, bool, const KRAVEConfig*,
            KRAOffsetArray<KRAIPAddress>*, const char*) override
    {
        return -1;
    }
    int set(int, const std::string&, const std::string&) override { return -1; }
    int set(int, const std::string&, const char*, const std::set<std::string>&,
            const std::set<std::string>&) override
    {
        return -1;
    }
    int set(int, const std::multiset<std::string>*, const std::multiset<std::string>*, bool,
            std::multiset<std::string>*) override
    {
        return -1;
    }

    // krctl command veid: the raw status of the run; a negative identifier,
    // which would read as an option, gives -2 with "invalid VE id %d".
    int operate(int veid, const char* command);
};
