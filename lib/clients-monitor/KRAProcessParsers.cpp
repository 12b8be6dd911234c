/*
 * Reads process tables and service events from message iterators. The answer parser reads veid,
 * the list of parameter ids and then each process, pairing its Base64 param values with those ids
 * by position. The monitor record parser reuses the same answer parser on its record, and the
 * service-event parser collects events. Each list reader steps into the first matching child,
 * loops over the siblings and climbs back with seekUp only on success.
 */
#include "lib/clients-monitor/KRAProcessParsers.h"

#include "lib/clients-monitor/internal/MonitorReader.h"

#include <utility>

using namespace kralib_monitor;

template class KRAPeriodicOpDataParser<KRAProcessInfoStats>;
template class KRAPeriodicOpDataParser<KRASEMEvent>;

namespace {

// The "param" values of the current process paired with ids in order; the
// first value of a repeated id stays, values beyond the id list are
// dropped. -1 for an unreadable value or values without any id.
int readParams(KRAMessageIterator* in, const std::vector<std::string>& ids, KRAProcess& process)
{
    // Having no param children is not an error: the process simply ends up with an empty map.
    if (in->firstChild(EL_PARAM) != 0)
        return 0;
    size_t index = 0;
    do {
        std::string value;
        // The ids check sits inside the loop, so it fails only when at least one param is present.
        if (ids.empty() || in->getValueBase64(&value, 0) != 0)
            return -1;
        if (index < ids.size())
            process.params.emplace(ids[index], std::move(value));
        ++index;
    } while (in->nextSibling(EL_PARAM) == 0);
    in->seekUp();
    return 0;
}

int readProcesses(KRAMessageIterator* in, const std::vector<std::string>& ids,
                  std::vector<KRAProcess>& processes)
{
    if (in->firstChild(EL_PROCESS) != 0)
        return 0;
    do {
        KRAProcess process;
        // A broken process returns without seekUp, so the cursor is left inside the process list.
        if (read(in, EL_PID, process.pid) != 0 || readParams(in, ids, process) != 0)
            return -1;
        processes.push_back(std::move(process));
    } while (in->nextSibling(EL_PROCESS) == 0);
    in->seekUp();
    return 0;
}

// Every "param_id" child of the current element in order.
int readIds(KRAMessageIterator* in, std::vector<std::string>& ids)
{
    if (in->firstChild(EL_PARAM_ID) != 0)
        return 0;
    do {
        std::string id;
        if (read(in, 0, id) != 0)
            return -1;
        ids.push_back(std::move(id));
    } while (in->nextSibling(EL_PARAM_ID) == 0);
    in->seekUp();
    return 0;
}

} // namespace

int KRAProcessInfoParser::parse(KRARequestContext*, KRAMessageIterator* reply)
{
    if (reply->seek(EL_PS_INFO) != 0)
        return 0;
    if (read(reply, EL_VEID, m_info.veid) != 0)
        return -1;
    std::vector<std::string> ids;
    if (readIds(reply, ids) != 0)
        return -1;
    // The ids are read before the processes because each process's params are matched against
    // them.
    return readProcesses(reply, ids, m_info.processes);
}

int KRAProcessInfoStatsParser::parseData(KRARequestContext* context, KRAMessageIterator* in)
{
    return KRAProcessInfoParser(*m_record).parse(context, in);
}

int KRASEMEventParser::parseData(KRARequestContext*, KRAMessageIterator* in)
{
    // Unlike the other lists, an empty event list is an error here.
    if (in->firstChild(EL_EVENT) != 0)
        return -1;
    do {
        KRASEMEvent::Event event;
        bool status = false;
        if (read(in, EL_SERVICE, event.service) != 0 || in->getValue(&status, EL_STATUS) != 0 ||
            read(in, EL_VEID, event.veid) != 0)
            return -1;
        event.status = status;
        m_record->events.push_back(std::move(event));
    } while (in->nextSibling(EL_EVENT) == 0);
    in->seekUp();
    return 0;
}
