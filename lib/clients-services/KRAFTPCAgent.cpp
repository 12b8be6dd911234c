/*
 * Builds "ftpc" commands whose first child is always the VE id, written by beginCommand. set
 * writes only set flags and given limits, get attaches a parser that fills the caller's record,
 * and restart sends the VE id alone.
 */
#include "lib/clients-services/KRAFTPCAgent.h"

#include "lib/clients-services/KRAFTPCAnswers.h"
#include "lib/clients-services/KRAFTPConfig.h"
#include "lib/clients-services/internal/ServiceElements.h"
#include "lib/clients-services/internal/ServiceValues.h"
#include "msg/KRAMessageIterator.h"

#include <memory>

using namespace kralib_services;

namespace {

// -1 marks a limit the caller did not give.
void putLimit(KRAMessageIterator* it, int id, int limit)
{
    // For example, max_connections -1 writes nothing, while 0 goes out as 0.
    if (limit != -1)
        it->putValue(limit, id);
}

// The operator reads a missing flag as its own business, so only a set
// flag is sent.
void putFlag(KRAMessageIterator* it, int id, bool on)
{
    if (on)
        it->putValue(1, id);
}

} // namespace

KRAFTPCAgent::KRAFTPCAgent(KRANodeGeneric* node) : KRARequestModificatorImpl<KRAFTPC>(node, "ftpc")
{}

KRAFTPCAgent::~KRAFTPCAgent()
{}

KRAMessageIterator* KRAFTPCAgent::beginCommand(int command, int veid)
{
    // The packet is opened by the base request; the VE id is written only when one was made,
    // otherwise null goes back to the caller.
    KRAMessageIterator* it = KRARequest::beginCommand(command, 0, nullptr);
    if (it)
        it->putValue(veid, EL_VEID);
    return it;
}

int KRAFTPCAgent::set(int veid, const KRAFTPConfig& config)
{
    KRAMessageIteratorPtr it(beginCommand(EL_SET, veid));
    // Without a packet the fields are skipped, and set still returns what endCommand gives.
    if (it) {
        putFlag(it.get(), EL_ANONYMOUS, config.anonymous);
        putFlag(it.get(), EL_ALLOW_INCOMING, config.allow_incoming);
        putLimit(it.get(), EL_MAX_CONNECTIONS, config.max_connections);
        putLimit(it.get(), EL_BANDWIDTH_LIMIT, config.bandwidth_limit);
    }
    return endCommand();
}

int KRAFTPCAgent::get(int veid, KRAFTPConfig* config)
{
    // Refused before beginCommand, so no packet is opened for a null record.
    if (!config)
        return refuse(*this);
    KRAMessageIteratorPtr it(beginCommand(EL_GET, veid));
    // The parser writes into *config, so the record must outlive an asynchronous request.
    return endCommandWithAnswer(new KRAFTPConfigParser(*config));
}

int KRAFTPCAgent::restart(int veid)
{
    KRAMessageIteratorPtr it(beginCommand(EL_RESTART, veid));
    return endCommand();
}
