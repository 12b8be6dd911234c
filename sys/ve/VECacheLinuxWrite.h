// The node's VE cache writer on its file: each new cache is built as
// "vecache.new" in the agent's variable directory and renamed to "vecache",
// and the file it replaced is marked obsolete for the readers still on it.
#pragma once

#include "common/Compiler.h"
#include "sys/ve/KRAVECacheWriteSystem.h"

class VMBufMmapWriteConst;

// One writer per node (the file names are fixed), driven by one thread.
// Destroying it removes "vecache"; readers still mapping it keep reading it.
class KRA_EXPORT VECacheLinuxWrite : public KRAVECacheWriteSystem {
public:
    VECacheLinuxWrite() = default;
    // Releases the old file's head without marking it, then the cache.
    ~VECacheLinuxWrite() override;

    // A new file-backed space on "vecache.new"; null when none can be had.
    KRAVMBuf* createCacheVMBuf() override;
    // Keeps a view of the head of the file now at "vecache" (when it has
    // one) and renames the new space's file to "vecache"; -1 when the
    // rename fails.
    int postInitCacheVMBuf(KRAVMBuf* space) override;
    // The base's update, then the replaced file's head marked obsolete and
    // released once an update succeeded.
    int update(int mask) override;

    // The paths of "vecache" and "vecache.new" in the agent's variable
    // directory, valid until the process ends.
    static const char* cachePath();
    static const char* newCachePath();

protected:
    // The head of the file the first new file replaced; null when none.
    VMBufMmapWriteConst* m_oldHead = nullptr;
};
