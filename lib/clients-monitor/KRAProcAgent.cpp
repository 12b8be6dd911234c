/*
 * Builds one command per call for the proc operator. ps_info and sys_info fill the caller's record
 * through an answer parser handed to endCommandWithAnswer, while kill sends pids and a signal and
 * checks only the plain answer.
 */
#include "lib/clients-monitor/KRAProcAgent.h"

#include "lib/clients-monitor/KRAProcessParsers.h"
#include "lib/clients-monitor/KRASystemStatsParser.h"
#include "lib/clients-monitor/internal/MonitorCommands.h"

#include <memory>

KRAProcAgent::KRAProcAgent(KRANodeGeneric* node) : KRARequestModificatorImpl<KRAProc>(node, "proc")
{}

KRAProcAgent::~KRAProcAgent()
{}

int KRAProcAgent::ps_info(KRAProcessInfo* out, int veid, const std::string& key, int limit,
                          bool descending)
{
    if (!out) {
        setInvalidParamsErr();
        return -1;
    }
    KRAMessageIteratorPtr it(beginCommand("ps_info"));
    if (it) {
        // The helpers decide which of veid, key, limit and order are actually written.
        kralib_monitor::putVeidUnlessNone(it.get(), veid);
        kralib_monitor::putProcessOrder(it.get(), key, limit, descending);
    }
    return endCommandWithAnswer(new KRAProcessInfoParser(*out));
}

int KRAProcAgent::sys_info(KRASystemStats* out, int veid)
{
    if (!out) {
        setInvalidParamsErr();
        return -1;
    }
    KRAMessageIteratorPtr it(beginCommand("sys_info"));
    if (it)
        kralib_monitor::putVeidUnlessNone(it.get(), veid);
    return endCommandWithAnswer(new KRASystemStatsParser(*out));
}

int KRAProcAgent::kill(const std::vector<int>& pids, int signal, int veid)
{
    KRAMessageIteratorPtr it(beginCommand("kill"));
    if (it) {
        kralib_monitor::putVeidUnlessNone(it.get(), veid);
        // Each pid becomes its own pid value, in the vector's order; an empty vector sends none,
        // and only the signal follows.
        for (int pid : pids)
            kralib_monitor::appendValue(it.get(), "pid", pid);
        it->putValue(signal, "signal");
    }
    return endCommand();
}
