/*
 * Builds the service manager's commands for one VE. Each public call opens a command through
 * beginCommand, writes veid and its arguments at the cursor, and closes it. The two reads close
 * with endCommandWithAnswer and a KRAGetServicesParser that fills the caller's record or list; the
 * others close with endCommand. start, stop, restart and reload all go through operate. operate
 * and setLevels share enterService, which leaves the cursor inside "service", so each caller owes
 * exactly one seekUp after it succeeds. When beginCommand yields no cursor nothing is written, but
 * the matching end call still runs.
 */
#include "lib/clients-ve/KRASEMAgent.h"

#include "lib/clients-ve/KRAGetServicesParser.h"
#include "lib/clients-ve/KRAService.h"
#include "lib/clients-ve/internal/ClientElements.h"
#include "lib/internal/ReplyValues.h"
#include "msg/KRAMessageIterator.h"

#include <memory>

using kralib_clients::addMarker;

namespace {

// Enters a new "service" holding the name, "xinetd" when the service is an
// xinetd one; the cursor stays inside it. False when it cannot be made.
bool enterService(KRAMessageIterator* it, const KRAService& service)
{
    // On failure nothing is written and false tells the caller not to seekUp; true means the
    // cursor is one level down and one seekUp is owed.
    if (it->newChild(KRA_EL_SERVICE, 0) != 0)
        return false;
    it->putValue(service.name, KRA_EL_NAME);
    if (service.xinetd)
        addMarker(it, KRA_EL_XINETD);
    return true;
}

} // namespace

KRASEMAgent::KRASEMAgent(KRANodeGeneric* node) : KRARequestModificatorImpl<KRASEM>(node, "sem")
{}

KRASEMAgent::~KRASEMAgent()
{}

int KRASEMAgent::get(int veid, const char* name, KRAService* service)
{
    // Checked before beginCommand, so a refused call never opens a command.
    if (!name || !service)
        return setInvalidParamsErr();
    KRAMessageIteratorPtr it(beginCommand("get"));
    if (it) {
        it->putValue(veid, KRA_EL_VEID);
        it->putValue(std::string(name), KRA_EL_NAME);
        // All four optional parts are always asked for here, unlike getList, where each one is
        // chosen by its flag.
        addMarker(it.get(), KRA_EL_STATE);
        addMarker(it.get(), KRA_EL_LEVEL);
        addMarker(it.get(), KRA_EL_DESCRIPTION);
        addMarker(it.get(), KRA_EL_DEPENDENCIES);
    }
    return endCommandWithAnswer(new KRAGetServicesParser(service));
}

int KRASEMAgent::getList(int veid, std::vector<KRAService>* services, bool state, bool level,
                         bool description, bool dependencies)
{
    if (!services)
        return setInvalidParamsErr();
    KRAMessageIteratorPtr it(beginCommand("get"));
    if (it) {
        it->putValue(veid, KRA_EL_VEID);
        // Pairs each flag with its element so only requested parts get a marker. For example,
        // state and dependencies true with the others false adds the state marker, then the
        // dependencies marker.
        const struct {
            bool wanted;
            int id;
        } asked[] = {{state, KRA_EL_STATE},
                     {level, KRA_EL_LEVEL},
                     {description, KRA_EL_DESCRIPTION},
                     {dependencies, KRA_EL_DEPENDENCIES}};
        for (const auto& part : asked) {
            if (part.wanted)
                addMarker(it.get(), part.id);
        }
    }
    return endCommandWithAnswer(new KRAGetServicesParser(services));
}

int KRASEMAgent::setLevels(int veid, const KRAService& service)
{
    KRAMessageIteratorPtr it(beginCommand("set"));
    if (it) {
        it->putValue(veid, KRA_EL_VEID);
        if (enterService(it.get(), service)) {
            // Run levels 0 to 6. A level that is off, or whose child cannot be made, is skipped.
            // For example, levels on at 1 and 3 only send two level elements, holding 1 and 3.
            for (int level = 0; level < KRAService::kRunLevels; ++level) {
                if (!service.levels[level] || it->newChild(KRA_EL_LEVEL, 0) != 0)
                    continue;
                // Id 0 puts the number as the level element's own value; seekUp then returns to
                // "service" for the next level.
                it->putValue(level, 0);
                it->seekUp();
            }
            // Leaves "service" only when enterService succeeded, so the cursor ends back at the
            // command level.
            it->seekUp();
        }
    }
    return endCommand();
}

int KRASEMAgent::operate(int veid, const KRAService& service, const char* command, bool force)
{
    KRAMessageIteratorPtr it(beginCommand(command));
    if (it) {
        it->putValue(veid, KRA_EL_VEID);
        // Leaves "service" at once, so the force marker below lands beside it rather than inside
        // it.
        if (enterService(it.get(), service))
            it->seekUp();
        if (force)
            addMarker(it.get(), KRA_EL_FORCE);
    }
    return endCommand();
}

int KRASEMAgent::start(int veid, const KRAService& service)
{
    return operate(veid, service, "start", false);
}

int KRASEMAgent::stop(int veid, const KRAService& service, bool force)
{
    return operate(veid, service, "stop", force);
}

int KRASEMAgent::restart(int veid, const KRAService& service)
{
    return operate(veid, service, "restart", false);
}

int KRASEMAgent::reload(int veid, const KRAService& service)
{
    return operate(veid, service, "reload", false);
}

int KRASEMAgent::setStartupType(int veid, const std::string& name, const std::string& startupType)
{
    // The command is named by element id rather than by text; veid, startup type and name are
    // written in that order.
    KRAMessageIteratorPtr it(beginCommand(KRA_EL_SET_STARTUP_TYPE, 0));
    if (it) {
        it->putValue(veid, KRA_EL_VEID);
        it->putValue(startupType, KRA_EL_STARTUP_TYPE);
        it->putValue(name, KRA_EL_NAME);
    }
    return endCommand();
}
