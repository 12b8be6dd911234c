// The node's VE cache reader: answers the VE access operations from the
// file "vecache" in the agent's variable directory, mapped read-only, and
// follows the writer to each new file it publishes.
#pragma once

#include "common/Compiler.h"
#include "lib/vemodel/KRAVECache.h"

// Registered at load as a default access candidate (access_VECacheLinux).
// A program selecting it removes "vecache" (construct), so it selects it
// once, at start, before its writer's first update; its readers then wait,
// polling once a second while KRAVECache::m_blocked is set, for the
// writer's first VE list.
class KRA_EXPORT VECacheLinux : public KRAVECache {
public:
    VECacheLinux() = default;
    ~VECacheLinux() override = default;

    // A new pair: a read-only view of "vecache" to read, a private
    // in-memory space to write, so a reader's changes never reach the file.
    KRAVMAccessBufs* getCacheAccessBufs() override;
    // Sleeps one second; look again.
    bool waitCacheInitialize() override;
    // Removes "vecache" (the result is ignored); 0.
    int construct() override;
};
