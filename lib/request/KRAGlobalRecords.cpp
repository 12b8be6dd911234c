/*
 * Resets a conflict record: empty ids and zero numbers, kind included.
 */
#include "lib/request/KRAGlobalRecords.h"

void KRAClientNodeConflict::clear()
{
    nodeId.clear();
    dstNodeId.clear();
    veid = 0;
    dstVeid = 0;
    address = 0;
    kind = 0;
}
