/*
 * Parses the allocator's answers. Both answers descend into node, then ve. allocate_ve reads one
 * integer; allocate reads the ip_pool range list into a local set and hands it out in two passes,
 * the fixed entries first, so that no free entry takes an address a fixed entry needs.
 */
#include "lib/clients-ve/KRAResourceAnswers.h"

#include "common/IDRangeArray.h"
#include "lib/clients-ve/AllocateResources.h"
#include "lib/clients-ve/internal/ClientElements.h"
#include "lib/internal/ReplyValues.h"
#include "lib/request/KRAResourceParse.h"
#include "msg/KRAMessageIterator.h"

namespace {

// Moves onto node, then its first ve; false when either is missing.
bool enterGrantedVE(KRAMessageIterator* reply)
{
    return reply->seek(KRA_EL_NODE) == 0 && reply->seek(KRA_EL_VE) == 0;
}

} // namespace

int KRAAllocateVEAnswer::parse(KRARequestContext*, KRAMessageIterator* reply)
{
    if (!enterGrantedVE(reply))
        return -1;
    return kralib_clients::readWholeInt(reply, KRA_EL_VEID, m_veid);
}

int KRAAllocateAnswer::parse(KRARequestContext*, KRAMessageIterator* reply)
{
    if (!enterGrantedVE(reply) || reply->seek(KRA_EL_IP_POOL) != 0)
        return -1;
    IDRangeArray pool;
    if (KRAResourceParse::getIPRangeList(reply, pool) != 0)
        return -1;
    // Each fixed address is removed as it is claimed, so two fixed entries with the same address
    // fail on the second one.
    for (AllocateIPResource& entry : m_resources->ips) {
        if (!entry.fixed)
            continue;
        if (!pool.contain(entry.ip))
            return -1;
        pool.erase(entry.ip);
    }
    for (AllocateIPResource& entry : m_resources->ips) {
        if (entry.fixed)
            continue;
        if (pool.empty())
            return -1;
        // For example, pool {10, 11, 12} with fixed 11 leaves {10, 12}; the free entries then get
        // 10, then 12, and a third free entry gives -1.
        entry.ip = pool.begin_range()->first;
        pool.erase(entry.ip);
    }
    return 0;
}
