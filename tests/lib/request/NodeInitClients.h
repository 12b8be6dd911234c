// The "hwm" and "vem" clients that node initialisation reaches through the
// client factory hooks, as small test clients: list_ve, get_krconfig,
// ve_info and get_alerts (to "ubcs" and "ve_quota") in a test layout, whose
// answers fill the VE list, the platform configuration and the VEs through
// the message hooks of the cache tests.
#pragma once

#include "lib/InterfaceStubs.h"
#include "lib/vemodel/CacheHookForms.h"

#include "common/IDRangeArray.h"
#include "lib/request/KRAHWM.h"
#include "lib/request/KRANodeClientHooks.h"
#include "lib/request/KRARequestComplexAnswer.h"
#include "lib/request/KRARequestModificator.h"
#include "lib/request/KRAResourceParse.h"
#include "lib/request/KRAVEInfo.h"
#include "lib/vemodel/KRADirectKRConfigPacker.h"
#include "lib/vemodel/KRAVECoreList.h"
#include "lib/vemodel/KRAVEMessageHooks.h"
#include "msg/KRAMessageIterator.h"

#include <functional>
#include <memory>
#include <string>

namespace kralibtest {

// An answer read by a function.
class FunctionAnswer : public KRARequestComplexAnswer {
public:
    // The function is stored and run later, when the reply is parsed.
    explicit FunctionAnswer(std::function<int(KRAMessageIterator*)> read) : m_read(read) {}
    // parse returns whatever the function returns for the reply.
    int parse(KRARequestContext*, KRAMessageIterator* reply) override { return m_read(reply); }

private:
    std::function<int(KRAMessageIterator*)> m_read;
};

// One veid child per VE of the list.
inline void putVEs(KRAMessageIterator* it, const KRAVECoreList* list)
{
    for (const auto& entry : *list) {
        // Each VE key of the list becomes a veid child; with a null iterator or a failed newChild
        // the entry is skipped.
        if (it && it->newChild("veid", "") == 0) {
            it->putValue(entry.first, std::string());
            // Going back up makes the next newChild a sibling rather than a grandchild.
            it->seekUp();
        }
    }
}

class TestHWMClient : public KRARequestModificatorImpl<KRAHWM>, public HWMStubs {
public:
    // Commands of this client go to the target "hwm" of the node.
    explicit TestHWMClient(KRANodeGeneric* node) : KRARequestModificatorImpl<KRAHWM>(node, "hwm") {}
    KRAHWM* getThis() override { return this; }

    // data{hwm{veid=..,...}}
    int getVEIDList(IDRangeArray* ids) override
    {
        // The iterator is held while the command is built; list_ve takes no arguments.
        KRAMessageIteratorPtr it(beginCommand("list_ve"));
        // The reply is parsed straight into the caller's ids.
        return endCommandWithAnswer(new FunctionAnswer([ids](KRAMessageIterator* reply) {
            return KRAResourceParse::getVERangeList(reply, *ids);
        }));
    }
    // data{hwm{parameter{name,value},...}}
    int getKRConfig(KRADirectKRConfigPacker* packer) override
    {
        KRAMessageIteratorPtr it(beginCommand("get_krconfig"));
        // The reply's parameters are passed to the caller's packer.
        return endCommandWithAnswer(new FunctionAnswer([packer](KRAMessageIterator* reply) {
            return KRAVEMessageHooks::parseKRConfig(reply, *packer);
        }));
    }
};

// Every method fails with -1 unless a subclass overrides it, as TestVEInfoClient does for three of
// them.
class VEInfoStubs : public virtual KRAVEInfo {
public:
    int getVEInfoList(KRAVECoreList*, unsigned int) override { return -1; }
    int getVEQuotaAlerts(KRAVECoreList*) override { return -1; }
    int getVEUbcAlerts(KRAVECoreList*) override { return -1; }
    int getNetInfo(int, KRANetInfo*) override { return -1; }
    int getUBC(int, KRAUBCInfo*) override { return -1; }
    int setScript(int, const std::string&, const std::string&) override { return -1; }
    int getScript(int, std::vector<KRAVEScript>*, const std::string&) override { return -1; }
    int delScript(int, const std::string&) override { return -1; }
    int getQuota(int, KRAVEQuota*) override { return -1; }
    int setUGIDQuota(int, const KRAUGIDQuotaGracePeriod&) override { return -1; }
    int getUGIDQuota(int, KRAUGIDQuotaGracePeriod*, const std::string&) override { return -1; }
    int setUGIDQuota(int, const KRAUGIDQuotaLimits&) override { return -1; }
    int getUGIDQuota(int, KRAUGIDQuotaLimits*, const std::string&, int) override { return -1; }
    int putPrivate(int, const std::string&, const std::string&) override { return -1; }
    int getPrivate(int, const std::string&, std::string*) override { return -1; }
    int setRespond(const std::string&, const std::string&, int) override { return -1; }
    int getRespond(std::string*, const std::string&, int) override { return -1; }
    int validate(std::vector<KRAVEValidation>*, const KRAQOSList&) override { return -1; }
    int determineVE(int*, const std::string&) override { return -1; }
};

class TestVEInfoClient : public KRARequestModificatorImpl<KRAVEInfo>, public VEInfoStubs {
public:
    // Commands of this client go to the target "vem" of the node.
    explicit TestVEInfoClient(KRANodeGeneric* node)
        : KRARequestModificatorImpl<KRAVEInfo>(node, "vem")
    {}
    KRAVEInfo* getThis() override { return this; }

    // data{vem{ve{veid,state,config{hostname}},...}}
    int getVEInfoList(KRAVECoreList* list, unsigned int) override
    {
        // The request lists the VE ids of the list, so the reply can be matched against it.
        KRAMessageIteratorPtr it(beginCommand("ve_info"));
        putVEs(it.get(), list);
        return endCommandWithAnswer(new FunctionAnswer([list](KRAMessageIterator* reply) {
            return eachVE(reply, "ve", list, [](KRAMessageIterator* ve, KRAVECore& core) {
                int state = 0;
                // The status is set only when the element carries a state; the second status field
                // is 0.
                if (ve->getValue(&state, "state") == 0)
                    core.setStatus(KRAVEStatus(state, 0));
                // A VE element without config is accepted with its state alone.
                if (ve->seek("config") != 0)
                    return 0;
                int rc = KRAVEMessageHooks::parseVEConfig(ve, core, nullptr, true, false);
                // Returning to the ve element lets eachVE continue with the next sibling.
                ve->seekUp();
                return rc;
            });
        }));
    }
    int getVEUbcAlerts(KRAVECoreList* list) override { return getAlerts("ubcs", list); }
    int getVEQuotaAlerts(KRAVECoreList* list) override { return getAlerts("ve_quota", list); }

private:
    // data{<target>{alerts{veid,alert{name,type}},...}}
    int getAlerts(const char* target, KRAVECoreList* list)
    {
        KRAMessageIteratorPtr it(beginCommand("get_alerts", 0, target));
        // The alert request lists the same VE ids as ve_info does.
        putVEs(it.get(), list);
        return endCommandWithAnswer(new FunctionAnswer([list](KRAMessageIterator* reply) {
            return eachVE(reply, "alerts", list, [](KRAMessageIterator* ve, KRAVECore& core) {
                // The alerts are parsed into the alerts of the matching VE.
                return KRAVEMessageHooks::parseVEAlerts(ve, core.alerts, nullptr);
            });
        }));
    }

    // Runs read on each element name whose veid is in list.
    static int eachVE(KRAMessageIterator* reply, const char* name, KRAVECoreList* list,
                      const std::function<int(KRAMessageIterator*, KRAVECore&)>& read)
    {
        // A reply without any such element returns 0 and leaves the list unchanged.
        if (reply->firstChild(name) != 0)
            return 0;
        do {
            int veid = 0;
            // One element without a veid makes the whole reply fail.
            if (reply->getValue(&veid, "veid") != 0)
                return -1;
            auto found = list->find(veid);
            // VEs not in the list, or with a null entry, are skipped; a failing read ends the
            // reply with -1.
            if (found != list->end() && found->second && read(reply, *found->second) != 0)
                return -1;
        } while (reply->nextSibling(name) == 0);
        return 0;
    }
};

// Fills the two client factories and the message hooks for a scope.
struct InitClientHooks {
    InitClientHooks()
    {
        // The node builds its hwm and vem clients through these two factories while the hooks are
        // in place.
        KRANodeClientHooks::table().newHWMClient = [](KRANodeGeneric* node) -> KRAHWM* {
            return new TestHWMClient(node);
        };
        KRANodeClientHooks::table().newVEInfoClient = [](KRANodeGeneric* node) -> KRAVEInfo* {
            return new TestVEInfoClient(node);
        };
    }
    ~InitClientHooks()
    {
        // Both factories are reset to null when the scope ends.
        KRANodeClientHooks::table().newHWMClient = nullptr;
        KRANodeClientHooks::table().newVEInfoClient = nullptr;
    }
    // Its lifetime is this struct's, so the reader hooks last exactly as long as the client
    // factories.
    kraclientcache::ReaderHooks readers;
};

} // namespace kralibtest
