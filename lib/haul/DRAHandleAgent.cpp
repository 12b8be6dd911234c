/*
 * A handle that is only a name: its stream calls refuse, and serialize and deserialize move the
 * name between the handle and a value child of a message element.
 */
#include "lib/haul/DRAHandleAgent.h"

#include "lib/haul/internal/HaulIDs.h"
#include "msg/KRAMessageIterator.h"

#include <memory>

DRAHandleAgent::DRAHandleAgent(const std::string& name) : m_name(name)
{}

DRAHandleAgent::~DRAHandleAgent()
{}

int DRAHandleAgent::blockedRead(void*, unsigned int, unsigned int*)
{
    return -1;
}

int DRAHandleAgent::blockedWrite(void*, unsigned int, unsigned int*)
{
    return -1;
}

int DRAHandleAgent::closeHandle()
{
    return -1;
}

int DRAHandleAgent::getReadHandle()
{
    return -1;
}

int DRAHandleAgent::getWriteHandle()
{
    return -1;
}

int DRAHandleAgent::serialize(DRAHandleAgent* handle, KRAMessageIterator* it, int id)
{
    if (!handle || !it)
        return -1;
    // Only a nonzero id opens a child, so only then must the cursor step back up; id 0 writes
    // value straight into the current element.
    if (id != 0 && it->newChild(id, 0) != 0)
        return -1;
    int result = it->putValue(handle->m_name, DRA_HAUL_VALUE) == 0 ? 0 : -1;
    // Runs whether or not putValue succeeded, so the caller's cursor is back on its element either
    // way.
    if (id != 0)
        it->seekUp();
    return result;
}

int DRAHandleAgent::deserialize(KRAMessageIterator* it, DRAHandleAgent* handle, int id)
{
    if (!it || !handle)
        return -1;
    KRAMessageIteratorPtr cursor(it->newIterator());
    if (!cursor || (id != 0 && cursor->firstChild(id) != 0))
        return -1;
    std::string name;
    if (cursor->getValue(&name, DRA_HAUL_VALUE) != 0)
        return -1;
    // The name goes into a local first, so a failed read never touches m_name.
    handle->m_name = name;
    return 0;
}
