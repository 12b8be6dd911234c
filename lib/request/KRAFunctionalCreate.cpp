/*
 * Decides whether a node is served by the local piece.
 */
#include "lib/request/KRAFunctionalCreate.h"

#include "lib/request/KRALocalNode.h"

bool isLocal(KRANodeGeneric* node)
{
    return !node || dynamic_cast<KRALocalNode*>(node) != nullptr;
}
