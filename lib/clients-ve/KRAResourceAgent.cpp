/*
 * Builds the resourcer commands. Each method opens a command with beginCommand, writes its fields
 * only when an iterator came back, and ends with endCommand or endCommandWithAnswer. The answer
 * objects are given the caller's pointers to fill when the reply is parsed.
 */
#include "lib/clients-ve/KRAResourceAgent.h"

#include "common/Conversions.h"
#include "common/IDRangeArray.h"
#include "lib/clients-ve/AllocateResources.h"
#include "lib/clients-ve/KRAResourceAnswers.h"
#include "lib/clients-ve/internal/ClientElements.h"
#include "lib/internal/ReplyValues.h"
#include "lib/request/KRAResourceParse.h"
#include "msg/KRAMessageIterator.h"

#include <memory>

using kralib_clients::addMarker;

namespace {

// Flag 8 of allocate_ve and allocate: passed through, and it changes
// nothing in the request machinery.
const int kAllocateFlags = 8;

// Writes set as a range list in a new container id of namespace "types";
// a null set writes nothing, an empty one an empty container.
void putPool(KRAMessageIterator* it, int id, const IDRangeArray* set, bool veids)
{
    // If the set is null or the container cannot be made, nothing is written and the cursor does
    // not move.
    if (!set || it->newChild(id, KRA_NS_TYPES) != 0)
        return;
    if (veids)
        KRAResourceParse::putVERangeList(it, *set);
    else
        KRAResourceParse::putIPRangeList(it, *set);
    // This returns to the command element, so the second pool becomes a sibling of the first.
    it->seekUp();
}

} // namespace

KRAResourceAgent::KRAResourceAgent(KRANodeGeneric* node)
    : KRARequestModificatorImpl<KRAResource>(node, "resourcer")
{}

KRAResourceAgent::~KRAResourceAgent()
{}

int KRAResourceAgent::allocateVE(int* veid, bool useVeid, bool test, bool force)
{
    // A null veid is rejected before any command starts, since the answer writes through it.
    if (!veid)
        return setInvalidParamsErr();
    KRAMessageIteratorPtr it(beginCommand("allocate_ve", kAllocateFlags));
    if (it) {
        // Without useVeid no identifier is sent, so the allocator picks one and *veid is output
        // only.
        if (useVeid)
            it->putValue(*veid, KRA_EL_VEID);
        if (test)
            addMarker(it.get(), KRA_EL_TEST);
        if (force && useVeid)
            addMarker(it.get(), KRA_EL_FORCE);
    }
    return endCommandWithAnswer(new KRAAllocateVEAnswer(veid));
}

int KRAResourceAgent::allocate(int veid, AllocateResources* resources, bool test)
{
    if (!resources)
        return setInvalidParamsErr();
    KRAMessageIteratorPtr it(beginCommand("allocate", kAllocateFlags));
    if (it) {
        it->putValue(veid, KRA_EL_VEID);
        if (test)
            addMarker(it.get(), KRA_EL_TEST);
        for (const AllocateIPResource& entry : resources->ips) {
            // An entry whose container cannot be made is left out of the request, though it stays
            // in resources for the answer.
            if (it->newChild(KRA_EL_IP, KRA_NS_TYPES) != 0)
                continue;
            // A free entry sends an empty ip container, so there is one container per entry.
            if (entry.fixed)
                it->putValue(ipToStr(entry.ip), 0);
            it->seekUp();
        }
    }
    return endCommandWithAnswer(new KRAAllocateAnswer(veid, resources));
}

int KRAResourceAgent::release(const IDRangeArray* ves, const IDRangeArray* ips)
{
    // No flags, unlike the two allocate commands.
    KRAMessageIteratorPtr it(beginCommand("release"));
    if (it) {
        putPool(it.get(), KRA_EL_VE_POOL, ves, true);
        putPool(it.get(), KRA_EL_IP_POOL, ips, false);
    }
    return endCommand();
}
