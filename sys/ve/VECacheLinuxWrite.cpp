/*
 * Publishes each new VE cache by building it in its own file and moving that over the live cache
 * path. postInitCacheVMBuf keeps a view of the replaced file's head before the move, and update
 * marks that head obsolete only after the base update succeeds, so readers still on the old file
 * can tell it is stale.
 */
#include "sys/ve/VECacheLinuxWrite.h"

#include "common/AgentPaths.h"
#include "common/ErrorMessage.h"
#include "sys/platform/VMBufMmapWrite.h"
#include "sys/platform/VMBufMmapWriteConst.h"

#include <new>

VECacheLinuxWrite::~VECacheLinuxWrite()
{
    delete m_oldHead;
}

const char* VECacheLinuxWrite::cachePath()
{
    return getAgentVarPath("vecache");
}

const char* VECacheLinuxWrite::newCachePath()
{
    return getAgentVarPath("vecache.new");
}

KRAVMBuf* VECacheLinuxWrite::createCacheVMBuf()
{
    return new (std::nothrow) VMBufMmapWrite(newCachePath());
}

int VECacheLinuxWrite::postInitCacheVMBuf(KRAVMBuf* space)
{
    auto* file = dynamic_cast<VMBufMmapWrite*>(space);
    if (file == nullptr)
        return -1;
    // A head still held belongs to a file whose readers have not been told
    // yet: keep it until an update succeeds.
    if (m_oldHead == nullptr) {
        auto* old = new (std::nothrow)
            VMBufMmapWriteConst(cachePath(), static_cast<int>(sizeof(KRAVECacheHeadType)));
        // When no head can be read from the old file, or none exists, the view is dropped and
        // update has nothing to mark.
        if (old != nullptr && headIn(old) == nullptr) {
            delete old;
            old = nullptr;
        }
        m_oldHead = old;
    }
    if (file->moveMap(cachePath()) != 0) {
        setErrorMessage("cannot publish the VE cache");
        return -1;
    }
    return 0;
}

int VECacheLinuxWrite::update(int mask)
{
    int r = KRAVECacheWriteSystem::update(mask);
    // A failed update keeps the head, so a later successful one still marks it.
    if (r != 0 || m_oldHead == nullptr)
        return r;
    KRAVECacheHeadType* head = headIn(m_oldHead);
    if (head != nullptr)
        head->obsolete();
    delete m_oldHead;
    m_oldHead = nullptr;
    return 0;
}
