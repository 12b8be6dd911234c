/*
 * Sends update_ve requests to the node's ve_cache operator; the single-VE form wraps the veid in a
 * one-item id list.
 */
#include "lib/vemodel/KRAVECacheOperator.h"

#include "msg/KRAMessageIterator.h"

#include <memory>

KRAVECacheOperator::KRAVECacheOperator(KRANodeGeneric* node)
    : KRARequestModificatorImpl<KRAVECacheOperator>(node, "ve_cache")
{}

KRAVECacheOperator::~KRAVECacheOperator()
{}

int KRAVECacheOperator::updateVE(const IDRangeArray& ids)
{
    KRAMessageIteratorPtr it(beginCommand("update_ve", 0));
    // The ids name what to refresh; they grant the request no rights.
    if (it)
        it->putVEList(ids, false);
    // Called even without an iterator, so the command is always ended and its code returned.
    return endCommand();
}

int KRAVECacheOperator::updateVE(int veid)
{
    IDRangeArray ids;
    ids.insert(static_cast<unsigned>(veid));
    return updateVE(ids);
}
