// The system services of a VE, or of the node as VE 0, managed on this
// node: listed with run levels and states, started, stopped, restarted,
// reloaded and enabled per run level, through the VE's own init scripts and
// chkconfig run inside the VE. SEMSuse and SEMDebian change the hooks for
// their distribution families. A service name is checked before it becomes
// a script path or an argument: for VE 0 a climbing name would run a node
// program as root.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRARequestModificator.h"
#include "lib/request/KRASEM.h"

#include <memory>
#include <string>
#include <vector>

class KRAService;
class KRAVECore;

class KRA_EXPORT SEMLinux : public KRARequestModificatorDummy<KRASEM>, public virtual KRASEM {
public:
    // initDir: the VE's init-script directory, ending in "/"; borrowed.
    explicit SEMLinux(const char* initDir);
    ~SEMLinux() override {}

    KRASEM* getThis() override { return this; }

    int get(int veid, const char* name, KRAService* service) override;
    int getList(int veid, std::vector<KRAService>* list, bool states, bool levels,
                bool descriptions, bool dependencies) override;
    int setLevels(int veid, const KRAService& service) override;
    int start(int veid, const KRAService& service) override;
    int stop(int veid, const KRAService& service, bool force) override;
    int restart(int veid, const KRAService& service) override;
    int reload(int veid, const KRAService& service) override;
    int setStartupType(int, const std::string&, const std::string&) override { return -1; }

    // The style hooks.
    virtual int getListInternal(const KRAVECore& ve, std::vector<KRAService>& list);
    virtual int getLevels(const KRAVECore& ve, KRAService& service);
    virtual int getStatusInternal(const KRAVECore& ve, KRAService& service);
    virtual int setLevels(const KRAVECore& ve, const KRAService& service);
    virtual int doActionInternal(const KRAVECore& ve, const KRAService& service,
                                 const char* command);

    int getStatus(const KRAVECore& ve, KRAService& service);
    int doAction(int veid, const KRAService& service, const char* command);
    int updateXinetdStatus(const KRAVECore& ve);
    // Null (the last error text kept) when the VE cannot be resolved.
    static std::unique_ptr<KRAVECore> getVECore(int veid);

    // The read-only mark and description of the node vocabulary's category
    // "service"; a service it does not list is read-only.
    static void applyServiceVocabulary(KRAService& service);

    // The chkconfig listing, of one name when name is not null: -1 when it
    // cannot run or fails, else 0 with the entries appended.
    static int chkconfigList(const KRAVECore& ve, const char* name, std::vector<KRAService>& list);

protected:
    // The VE's init script of a service (the name checked first): false with
    // the service name, or the refusal, as the last error text.
    bool scriptOf(const KRAVECore& ve, const std::string& name, std::string& script) const;
    // Runs the script with the command, output collected: -8, -4 or 0.
    int runScript(const KRAVECore& ve, const std::string& name, const char* command);

    const char* m_initDir;
    int m_xinetdState = -1; // -1 not yet read, 0 stopped, 1 running
};
